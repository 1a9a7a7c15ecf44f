/*
 * Makes a detached XML signature: the result is the Signature element alone, and the posted
 * document is only read. Parameters, certificate and references are checked first, then the
 * digests are computed, the user is asked if a preview is wanted, and only then is the secret key
 * fetched and SignedInfo signed. For the preview each referenced element passes through
 * previewText, which puts touching tags on separate lines, then indentXml, then withCrLf. The
 * refusals found here come back as a message with a true flag, while exceptions from the key and
 * crypto calls pass through to the caller.
 */
#include "xml/XmlSigner.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>

#include <pugixml.hpp>

#include "XmlCommon.h"
#include "xml/Canonicalizer.h"
#include "xml/XmlIdentifiers.h"

namespace xmlsec {

namespace {

const char* const previewTitle = "Проверьте подписываемые данные";
const char* const cancelled = "Operation was cancelled by user";

// An XML name prefix: a letter or "_" first, then letters, digits, "_",
// "-", "."; bytes of non-ASCII characters pass. "xml..." is reserved.
bool validPrefix(const std::string& p)
{
    // No prefix is allowed: Builder then declares the default namespace.
    if (p.empty())
        return true;
    // Takes unsigned char because std::isalpha is undefined for negative values, which bytes of
    // UTF-8 letters become in a signed char.
    auto nameStart = [](unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; };
    if (!nameStart(static_cast<unsigned char>(p[0])))
        return false;
    for (const unsigned char c : p)
        if (!nameStart(c) && !std::isdigit(c) && c != '-' && c != '.')
            return false;
    // Compares the first three characters in lower case: "XmlSig" gives "xml" and is refused, "xm"
    // stays "xm" and passes.
    std::string lower;
    for (const unsigned char c : p.substr(0, 3))
        lower += static_cast<char>(std::tolower(c));
    return lower != "xml";
}

// Writes the signature's elements under one prefix. pugixml does not resolve namespaces, so the
// prefix is spelled into each name: "ds" gives "ds:Signature" and the declaration "xmlns:ds"; an
// empty one gives "Signature" and "xmlns".
class Builder {
public:
    explicit Builder(const std::string& prefix) : prefix_(prefix) {}

