/*
 * Checks one signature inside an XML document in a fixed order: the shape of the Signature
 * element, the references and the elements they name, the certificate, the signature value over
 * the canonical SignedInfo, and last the digests. Only the exact layout and algorithms spelled out
 * here are accepted; a departure from them throws. One names::Scope goes through the helpers, and
 * a names::Entered adds an element's bindings to it for as long as a block lasts. The table of
 * targets is filled once and shared: checkReference keeps pointers into it, and the digests
 * computed later are read through them.
 */
#include "xml/XmlSignValidator.h"

#include <stdexcept>
#include <vector>

#include <easylogging++.h>
#include <pugixml.hpp>

#include "XmlNames.h"
#include "XmlCommon.h"
#include "XmlPath.h"
#include "asn/x509Certificate.h"
#include "exceptions/Exceptions.h"
#include "xml/Canonicalizer.h"
#include "xml/XmlIdentifiers.h"

namespace xmlsec {

namespace {

// The element's children that are elements; text other than whitespace
// between them is refused.
std::vector<pugi::xml_node> elements(const pugi::xml_node& parent)
{
    std::vector<pugi::xml_node> out;
    for (const pugi::xml_node& child : parent.children()) {
        // CDATA counts as text here. Comments and processing instructions match neither branch and
        // are skipped, so they do not shift the child indexes that expect() uses.
        if (child.type() == pugi::node_element)
            out.push_back(child);
        else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            for (const char* p = child.value(); *p; ++p)
                if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r')
                    throw std::runtime_error(std::string("unexpected text in signature element ") + parent.name());
        }
    }
    return out;
}

// Child `index` must be the XML Signature element of that local name;
// `scope` holds the bindings of the parent.
pugi::xml_node expect(const std::vector<pugi::xml_node>& children, size_t index, const char* local,
                      names::Scope& scope)
{
    // Tested before children[index], which checks no bounds; a missing child and a wrong one give
    // the same message.
    if (index >= children.size())
        throw std::runtime_error(std::string("signature has no ") + local + " element where expected");
    // The child's own xmlns declarations may bind its prefix, so they must be in scope before the
    // name is judged. They leave again on return: a caller that goes down into the child has to
    // enter it itself.
    const names::Entered entered(children[index], scope);
    if (!common::isDsig(children[index], local, scope))
        throw std::runtime_error(std::string("signature has no ") + local + " element where expected");
    return children[index];
}

// The Algorithm value is compared as an exact string. A missing attribute reads as "" and is
// refused like an unknown algorithm. Child elements are refused too, since a parameter could
// change what the algorithm does and nothing here would apply it.
void expectAlgorithm(const pugi::xml_node& e, const char* algorithm)
{
    if (std::string(e.attribute("Algorithm").value()) != algorithm)
        throw std::runtime_error(std::string("unsupported algorithm \"") + common::excerpt(e.attribute("Algorithm").value()) +
                                 "\" in " + names::split(e.name()).local);
    if (!elements(e).empty())
        throw std::runtime_error(std::string("unsupported parameters in ") + names::split(e.name()).local);
}

// A reference whose shape was checked, its digest still to compare.
struct Checked {
    // Kept with its "#", for the error message.
    std::string uri;
    // Not owned: points to an entry of the table validate() holds, which must outlive this and not
    // be reassigned.
    common::IdTarget* target;
    Bytes given;
};

// Checks the form of one Reference and finds its element, without hashing anything. `scope` must
// hold the bindings of SignedInfo, the parent.
Checked checkReference(common::IdTargets& targets, const pugi::xml_node& reference, names::Scope& scope)
{
    const names::Entered entered(reference, scope);
    const std::string uri = reference.attribute("URI").value();
    // Only "#id" passes: "" (the whole document) and a bare "#" are too short, while "#a" gives
    // the id "a".
    if (uri.size() < 2 || uri[0] != '#')
        throw std::runtime_error("unsupported reference URI \"" + common::excerpt(uri) + "\"");
    const std::vector<pugi::xml_node> parts = elements(reference);
    const pugi::xml_node transforms = expect(parts, 0, "Transforms", scope);
    {
        // The bindings of Transforms must be gone before its siblings DigestMethod and DigestValue
        // are looked at, hence the block.
        const names::Entered inTransforms(transforms, scope);
        const std::vector<pugi::xml_node> chain = elements(transforms);
        if (chain.size() != 2)
            throw std::runtime_error("unsupported transforms for node with URI " + uri);
        expectAlgorithm(expect(chain, 0, "Transform", scope), ids::excC14n);
        expectAlgorithm(expect(chain, 1, "Transform", scope), ids::smevTransform);
    }
    expectAlgorithm(expect(parts, 1, "DigestMethod", scope), ids::gostDigest);
    const pugi::xml_node digestValue = expect(parts, 2, "DigestValue", scope);
    // Fewer than three parts have already failed in expect() with the missing name, so this
    // catches extra ones.
    if (parts.size() != 3)
        throw std::runtime_error("unexpected element in reference with URI " + uri);

    common::IdTarget& target = targets.at(uri.substr(1));
    if (!target.element)
        throw std::runtime_error("Not found referenced node with URI " + uri);
    // With two holders of one id it would be open which of them the digest speaks for.
    if (target.holders > 1)
        throw std::runtime_error("More than one node with URI " + uri);
    if (target.inSignature)
        throw std::runtime_error("Referenced node with URI " + uri + " lies inside a Signature element");
    const Bytes given = common::decodeBase64(common::text(digestValue));
    if (given.empty())
        throw exceptions::ZeroSize("given digest bytes");
    return {uri, &target, given};
}

}  // namespace

