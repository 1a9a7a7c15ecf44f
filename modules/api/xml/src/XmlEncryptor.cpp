/*
 * Encrypts one element of an XML document for the owner of a certificate, and turns such a result
 * back into the element's text. Encryption finds the element, canonicalises it, enciphers it under
 * a content key, wraps that key for the recipient and writes both results as neighbouring
 * top-level elements. Decryption runs the chain backwards: the certificate in the document leads
 * to a stored request, the request to a secret key, that key to the content key, and the content
 * key to the text. Both directions use one algorithm identifier and one size limit, so that what
 * is written can be read back.
 */
#include "xml/XmlEncryptor.h"

#include <stdexcept>

#include <pugixml.hpp>

#include "CanonicalScope.h"
#include "Crypto/Digest.h"
#include "XmlCommon.h"
#include "XmlInput.h"
#include "asn/x509Certificate.h"
#include "xml/Canonicalizer.h"
#include "xml/XmlIdentifiers.h"

namespace xmlsec {

namespace {

// Returns the new child, so calls nest into a path: add(add(data, "CipherData"), "CipherValue", x)
// puts x two levels below data. Empty text leaves the element without a text node.
pugi::xml_node add(pugi::xml_node parent, const char* name, const std::string& text = "")
{
    pugi::xml_node n = parent.append_child(name);
    if (!text.empty())
        n.text().set(text.c_str());
    return n;
}

// Called before the other children are added, which makes this the first child. The value is the
// one that checkMethod demands on the way back.
pugi::xml_node addMethod(pugi::xml_node parent)
{
    pugi::xml_node n = add(parent, "EncryptionMethod");
    n.append_attribute("Algorithm") = ids::gostTransport;
    return n;
}

Bytes publicKeyOf(const x509cert::x509Certificate& certificate)
{
    // The key bits are a DER OCTET STRING: tag 0x04, length 0x40 (64), then the 64 key bytes, 66
    // in total. The two header bytes are cut off, since decrypt digests the bare key.
    const Bytes bits = certificate.public_key_bits();
    if (bits.size() != 66 || bits[0] != 0x04 || bits[1] != 0x40)
        throw std::runtime_error("the certificate's public key is not a 256-bit GOST key");
    return Bytes(bits.begin() + 2, bits.end());
}

// The algorithm of the EncryptedKey or EncryptedData that holds the node
// (the nearest ancestor with an EncryptionMethod) must be the one the
// encryptor writes; without an EncryptionMethod that one is meant.
void checkMethod(const pugi::xml_node& node)
{
    // The paths lead to a CipherValue, so the search climbs: CipherData has no method, its parent
    // EncryptedData has one. The document node is no element and ends the climb.
    for (pugi::xml_node n = node.parent(); n && n.type() == pugi::node_element; n = n.parent()) {
        for (const pugi::xml_node& child : n.children()) {
            // Compared by local name, so a prefixed EncryptionMethod counts too.
            if (child.type() != pugi::node_element || names::split(child.name()).local != "EncryptionMethod")
                continue;
            const std::string algorithm = child.attribute("Algorithm").value();
            if (algorithm != ids::gostTransport)
                throw std::runtime_error("unsupported encryption algorithm \"" + common::excerpt(algorithm) +
                                         "\" in " + names::split(n.name()).local);
            // The nearest method decides; those of outer elements are not looked at.
            return;
        }
    }
}

// The cipher has no MAC, so this is what catches most damage: the text must
// read as one well-formed element, as a posted document is read.
void checkElement(const std::string& plain)
{
    try {
        pugi::xml_document document;
        parseDocument(document, plain);
        // Text outside the root is whitespace: the reader refuses other text.
        for (const pugi::xml_node& child : document.children())
            if (child.type() != pugi::node_element && child.type() != pugi::node_pcdata)
                throw std::runtime_error("invalid xml: markup outside the element");
    } catch (const std::runtime_error& e) {
        // Failures of the parser and of the loop above both arrive here and get the same
        // explanation in front.
        throw std::runtime_error(
            std::string("the decrypted text is not one well-formed XML element (the encrypted document was damaged "
                        "or changed): ") +
            e.what());
    }
}

}  // namespace

// The certificate is written out and supplies the curve, while the content key is wrapped for
// publicKey. The two must belong together, because decrypt picks its secret key by the
// certificate.
std::string XmlEncryptor::encrypt(const std::string& text, const EncryptParams& params, const Bytes& certificate,
                                  const Bytes& publicKey) const
{
    pugi::xml_document document;
    parseDocument(document, text);
    const std::string& location = params.reference.location;
    const common::IdTarget found = common::findById(document, location);
    // With id="a" on one element and Id="a" on another, holders is 2 and readers could disagree
    // about which is meant.
    if (found.element && found.holders > 1)
        throw std::runtime_error("more than one node with id \"" + location + "\"");
    pugi::xml_node node = found.element;
    // The location is tried as an XPath only when no element has it as its id.
    if (!node)
        node = document.select_node(location.c_str()).node();
    // A path may also select an attribute, for which node() is null, or a text node; neither can
    // be encrypted.
    if (!node || node.type() != pugi::node_element)
        throw std::runtime_error("no node with id or path \"" + location + "\"");
    // As exclusive canonicalisation with comments writes it: with the
    // namespace declarations it uses, wherever they were declared.
    const std::string plain = canonicalizeNode(node, true);
    // Decryption reads the answer as a posted document: the base64 of the
    // cipher text alone must fit in what it takes.
    const auto tooLarge = [] {
        throw std::runtime_error("the element is too large to encrypt: the encrypted document would be larger than " +
                                 std::to_string(input::maxDocumentBytes) + " bytes, the most that decryption takes");
    };
    // Base64 writes 4 characters for each started group of 3 bytes: 10 bytes give 12 / 3 * 4 = 16.
    // Testing here spares the key work for a hopeless input.
    if ((plain.size() + 2) / 3 * 4 > input::maxDocumentBytes)
        tooLarge();

    const XmlCrypto::Key contentKey = crypto_->composeContentKey();
    const Bytes recipient = crypto_->reverseCoordinates(publicKey);
    const std::string curveOid = x509cert::x509Certificate(certificate).public_key_parameters().at(0);
    const Bytes transport = crypto_->composeKeyTransport(contentKey, recipient, curveOid);
    const Bytes cipher = crypto_->composeTextCipher(plain, contentKey);

    pugi::xml_document out;
    pugi::xml_node key = add(out, "EncryptedKey");
    addMethod(key);
    add(add(add(key, "KeyInfo"), "X509Data"), "X509Certificate",
        common::encodeBase64(common::certificateDer(certificate)));
    add(add(key, "CipherData"), "CipherValue", common::encodeBase64(transport));
    pugi::xml_node data = add(out, "EncryptedData");
    addMethod(data);
    add(add(data, "CipherData"), "CipherValue", common::encodeBase64(cipher));
    std::string encrypted = common::printRaw(out);
    // The early test counted the text alone; this one includes the certificate, the wrapped key
    // and the markup.
    if (encrypted.size() > input::maxDocumentBytes)
        tooLarge();
    return encrypted;
}

std::string XmlDecryptor::decrypt(const std::string& text, const DecryptParameters& params) const
{
    pugi::xml_document document;
    // The extra argument differs from the other parses here: encrypt's output has two top-level
    // elements, not one root.
    parseDocument(document, text, false);
    const pugi::xml_node certificateNode = document.select_node(certificatePath_.c_str()).node();
    if (!certificateNode)
        throw std::runtime_error("Can not find key transport node: no node with path \"" + certificatePath_ + "\"");
    const x509cert::x509Certificate certificate(common::decodeBase64(common::text(certificateNode)));
    const Bytes publicKey = publicKeyOf(certificate);
    crypto::Digest digest;
    digest.update(publicKey);
    // Requests are looked up by the digest of the 64 key bytes, so a document for another
    // recipient stops here, before the pin is used.
    const hoardix::Usi usi(digest.finalize());
    if (!requests_->has(usi))
        throw std::runtime_error("Can not find local certificate corresponding to public key \"" +
                                 common::encodeBase64(publicKey) + "\" from certificate from XML document");
    const std::optional<std::string> keyUsi = requests_->keyUsi(usi);
    if (!keyUsi)
        throw std::runtime_error("The certificate request " + usi + " names no key");

    const pugi::xml_node transportNode = document.select_node(keyTransportPath_.c_str()).node();
    if (!transportNode)
        throw std::runtime_error("Can not find key transport node: no node with path \"" + keyTransportPath_ + "\"");
    // Tested before decoding, so a foreign algorithm is reported by name instead of failing inside
    // the cipher.
    checkMethod(transportNode);
    const Bytes transport = common::decodeBase64(common::text(transportNode));

    const XmlCrypto::Key secretKey = crypto_->getSecretKey(hoardix::Usi(*keyUsi), params.pin);
    const XmlCrypto::Key contentKey = crypto_->decomposeKeyTransport(transport, secretKey);

    const pugi::xml_node dataNode = document.select_node(params.encryptedDataUri.c_str()).node();
    if (!dataNode)
        throw std::runtime_error("Can not find encrypted text node: no node with path \"" + params.encryptedDataUri +
                                 "\"");
    checkMethod(dataNode);
    const std::string plain = crypto_->decomposeCipher(common::decodeBase64(common::text(dataNode)), contentKey);
    // Must stay ahead of the return: a damaged cipher text can decipher to other bytes without an
    // error of its own.
    checkElement(plain);
    return plain;
}

}  // namespace xmlsec
