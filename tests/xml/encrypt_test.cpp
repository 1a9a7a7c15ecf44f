// XML encryption and decryption: the document format, the round trip
// through the stand-in cipher, the element choice and the failures; and
// the parameter records.
#include <gtest/gtest.h>

#include <memory>

#include "Crypto/Digest.h"
#include "TestCrypto.h"
#include "XmlTestSupport.h"
#include "hoardix/Codec.h"
#include "xml/XmlEncryptor.h"

using namespace xmltest;
using xmlsec::DecryptParameters;
using xmlsec::EncryptParams;

namespace {

const std::string transportUrn = "urn:ietf:params:xml:ns:cpxmlsec:algorithms:transport-gost2012-256";
// Finds the certificate at any depth below some element, unlike the two paths that follow, which
// fix the position of their nodes from the top.
const std::string certificatePath = "//*/X509Certificate";
const std::string keyTransportPath = "EncryptedKey/CipherData/CipherValue";
// Hides xmltest::dataPath within this namespace: the using directive makes that function visible
// only as a global name, and the nearer one wins.
const std::string dataPath = "/EncryptedData/CipherData/CipherValue";
// Has id ahead of a, an escaped ampersand and indentation inside the element, so the decrypted
// text shows whether attributes were sorted and the rest was kept.
const std::string document =
    "<root>\n  <secret id=\"s\" a=\"1\">\n    <v>42 &amp; more</v>\n  </secret>\n  <open>x</open>\n</root>";

// The location is pasted into the JSON as it is, so it must hold no double quote or backslash.
EncryptParams encryptParams(const std::string& location)
{
    return hoardix::Json::parse<EncryptParams>(
        "{\"receiver\": \"CERT\", \"namespace\": \"ns\", \"reference\": {\"location\": \"" + location + "\"}}");
}

// The fixed pin 1234 is what FormatAndRoundTrip expects to see arrive at the crypto object. The
// path is pasted unescaped, as above.
DecryptParameters decryptParams(const std::string& path)
{
    return hoardix::Json::parse<DecryptParameters>("{\"pin\": \"1234\", \"encryptedDataUri\": \"" + path + "\"}");
}

// The key is made once for the suite and shared, while gtest builds the other members anew for
// each test, so recorded calls and registered requests do not leak from one test to the next.
class XmlEncryption : public testing::Test {
protected:
    // Runs before the first fixture object is built, which matters because the crypto member
    // dereferences key in its initialiser.
    static void SetUpTestSuite() { key = new TestKey(); }
    static void TearDownTestSuite() { delete key; }