// False means that the signature value does not match. A wrong shape, a refused certificate or a
// wrong digest throws instead.
bool XmlSignValidator::validate(const std::string& text, const ValidateSignParams& params,
                                CertificateVerifier& verifier) const
{
    try {
        pugi::xml_document document;
        parseDocument(document, text);
        const pugi::xml_node signature = path::selectAgreed(document, params.signatureUri);
        names::Scope scope;
        // Brings in the bindings of the signature element itself as well, so its children can go
        // to expect() without another Entered.
        if (signature && signature.type() == pugi::node_element)
            names::scopeOf(signature, scope);
        if (!signature || !common::isDsig(signature, "Signature", scope))
            throw std::runtime_error("Not found signature node with path \"" + params.signatureUri + "\"");

        const std::vector<pugi::xml_node> parts = elements(signature);
        const pugi::xml_node signedInfo = expect(parts, 0, "SignedInfo", scope);
        const pugi::xml_node signatureValue = expect(parts, 1, "SignatureValue", scope);
        const pugi::xml_node keyInfo = expect(parts, 2, "KeyInfo", scope);
        // After the three required parts only Object elements may follow, in any number; their
        // content is not read here.
        for (size_t i = 3; i < parts.size(); ++i)
            expect(parts, i, "Object", scope);

        std::vector<Checked> references;
        // Declared outside the block below because the pointers in `references` and the digest
        // step still need it afterwards.
        common::IdTargets targets;
        {
            const names::Entered inInfo(signedInfo, scope);
            const std::vector<pugi::xml_node> info = elements(signedInfo);
            expectAlgorithm(expect(info, 0, "CanonicalizationMethod", scope), ids::excC14n);
            expectAlgorithm(expect(info, 1, "SignatureMethod", scope), ids::gostSignature);
            if (info.size() < 3)
                throw std::runtime_error("signature has no references");
            // The ids are gathered first so that one findByIds call serves all references. A URI
            // of another form is passed over here and refused by checkReference in the loop after
            // it.
            std::vector<std::string> ids;
            for (size_t i = 2; i < info.size(); ++i) {
                const std::string uri = info[i].attribute("URI").value();
                if (uri.size() >= 2 && uri[0] == '#')
                    ids.push_back(uri.substr(1));
            }
            // Assigned before the first pointer into it is taken; assigning it again later would
            // leave Checked::target dangling.
            targets = common::findByIds(document, ids);
            for (size_t i = 2; i < info.size(); ++i)
                references.push_back(checkReference(targets, expect(info, i, "Reference", scope), scope));
        }

        const Bytes value = common::decodeBase64(common::text(signatureValue));
        // The signature value covers this canonical form, not the bytes as posted.
        const std::string canonical = canonicalizeNode(signedInfo);

        const names::Entered inKeyInfo(keyInfo, scope);
        // The first child of KeyInfo must be X509Data, and the first child of that the
        // certificate; any further elements are not consulted.
        const pugi::xml_node x509Data = expect(elements(keyInfo), 0, "X509Data", scope);
        const names::Entered inX509Data(x509Data, scope);
        const Bytes certificate =
            common::decodeBase64(common::text(expect(elements(x509Data), 0, "X509Certificate", scope)));
        // The verifier answers with a code when it refuses the certificate and with nothing when
        // it accepts.
        if (const std::optional<std::string> code = verifier.verify_certificate(certificate))
            throw exceptions::InvalidCertificate("Failed certificate verification: " + *code);
        const x509cert::x509Certificate parsed(certificate);
        const std::optional<Bytes> key = common::signingKey(certificate);
        if (!key)
            throw exceptions::InvalidCertificate("the certificate's public key is not a 256-bit GOST key");
        const Bytes& publicKey = *key;
        const std::string curve = crypto::curveNameByOid(parsed.public_key_parameters().at(0));

        // The value first: without the signer's key no document makes the
        // service compute its digests.
        const bool valid = crypto_->verifyTextSign(canonical, value, publicKey, crypto::Algorithm(), curve, "XML");
        if (valid) {
            // Fills the digest of each target; the comparison below dereferences it, so this has
            // to come first.
            common::digestTargets(document, targets);
            for (const Checked& r : references)
                if (*r.target->digest != r.given)
                    throw std::runtime_error("Digest invalid for node with URI " + r.uri);
        }
        LOG(INFO) << "Signature of XML document validated";
        return valid;
    } catch (const std::exception& e) {
        LOG(ERROR) << "Error while validating sign of XML document: " << e.what();
        // Rethrows the same object, so callers can still tell InvalidCertificate or ZeroSize from
        // a plain runtime_error.
        throw;
    }
}

}  // namespace xmlsec