    pugi::xml_node add(pugi::xml_node parent, const char* local) const
    {
        return parent.append_child((prefix_.empty() ? std::string(local) : prefix_ + ":" + local).c_str());
    }
    pugi::xml_node add(pugi::xml_node parent, const char* local, const char* algorithm) const
    {
        pugi::xml_node n = add(parent, local);
        n.append_attribute("Algorithm") = algorithm;
        return n;
    }
    pugi::xml_node addText(pugi::xml_node parent, const char* local, const std::string& text) const
    {
        pugi::xml_node n = add(parent, local);
        n.text().set(text.c_str());
        return n;
    }
    std::string declaration() const { return prefix_.empty() ? "xmlns" : "xmlns:" + prefix_; }

private:
    std::string prefix_;
};

// Every line ends with CR LF; a lone CR (a line break kept inside element
// text) gets its LF.
std::string withCrLf(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Looks back in the input, not the output, so an existing CR LF stays one break:
        // "a\rb\nc\r\n" becomes "a\r\nb\r\nc\r\n".
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            out += '\n';
    }
    return out;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Puts a line feed only between tags that touch, and leaves breaks inside element text as CR, so
// indentXml, which splits at line feeds, keeps such text on the line of its tag.
// "<a><b>x\ny</b></a>" becomes the lines "<a>", "<b>x\ry</b>" and "</a>".
std::stringstream previewText(std::istream& text)
{
    const std::string posted{std::istreambuf_iterator<char>(text), std::istreambuf_iterator<char>()};
    // Line breaks between tags go; those inside element text stay, as a
    // lone CR, so the text is shown with the lines it is signed with.
    std::string all;
    size_t i = 0;
    while (i < posted.size()) {
        if (posted[i] == '<') {
            const size_t end = posted.find('>', i);
            // An unclosed tag runs to the end of the text. Without the test npos + 1 would be 0
            // and the outer loop would never advance.
            const size_t stop = end == std::string::npos ? posted.size() : end + 1;
            for (; i < stop; ++i)
                if (posted[i] != '\r' && posted[i] != '\n')
                    all += posted[i];
            continue;
        }
        const size_t stop = std::min(posted.find('<', i), posted.size());
        // Decides for the whole run up to the next tag: a run of blanks alone loses its line
        // breaks but keeps its spaces and tabs.
        const bool words = std::any_of(posted.begin() + i, posted.begin() + stop, [](char c) { return !blank(c); });
        for (; i < stop; ++i) {
            // The LF that follows adds the CR, so a CR LF pair counts as one break.
            if (posted[i] == '\r' && i + 1 < stop && posted[i + 1] == '\n')
                continue;
            if (posted[i] == '\r' || posted[i] == '\n') {
                if (words)
                    all += '\r';
                continue;
            }
            all += posted[i];
        }
    }
    std::string out;
    for (size_t k = 0; k < all.size(); ++k) {
        out += all[k];
        if (all[k] == '>' && k + 1 < all.size() && all[k + 1] == '<')
            out += '\n';
    }
    return std::stringstream(out);
}

// Expects the lines previewText makes, where the second character tells a closing tag. "<a>",
// "<b>x</b>", "</a>" come out at depths 0, 1 and 0.
std::string indentXml(std::istream& text, char indent)
{
    std::string out;
    size_t depth = 0;
    for (std::string line; std::getline(text, line);) {
        const bool closing = line.size() > 1 && line[1] == '/';
        // The depth is unsigned: a closing tag too many must not wrap it round to a huge indent.
        if (closing && depth > 0)
            --depth;
        out.append(depth, indent);
        out += line;
        out += '\n';
        // A line with "</" either closes the element it opened or is a closing tag already counted
        // above, so the depth stays.
        if (line.size() >= 2 && line.find("</") != std::string::npos)
            continue;
        // "<b/>" has "/" just before its end and opens nothing.
        if (!closing && !(line.size() >= 2 && line[line.size() - 2] == '/'))
            ++depth;
    }
    return out;
}

namespace {

// Reads the same targets that are digested, so the user sees the elements the references name, in
// the order of the references.
std::string signedElementsText(const common::IdTargets& targets, const std::vector<Reference>& references)
{
    // What the signature covers: each referenced element, under a line that
    // names it, the rest of the document left out.
    std::string text;
    for (const Reference& r : references) {
        const pugi::xml_node found = targets.at(r.location).element;
        if (!found)
            continue;
        if (!text.empty())
            text += '\n';
        text += "Подписывается элемент <" + std::string(found.name()) + "> с id=\"" + r.location + "\":\n";
        std::istringstream element(common::printRaw(found));
        std::stringstream lines = previewText(element);
        text += indentXml(lines, '\t');
    }
    return text;
}

}  // namespace

// The flag is true for a failure, with the message as the text, and false when the text is the
// signature.
std::pair<std::string, bool> XmlSigner::sign(const std::string& document, const SignParams& params,
                                             const Bytes& certificate, const std::string& keyUsi,
                                             bool preview) const
{
    pugi::xml_document posted;
    try {
        parseDocument(posted, document);
    } catch (const std::runtime_error& e) {
        return {e.what(), true};
    }
    const std::string& prefix = params.namespace_;
    if (!validPrefix(prefix))
        return {"invalid namespace prefix \"" + prefix + "\"", true};
    if (params.references.empty())
        return {"no references to sign", true};
    if (!common::signingKey(common::certificateDer(certificate)))
        return {"the signer's certificate holds no 256-bit GOST R 34.10-2012 key: XML signatures are made with "
                "256-bit keys only",
                true};
    const hoardix::Usi keyUsiValue(keyUsi);

    const Builder b(prefix);
    // Owns the nodes being built; `signature` and `signedInfo` are handles into it. Being a
    // separate document, it leaves the posted one as it was for the digests.
    pugi::xml_document out;
    pugi::xml_node signature = b.add(out, "Signature");
    // Has to be in place before SignedInfo is canonicalized: the exclusive form writes out the
    // namespace that SignedInfo's own name uses, and this is where it is bound.
    signature.append_attribute(b.declaration().c_str()) = ids::dsigNamespace;
    pugi::xml_node signedInfo = b.add(signature, "SignedInfo");
    b.add(signedInfo, "CanonicalizationMethod", ids::excC14n);
    b.add(signedInfo, "SignatureMethod", ids::gostSignature);

    std::vector<std::string> locations;
    for (const Reference& r : params.references)
        locations.push_back(r.location);
    common::IdTargets targets = common::findByIds(posted, locations);
    // Goes through all references before any hashing, so one bad id refuses the whole request.
    for (const Reference& r : params.references) {
        const common::IdTarget& target = targets.at(r.location);
        if (!target.element)
            return {"no node with id=\"" + r.location + "\"", true};
        if (target.holders > 1)
            return {"more than one node with id=\"" + r.location + "\"", true};
        if (target.inSignature)
            return {"node with id=\"" + r.location + "\" lies inside a Signature element", true};
    }
    // Sets the digest of each target, which the loop below dereferences.
    common::digestTargets(posted, targets);
    for (const Reference& r : params.references) {
        pugi::xml_node reference = b.add(signedInfo, "Reference");
        reference.append_attribute("URI") = ("#" + r.location).c_str();
        pugi::xml_node transforms = b.add(reference, "Transforms");
        // Same two transforms in the same order as the validator's checkReference demands.
        b.add(transforms, "Transform", ids::excC14n);
        b.add(transforms, "Transform", ids::smevTransform);
        b.add(reference, "DigestMethod", ids::gostDigest);
        b.addText(reference, "DigestValue", common::encodeBase64(*targets.at(r.location).digest));
    }

    // Asked before the secret key is fetched, so a cancelled signing never reaches it. Any answer
    // but 1 counts as a cancel.
    if (preview && preview_(previewTitle, withCrLf(signedElementsText(targets, params.references))) != 1)
        return {cancelled, true};

    // SignedInfo must be complete here: a later change below it would no longer match the value.
    // SignatureValue and KeyInfo lie beside it and can follow.
    const std::string canonical = canonicalizeNode(signedInfo);
    const XmlCrypto::Key key = crypto_->getSecretKey(keyUsiValue, params.pin);
    const Bytes value = crypto_->composeSign(Bytes(canonical.begin(), canonical.end()), key);

    b.addText(signature, "SignatureValue", common::encodeBase64(value));
    pugi::xml_node x509 = b.add(b.add(signature, "KeyInfo"), "X509Data");
    b.addText(x509, "X509Certificate", common::encodeBase64(common::certificateDer(certificate)));
    return {common::printRaw(signature), false};
}

}  // namespace xmlsec