    static TestKey* key;
    std::shared_ptr<TestCrypto> crypto = std::make_shared<TestCrypto>(*key);
    std::shared_ptr<TestRequests> requests = std::make_shared<TestRequests>();
    // Members are initialised in the order of declaration, so crypto and requests must stay above
    // the encryptor and the decryptor that take them.
    xmlsec::XmlEncryptor encryptor{crypto};
    xmlsec::XmlDecryptor decryptor{certificatePath, keyTransportPath, crypto, requests};
};

TestKey* XmlEncryption::key = nullptr;

TEST_F(XmlEncryption, FormatAndRoundTrip)
{
    // These key bytes play two parts: encrypt takes them as the recipient's public key, and their
    // digest is the name under which the decryptor looks for the matching request.
    const xmlsec::Bytes stored = certificateKey(*key);
    const std::string encrypted = encryptor.encrypt(document, encryptParams("s"), key->certificateDer, stored);
    EXPECT_EQ(encrypted.rfind("<EncryptedKey><EncryptionMethod Algorithm=\"" + transportUrn +
                                  "\"/><KeyInfo><X509Data><X509Certificate>" +
                                  hoardix::codec::base64Encode(key->certificateDer) +
                                  "</X509Certificate></X509Data></KeyInfo><CipherData><CipherValue>",
                              0),
              0u);
    // The two elements follow each other with no common root, so the encrypted text is a sequence
    // of two top elements and not a single-rooted document.
    EXPECT_NE(encrypted.find("</EncryptedKey><EncryptedData><EncryptionMethod Algorithm=\"" + transportUrn +
                             "\"/><CipherData><CipherValue>"),
              std::string::npos);
    const std::string tail = "</CipherValue></CipherData></EncryptedData>";
    // Comparing the end of the string, not searching in it, shows that nothing follows the
    // EncryptedData element.
    EXPECT_EQ(encrypted.substr(encrypted.size() - tail.size()), tail);
    // The recipient key went to the transport in the engine's order, with
    // the certificate's curve.
    EXPECT_EQ(crypto->lastPublicKey, crypto->reverseCoordinates(stored));
    EXPECT_EQ(crypto->lastCurveOid, "1.2.643.2.2.35.1");

    crypto::Digest digest;
    digest.update(stored);
    // Registers the answer for the decryptor's lookup: the digest of the recipient key leads to
    // the name KEYUSI, which the crypto object is then asked for.
    requests->keys[hoardix::Usi(digest.finalize())] = std::string("KEYUSI");
    // The element comes back in canonical form, a before id, although the source has them the
    // other way round.
    EXPECT_EQ(decryptor.decrypt(encrypted, decryptParams(dataPath)),
              "<secret a=\"1\" id=\"s\">\n    <v>42 &amp; more</v>\n  </secret>");
    // ASSERT and not EXPECT, because the next lines index the first entry and would read past an
    // empty list.
    ASSERT_EQ(crypto->keysAsked.size(), 1u);
    EXPECT_EQ(crypto->keysAsked[0].first, "KEYUSI");
    // The pin travels from the decryption parameters to the key request unchanged.
    EXPECT_EQ(crypto->keysAsked[0].second, std::optional<std::string>("1234"));

    // A second encryption: a new content key, the same certificate.
    const std::string again = encryptor.encrypt(document, encryptParams("s"), key->certificateDer, stored);
    // Compares only the EncryptedData part, where a content key used twice on the same element
    // would show.
    EXPECT_NE(between(again, "<EncryptedData>", "</EncryptedData>"), between(encrypted, "<EncryptedData>", "</EncryptedData>"));
    EXPECT_EQ(between(again, "<X509Certificate>", "</X509Certificate>"),
              between(encrypted, "<X509Certificate>", "</X509Certificate>"));

    // PEM as stored comes out as the DER the format carries.
    const std::string fromPem = encryptor.encrypt(
        document, encryptParams("s"), xmlsec::Bytes(key->certificatePem.begin(), key->certificatePem.end()), stored);
    EXPECT_EQ(between(fromPem, "<X509Certificate>", "</X509Certificate>"),
              hoardix::codec::base64Encode(key->certificateDer));
}

TEST_F(XmlEncryption, ElementByIdThenByPath)
{
    const xmlsec::Bytes stored = certificateKey(*key);
    crypto::Digest digest;
    digest.update(stored);
    requests->keys[hoardix::Usi(digest.finalize())] = std::string("KEYUSI");
    // Either step may throw, and the exception passes through, so the EXPECT_THROW lines below
    // accept a refusal by encryption or by decryption.
    const auto roundTrip = [&](const std::string& doc, const std::string& location) {
        return decryptor.decrypt(encryptor.encrypt(doc, encryptParams(location), key->certificateDer, stored),
                                 decryptParams(dataPath));
    };
    // No element has this text as its id, so it is taken as a path.
    EXPECT_EQ(roundTrip(document, "/root/open"), "<open>x</open>");
    // The location fits both elements: it is the id of a and the path of b. The id is tried first,
    // so a is the one encrypted.
    EXPECT_EQ(roundTrip("<r><a id=\"/r/b\">by id</a><b>by path</b></r>", "/r/b"), "<a id=\"/r/b\">by id</a>");
    EXPECT_THROW(roundTrip(document, "/root/none"), std::runtime_error);
    // An id that two elements share is refused; the first match is not silently taken.
    EXPECT_THROW(roundTrip("<r><a id=\"s\"/><b id=\"s\"/></r>", "s"), std::runtime_error);
    // This path asks for an attribute that the document does not have, so it yields no element to
    // encrypt.
    EXPECT_THROW(roundTrip("<r><a/></r>", "/r/a/@x"), std::runtime_error);
}

// The decrypted element is the encrypted one as a namespace-aware reader
// (lxml) sees it in the posted document: names by namespace URI and local
// name, with its comments, processing instructions and texts; its text is
// lxml's exclusive canonical form with comments.
TEST_F(XmlEncryption, RoundTripKeepsTheElementWhole)
{
    const xmlsec::Bytes stored = certificateKey(*key);
    crypto::Digest digest;
    digest.update(stored);
    requests->keys[hoardix::Usi(digest.finalize())] = std::string("KEYUSI");
    // In most rows the namespace is declared on r, outside the encrypted element, so the plain
    // text is right only if the declarations it uses are brought along. The rebound prefix needs
    // p:v and p:w to keep different URIs under one prefix, and xmlns="" must keep t out of urn:d.
    const std::pair<const char*, std::string> rows[] = {
        {"a default namespace", "<r xmlns=\"urn:d\"><s id=\"s\"><v>1</v></s></r>"},
        {"prefixes of the root", "<r xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"><p:s id=\"s\" q:a=\"1\"><p:v/></p:s></r>"},
        {"a prefix rebound inside", "<r xmlns:p=\"urn:p\"><s id=\"s\"><p:v xmlns:p=\"urn:p2\"/><p:w/></s></r>"},
        {"the default namespace undeclared inside", "<r xmlns=\"urn:d\"><s id=\"s\"><t xmlns=\"\"/></s></r>"},
        {"comments", "<r><s id=\"s\"><!-- note --><v>1</v>tail<!--two--></s></r>"},
        {"CDATA and a processing instruction", "<r><s id=\"s\"><![CDATA[a<b]]><?pi x?></s></r>"},
        {"xml:lang", "<r xml:lang=\"ru\"><s id=\"s\" xml:lang=\"en\">x</s></r>"},
        {"a prefixed attribute used deeper", "<r xmlns:p=\"urn:p\"><s id=\"s\"><v><w p:a=\"1\"/></v></s></r>"},
    };
    for (const auto& [name, doc] : rows) {
        SCOPED_TRACE(name);
        const std::string plain = decryptor.decrypt(
            encryptor.encrypt(doc, encryptParams("s"), key->certificateDer, stored), decryptParams(dataPath));
        // The plain text is read from its root, the posted document from the element with id "s",
        // and both must give the same names and content. A plain text that lxml cannot parse gives
        // a "refused: " line and so cannot match.
        EXPECT_EQ(lxmlTree(plain), lxmlTree(doc, "s")) << plain;
        // Stricter than the tree: here prefixes, the order of attributes and the place of the
        // declarations count too.
        EXPECT_EQ(plain, lxmlElementC14n(doc, "s"));
    }
}

// Encryption answers only documents that decryption takes: the base64 of
// the cipher text grows the element by a third.
TEST_F(XmlEncryption, LargestElementStillDecrypts)
{
    const xmlsec::Bytes stored = certificateKey(*key);
    crypto::Digest digest;
    digest.update(stored);
    requests->keys[hoardix::Usi(digest.finalize())] = std::string("KEYUSI");
    const auto element = [](size_t size) { return "<r><s id=\"s\">" + std::string(size, 'x') + "</s></r>"; };
    // 7 MiB is 7340032 letters; base64 turns 3 bytes into 4 characters, so the cipher text takes
    // about 9.79 million and the result stays below 10485760.
    const std::string fits = encryptor.encrypt(element(7 * 1024 * 1024), encryptParams("s"), key->certificateDer, stored);
    // The 14 are the element's own tags: 10 characters for the start tag with its id and 4 for the
    // end tag.
    EXPECT_EQ(decryptor.decrypt(fits, decryptParams(dataPath)).size(), 7u * 1024 * 1024 + 14);
    // 7800 * 1024 is 7987200 letters, so the posted document is itself under the limit, but its
    // base64 comes to about 10.65 million characters. The refusal therefore has to come from the
    // size of the result and not from that of the input.
    for (const size_t size : {size_t(7800 * 1024), size_t(8 * 1024 * 1024)}) {
        SCOPED_TRACE(size);
        try {
            encryptor.encrypt(element(size), encryptParams("s"), key->certificateDer, stored);
            // Reached only when no exception was thrown; the loop still goes on to the other size.
            ADD_FAILURE() << "encrypted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "the element is too large to encrypt: the encrypted document would be "
                                             "larger than 10485760 bytes, the most that decryption takes");
        }
    }
}

