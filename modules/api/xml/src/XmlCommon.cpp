/*
 * Holds the helpers the XML operations share: finding elements by id, digesting them, and
 * converting certificates, base64 and text. findByIds walks the document once for all ids, and
 * digestTargets walks it again to fill in the digests of the targets found. Both walks carry the
 * namespace bindings along in a Scope instead of looking them up from each element. The targets
 * hold handles into the document, so it must stay alive and unchanged between the two steps.
 */
#include "XmlCommon.h"

#include <cstring>
#include <sstream>

#include <botan/pem.h>

#include "CanonicalScope.h"
#include "Crypto/Digest.h"
#include "asn/x509Certificate.h"
#include "hoardix/Codec.h"
#include "xml/Canonicalizer.h"
#include "xml/SmevTransform.h"
#include "xml/XmlIdentifiers.h"

namespace xmlsec::common {

namespace {

// "id" in any case, alone or after a prefix; namespace declarations are not.
bool idLike(const char* name)
{
    const char* local = std::strrchr(name, ':');
    if (local) {
        if (std::strncmp(name, "xmlns:", 6) == 0)
            return false;
        ++local;
    } else {
        local = name;
    }
    // Matches id, ID and p:Id but not idx, since the third character must be the end. The checks
    // run left to right and stop at the end of a shorter name.
    return (local[0] == 'i' || local[0] == 'I') && (local[1] == 'd' || local[1] == 'D') && local[2] == 0;
}

}  // namespace

// `scope` must already contain the element's own declarations, as its prefix may be declared on
// the element itself. The cheap name comparison comes first and spares most elements the lookup.
bool isDsig(const pugi::xml_node& e, const char* local, const names::Scope& scope)
{
    if (e.type() != pugi::node_element)
        return false;
    const char* colon = std::strchr(e.name(), ':');
    if (std::strcmp(colon ? colon + 1 : e.name(), local) != 0)
        return false;
    return names::resolve(scope, names::split(e.name()).prefix) == ids::dsigNamespace;
}

namespace {

struct Holding {
    IdTarget target;
    pugi::xml_node last;  // the element counted last, so each counts once
};

// Elements in document order with the bindings in effect on each and
// whether it lies inside an XML Signature element.
void collect(const pugi::xml_node& element, names::Scope& scope, bool inSignature,
             std::unordered_map<std::string, Holding>& wanted)
{
    const names::Entered entered(element, scope);
    // Passed by value, so the flag reaches the descendants but not the siblings. The Signature
    // element itself counts as inside.
    inSignature = inSignature || isDsig(element, "Signature", scope);
    for (const pugi::xml_attribute& a : element.attributes()) {
        if (!idLike(a.name()))
            continue;
        const auto it = wanted.find(a.value());
        if (it == wanted.end())
            continue;
        Holding& h = it->second;
        if (h.last != element) {
            ++h.target.holders;
            h.last = element;
        }
        // Holders are counted for any spelling of id, but only the exact name "id" selects the
        // element, and the first in document order wins. For <a id="x"/><b ID="x"/> the target is
        // a with two holders counted, which lets a caller notice the ambiguity.
        if (!h.target.element && std::strcmp(a.name(), "id") == 0) {
            h.target.element = element;
            h.target.inSignature = inSignature;
        }
    }
    for (const pugi::xml_node& child : element.children())
        if (child.type() == pugi::node_element)
            collect(child, scope, inSignature, wanted);
}

}  // namespace

// Every requested id gets an entry, with an empty element if no exact "id" carries it; repeated
// ids share one. This is why the at() in findById finds its key.
IdTargets findByIds(const pugi::xml_node& document, const std::vector<std::string>& ids)
{
    std::unordered_map<std::string, Holding> wanted;
    for (const std::string& id : ids)
        wanted.emplace(id, Holding{});
    names::Scope scope;
    for (const pugi::xml_node& child : document.children())
        if (child.type() == pugi::node_element)
            collect(child, scope, false, wanted);
    IdTargets targets;
    for (const auto& [id, h] : wanted)
        targets.emplace(id, h.target);
    return targets;
}

IdTarget findById(const pugi::xml_node& document, const std::string& id) { return findByIds(document, {id}).at(id); }

namespace {

using Pending = std::unordered_map<const void*, IdTarget*>;

// On entry `scope` must hold the parent's bindings, because canonicalizeIn enters the element
// itself. Only afterwards are the element's declarations added for its children. The walk goes on
// below a digested element, as targets may be nested, and ends once nothing is pending.
void digestWalk(const pugi::xml_node& element, names::Scope& scope, Pending& pending)
{
    const auto it = pending.find(element.internal_object());
    if (it != pending.end()) {
        // The order is fixed: canonical form first, then the transform with prefixes counted from
        // ns1, then the digest of the resulting bytes.
        const std::string transformed = SmevTransform("ns", 1).apply(canonicalizeIn(element, scope));
        crypto::Digest digest;
        digest.update(Bytes(transformed.begin(), transformed.end()));
        it->second->digest = digest.finalize();
        pending.erase(it);
    }
    if (pending.empty())
        return;
    const names::Entered entered(element, scope);
    for (const pugi::xml_node& child : element.children())
        if (child.type() == pugi::node_element && !pending.empty())
            digestWalk(child, scope, pending);
}

}  // namespace

void digestTargets(const pugi::xml_node& document, IdTargets& targets)
{
    Pending pending;
    // Targets without an element or with a digest already set are left alone, so a repeated call
    // does no work twice. Pending points into `targets`, which must not be changed during the
    // walk.
    for (auto& [id, target] : targets)
        if (target.element && !target.digest)
            pending.emplace(target.element.internal_object(), &target);
    names::Scope scope;
    for (const pugi::xml_node& child : document.children())
        if (child.type() == pugi::node_element && !pending.empty())
            digestWalk(child, scope, pending);
}

// Base64 in XML is often broken into lines, so the whitespace is removed before decoding.
Bytes decodeBase64(const std::string& text)
{
    std::string compact;
    for (const char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            compact += c;
    return hoardix::codec::base64Decode(compact);
}

std::string encodeBase64(const Bytes& bytes) { return hoardix::codec::base64Encode(bytes); }

std::optional<Bytes> signingKey(const Bytes& certificateDer)
{
    const x509cert::x509Certificate certificate(certificateDer);
    const Bytes bits = certificate.public_key_bits();
    // The two bytes are the DER header of an OCTET STRING of 0x40 = 64 bytes, hence 2 + 64 = 66 in
    // all. The result is the 64 bytes behind the header; a key of another size gives nullopt.
    if (bits.size() != 66 || bits[0] != 0x04 || bits[1] != 0x40)
        return std::nullopt;
    return Bytes(bits.begin() + 2, bits.end());
}

// Accepts PEM or DER. Only the first 4096 bytes are searched for the PEM marker, and input without
// it is returned unchanged.
Bytes certificateDer(const Bytes& certificate)
{
    static const std::string begin = "-----BEGIN ";
    const std::string head(certificate.begin(), certificate.begin() + std::min(certificate.size(), size_t(4096)));
    if (head.find(begin) == std::string::npos)
        return certificate;
    std::string label;
    const Botan::secure_vector<uint8_t> der =
        Botan::PEM_Code::decode(std::string(certificate.begin(), certificate.end()), label);
    return Bytes(der.begin(), der.end());
}

// Joins the text of direct children only: <a>x<b>y</b>z</a> gives "xz".
std::string text(const pugi::xml_node& element)
{
    std::string out;
    for (const pugi::xml_node& child : element.children())
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            out += child.value();
    return out;
}

std::string printRaw(const pugi::xml_node& node)
{
    std::ostringstream out;
    node.print(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

// `limit` counts bytes, without the dots added. The cut moves back over UTF-8 continuation bytes
// so that no character is split: for "abéd" and limit 3 the byte at 3 is the second half of é, so
// the cut falls to 2 and the result is "ab...".
std::string excerpt(const std::string& text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut) + "...";
}

}  // namespace xmlsec::common
