// XML encryption and decryption of documents clients post: the first line
// of the input is the element to encrypt (an id or an XPath expression),
// the rest the document. The engine stands in as a stub: the content key is
// 32 bytes, the key transport is the key itself and the cipher adds the key
// byte by byte (with the real cipher's one extra byte); every certificate's
// key has a request of ours.
//
// Oracles, written from what the operations promise, not from their steps:
// - round trip: the document the encryptor makes decrypts to exactly the
//   text the encryptor handed to the cipher, and that text is one element
//   which, read back, carries the asked id (when the location was an id);
// - decryption of the input as it is: a text given back is XML with an
//   element, and the stub's decipherment of the RFC 4648 base64 of the data node's text under the
//   key the transport's text decodes to (the decoder here is the oracle's
//   own).
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "FuzzCheck.h"
#include "hoardix/Json.h"
#include "xml/XmlCrypto.h"
#include "xml/XmlEncryptor.h"
#include "xml/XmlParams.h"

namespace {

using xmlsec::Bytes;

const char* const certificatePath = "//*/X509Certificate";
const char* const keyTransportPath = "EncryptedKey/CipherData/CipherValue";
const char* const dataPath = "/EncryptedData/CipherData/CipherValue";

Bytes stubCipher(const std::string& text, const Bytes& key, bool decipher)
{
    Bytes out(text.begin(), text.end());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(decipher ? out[i] - key[i % key.size()] : out[i] + key[i % key.size()]);
    return out;
}

class StubCrypto : public xmlsec::XmlCrypto {
public:
    std::string lastPlain;