TEST_F(XmlEncryption, DecryptionFailures)
{
    const xmlsec::Bytes stored = certificateKey(*key);
    const std::string encrypted = encryptor.encrypt(document, encryptParams("s"), key->certificateDer, stored);
    // Turns a failure into its text, and a success into "no error", so that an unexpected success
    // shows up as a failed comparison.
    const auto message = [&](const std::string& doc, const std::string& path = dataPath) {
        try {
            decryptor.decrypt(doc, decryptParams(path));
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // No request is registered yet, so the lookup by key digest finds nothing. This check must
    // stay ahead of the lines that fill requests->keys.
    EXPECT_EQ(message(encrypted).rfind("Can not find local certificate corresponding to public key \"", 0), 0u);
    crypto::Digest digest;
    digest.update(stored);
    const hoardix::Usi usi(digest.finalize());
    // An entry without a value is a request that exists but has no key, and it gets a message of
    // its own.
    requests->keys[usi] = std::nullopt;
    EXPECT_EQ(message(encrypted), "The certificate request " + usi + " names no key");
    // From here on the key can be found, so the failures below come from the document or the path.
    requests->keys[usi] = std::string("KEYUSI");
    // Inside r the certificate is still found, since its path searches at any depth, but
    // EncryptedKey is no longer a top element and its relative path finds nothing.
    EXPECT_EQ(message("<r>" + encrypted + "</r>"),
              "Can not find key transport node: no node with path \"EncryptedKey/CipherData/CipherValue\"");
    EXPECT_EQ(message(encrypted, "/EncryptedData/Nothing"),
              "Can not find encrypted text node: no node with path \"/EncryptedData/Nothing\"");
    // The certificate is looked for before the cipher value, so its path is the one named although
    // both nodes are absent.
    EXPECT_EQ(message("<EncryptedKey/>"),
              "Can not find key transport node: no node with path \"//*/X509Certificate\"");
    EXPECT_EQ(message("<a><b>").rfind("invalid xml: ", 0), 0u);
    // Only the algorithm the encryptor writes is decrypted.
    const std::string aes = "http://www.w3.org/2001/04/xmlenc#aes256-cbc";
    for (const char* element : {"EncryptedKey", "EncryptedData"}) {
        std::string other = encrypted;
        // The algorithm's name occurs once in each element, so the search starts at the wanted
        // element's start tag; searching from the beginning would alter EncryptedKey both times.
        const size_t method = other.find(transportUrn, other.find(std::string("<") + element + ">"));
        other.replace(method, transportUrn.size(), aes);
        EXPECT_EQ(message(other), "unsupported encryption algorithm \"" + aes + "\" in " + element);
    }

    // The cipher carries no MAC: a change of the encrypted text changes the
    // same bytes of the plain text. What then is not one well-formed
    // element is refused; a change that keeps it one is not detected.
    const std::string plain = "<secret a=\"1\" id=\"s\">\n    <v>42 &amp; more</v>\n  </secret>";
    // from must occur in plain, and its first occurrence is the one changed. to must be as long as
    // from, because both are read with the same index and the length of the cipher text stays as
    // it is.
    const auto changed = [&](const std::string& from, const std::string& to) {
        // CipherValue also occurs in EncryptedKey, so the text is first narrowed to EncryptedData.
        const std::string value = between(between(encrypted, "<EncryptedData>", "</EncryptedData>"), "<CipherValue>",
                                          "</CipherValue>");
        xmlsec::Bytes cipher = hoardix::codec::base64Decode(value);
        const size_t at = plain.find(from);
        // XOR with the difference of the two characters makes the position decrypt to the new one:
        // '2' is 0x32 and '3' is 0x33, so turning 42 into 43 flips just the lowest bit of one
        // byte.
        for (size_t i = 0; i < from.size(); ++i)
            cipher[at + i] ^= static_cast<uint8_t>(from[i] ^ to[i]);
        std::string doc = encrypted;
        return doc.replace(doc.rfind(value), value.size(), hoardix::codec::base64Encode(cipher));
    };
    const char* const damaged = "the decrypted text is not one well-formed XML element (the encrypted document "
                                "was damaged or changed): invalid xml: ";
    // In order: text where the start tag was, two top elements, an undeclared entity, an end tag
    // that is never closed, and an end tag of another name. The second replacement is padded with
    // two spaces to reach the 21 characters of the original.
    const std::pair<std::string, std::string> refused[] = {
        {"<secret", "xsecret"},
        {"<secret a=\"1\" id=\"s\">", "<x/><secret id=\"s\"  >"},
        {"&amp;", "&amq;"},
        {"</secret>", "</secret "},
        {"</v>", "</w>"},
    };
    for (const auto& [from, to] : refused) {
        SCOPED_TRACE(to);
        EXPECT_EQ(message(changed(from, to)).rfind(damaged, 0), 0u) << message(changed(from, to));
    }
    EXPECT_EQ(decryptor.decrypt(changed("42", "43"), decryptParams(dataPath)),
              "<secret a=\"1\" id=\"s\">\n    <v>43 &amp; more</v>\n  </secret>");
}

TEST(XmlParams, RecordsFromJson)
{
    using hoardix::Json;
    // Leaves out showPreview and pin to show their defaults, and adds a key that the record does
    // not know, which is ignored.
    const auto sign = Json::parse<xmlsec::SignParams>(
        "{\"namespace\": \"ds\", \"signers\": [\"A\", \"B\"], \"references\": [{\"location\": \"x\", "
        "\"transformations\": [\"t\"]}], \"extra\": 1}");
    EXPECT_TRUE(sign.showPreview);
    EXPECT_FALSE(sign.pin);
    // Keys come out in alphabetical order, whatever the order read; the default showPreview is
    // written, the unknown key is not.
    EXPECT_EQ(Json::dump(sign),
              "{\"namespace\":\"ds\",\"references\":[{\"location\":\"x\",\"transformations\":[\"t\"]}],"
              "\"showPreview\":true,\"signers\":[\"A\",\"B\"]}");
    const auto noPreview = Json::parse<xmlsec::SignParams>(
        "{\"namespace\": \"ds\", \"signers\": [\"A\"], \"references\": [], \"showPreview\": false, \"pin\": \"p\"}");
    EXPECT_FALSE(noPreview.showPreview);
    EXPECT_EQ(noPreview.pin, std::optional<std::string>("p"));

    // The second value is the exact message, or nullptr where it is enough that parsing throws.
    // The wrong types are among the latter: "false" as a string is not taken for a boolean, nor 1
    // for a signer's name.
    const std::pair<const char*, const char*> refused[] = {
        {"{\"signers\": [\"A\"], \"references\": []}", "No key \"namespace\" found"},
        {"{\"namespace\": \"ds\", \"references\": []}", "No key \"signers\" found"},
        {"{\"namespace\": \"ds\", \"signers\": [], \"references\": []}", "the list \"signers\" is empty"},
        {"{\"namespace\": \"ds\", \"signers\": [\"A\"], \"references\": [], \"showPreview\": \"false\"}", nullptr},
        {"{\"namespace\": \"ds\", \"signers\": [1], \"references\": []}", nullptr},
        {"{\"namespace\": \"ds\", \"signers\": [\"A\"], \"references\": [{}]}", "No key \"location\" found"},
        {"[]", nullptr},
    };
    for (const auto& [json, text] : refused) {
        SCOPED_TRACE(json);
        try {
            Json::parse<xmlsec::SignParams>(json);
            // ADD_FAILURE throws nothing by default, so an accepted record is reported here and
            // the remaining rows still run.
            ADD_FAILURE();
        } catch (const std::exception& e) {
            if (text) {
                EXPECT_EQ(std::string(e.what()), text);
            }
        }
    }

    const auto encrypt = Json::parse<EncryptParams>("{\"receiver\": \"ABC\", \"reference\": {\"location\": \"x\"}}");
    // A list of transformations that was not given is written as an empty one, while the absent
    // namespace is left out altogether.
    EXPECT_EQ(Json::dump(encrypt), "{\"receiver\":\"ABC\",\"reference\":{\"location\":\"x\",\"transformations\":[]}}");
    // A receiver with a space in it is refused, though it is a valid JSON string.
    EXPECT_THROW(Json::parse<EncryptParams>("{\"receiver\": \"A B\", \"reference\": {\"location\": \"x\"}}"),
                 std::runtime_error);
    EXPECT_THROW(Json::parse<EncryptParams>("{\"receiver\": \"ABC\"}"), hoardix::Json::KeyError);
    const auto decrypt = Json::parse<DecryptParameters>("{\"pin\": \"secret\", \"encryptedDataUri\": \"/a\"}");
    // The pin is read but not written back, so a dumped record does not show it.
    EXPECT_EQ(Json::dump(decrypt), "{\"encryptedDataUri\":\"/a\"}");
    EXPECT_EQ(Json::dump(Json::parse<xmlsec::ValidateSignParams>("{\"signatureUri\": \"//s\"}")),
              "{\"signatureUri\":\"//s\"}");
    // signatureUri has no default: an empty object is refused with the error for a missing key.
    EXPECT_THROW(Json::parse<xmlsec::ValidateSignParams>("{}"), hoardix::Json::KeyError);
}

}  // namespace