    Key getSecretKey(const hoardix::Usi&, const std::optional<std::string>&) override
    {
        return std::make_shared<Bytes>(Bytes{0x5A});
    }
    Bytes composeSign(const Bytes&, const Key&) override { refuse(); }
    bool verifyTextSign(const std::string&, const Bytes&, const Bytes&, const crypto::Algorithm&, const std::string&,
                        const std::string&) override
    {
        refuse();
    }
    Key composeContentKey() override
    {
        Bytes key(32);
        for (size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<uint8_t>(0x11 * (i + 1));
        return std::make_shared<Bytes>(key);
    }
    Bytes reverseCoordinates(const Bytes& publicKey) override { return publicKey; }
    Bytes composeKeyTransport(const Key& contentKey, const Bytes&, const std::string&) override
    {
        return bytes(contentKey);
    }
    Bytes composeTextCipher(const std::string& text, const Key& contentKey) override
    {
        lastPlain = text;
        Bytes out = stubCipher(text, bytes(contentKey), false);
        out.push_back(0);
        return out;
    }
    Key decomposeKeyTransport(const Bytes& transport, const Key&) override
    {
        if (transport.empty())
            throw std::runtime_error("empty transport");
        return std::make_shared<Bytes>(transport);
    }
    std::string decomposeCipher(const Bytes& cipher, const Key& contentKey) override
    {
        if (cipher.empty())
            throw std::runtime_error("empty cipher");
        const Bytes plain = stubCipher(std::string(cipher.begin(), cipher.end() - 1), bytes(contentKey), true);
        return std::string(plain.begin(), plain.end());
    }

private:
    [[noreturn]] static void refuse() { throw std::logic_error("not used in encryption"); }
    static const Bytes& bytes(const Key& key) { return *std::static_pointer_cast<Bytes>(key); }
};

class AllRequests : public xmlsec::CertificateRequests {
public:
    bool has(const hoardix::Usi&) override { return true; }
    std::optional<std::string> keyUsi(const hoardix::Usi&) override { return std::string("KEY"); }
};

// RFC 4648 base64 with padding, nothing else; no value for other text.
// Pad bits that are not zero are taken (section 3.5 lets a decoder take them).
std::optional<Bytes> base64(const std::string& text)
{
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0)
        return std::nullopt;
    Bytes out;
    for (size_t at = 0; at < text.size(); at += 4) {
        uint32_t group = 0;
        int pad = 0;
        for (size_t i = 0; i < 4; ++i) {
            const char c = text[at + i];
            if (c == '=' && at + 4 == text.size() && i >= 2 && (i == 3 || text[at + 3] == '=')) {
                ++pad;
                group <<= 6;
                continue;
            }
            const size_t value = alphabet.find(c);
            if (value == std::string::npos || pad != 0)
                return std::nullopt;
            group = group << 6 | static_cast<uint32_t>(value);
        }
        out.push_back(static_cast<uint8_t>(group >> 16));
        if (pad < 2)
            out.push_back(static_cast<uint8_t>(group >> 8));
        if (pad < 1)
            out.push_back(static_cast<uint8_t>(group));
    }
    return out;
}

// The first text child of the node the path selects, as the operations
// read a node's text; no value when the path selects no node.
std::optional<std::string> textAt(const pugi::xml_document& document, const char* path)
{
    const pugi::xml_node node = document.select_node(path).node();
    if (!node)
        return std::nullopt;
    for (const pugi::xml_node& child : node.children())
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            return std::string(child.value());
    return std::string();
}

const Bytes& certificate()
{
    static const Bytes der = fuzz::fixture("asn/ee256.der");
    return der;
}

xmlsec::DecryptParameters decryptParameters()
{
    hoardix::Json::Dict object;
    object["encryptedDataUri"] = hoardix::Json::String{dataPath, {}};
    const std::any tree = object;
    return xmlsec::DecryptParameters(tree);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::dropStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\n');
    if (cut == std::string::npos)
        return 0;
    const std::string location = input.substr(0, cut);
    const std::string document = input.substr(cut + 1);
    const auto crypto = std::make_shared<StubCrypto>();
    const xmlsec::XmlEncryptor encryptor(crypto);
    const xmlsec::XmlDecryptor decryptor(certificatePath, keyTransportPath, crypto, std::make_shared<AllRequests>());
    static const xmlsec::DecryptParameters parameters = decryptParameters();

    // The round trip.
    std::optional<std::string> encrypted;
    try {
        hoardix::Json::Dict reference;
        reference["location"] = hoardix::Json::String{location, {}};
        hoardix::Json::Dict object;
        object["receiver"] = hoardix::Json::String{"R", {}};
        object["reference"] = reference;
        const std::any tree = object;
        const xmlsec::EncryptParams params(tree);
        const Bytes& der = certificate();
        encrypted = encryptor.encrypt(document, params, der, Bytes(64, 1));
    } catch (const std::exception&) {
    }
    if (encrypted) {
        const std::string plain = crypto->lastPlain;
        std::string opened;
        try {
            opened = decryptor.decrypt(*encrypted, parameters);
        } catch (const std::exception& error) {
            FUZZ_CHECK(false, std::string("the encryptor's document decrypts: ") + error.what() + "\n" +
                                  fuzz::quoted(*encrypted));
        }
        FUZZ_CHECK(opened == plain, "decryption gives the encrypted text back: " + fuzz::quoted(opened) + " for " +
                                        fuzz::quoted(plain));
        pugi::xml_document element;
        FUZZ_CHECK(element.load_buffer(plain.data(), plain.size(), pugi::parse_full), "the text is XML: " +
                                                                                          fuzz::quoted(plain));
        size_t roots = 0;
        pugi::xml_node root;
        for (const pugi::xml_node& child : element.children())
            if (child.type() == pugi::node_element) {
                ++roots;
                root = child;
            }
        FUZZ_CHECK(roots == 1, "the encrypted text is one element: " + fuzz::quoted(plain));
        pugi::xml_document source;
        if (source.load_buffer(document.data(), document.size(), pugi::parse_full)) {
            size_t withId = 0;
            std::vector<pugi::xml_node> pending{source};
            while (!pending.empty()) {
                const pugi::xml_node node = pending.back();
                pending.pop_back();
                if (node.type() == pugi::node_element && location == node.attribute("id").value() &&
                    node.attribute("id"))
                    ++withId;
                for (const pugi::xml_node& child : node.children())
                    pending.push_back(child);
            }
            // The one element of that id is the one encrypted.
            if (withId == 1)
                FUZZ_CHECK(root.attribute("id") && location == root.attribute("id").value(),
                           "the element of id " + fuzz::quoted(location) + " is the one encrypted: " +
                               fuzz::quoted(plain));
        }
    }

    // The input as a document to decrypt.
    std::optional<std::string> opened;
    try {
        opened = decryptor.decrypt(document, parameters);
    } catch (const std::exception&) {
    }
    if (opened) {
        pugi::xml_document given;
        FUZZ_CHECK(given.load_buffer(opened->data(), opened->size(), pugi::parse_full) && given.document_element(),
                   "a decrypted text given back is an element: " + fuzz::quoted(*opened));
        pugi::xml_document tree;
        FUZZ_CHECK(tree.load_buffer(document.data(), document.size(), pugi::parse_full), "a decrypted document parses");
        const std::optional<std::string> transportText = textAt(tree, keyTransportPath);
        const std::optional<std::string> dataText = textAt(tree, dataPath);
        FUZZ_CHECK(transportText && dataText, "a decrypted document has its transport and its data");
        const std::optional<Bytes> key = base64(*transportText);
        const std::optional<Bytes> cipher = base64(*dataText);
        FUZZ_CHECK(key && !key->empty() && cipher && !cipher->empty(),
                   "the transport and the data are base64: " + fuzz::quoted(*transportText) + " " +
                       fuzz::quoted(*dataText));
        const Bytes plain = stubCipher(std::string(cipher->begin(), cipher->end() - 1), *key, true);
        FUZZ_CHECK(*opened == std::string(plain.begin(), plain.end()),
                   "the text given back is the data under the transported key: " + fuzz::quoted(*opened));
    }
    return 0;
}
