// The work steps of the XML module: stored parameter sets, certificates of
// "current", replies, the errors thrown for the framework, and what the log
// never sees.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "../common/LogCapture.h"
#include "Crypto/Digest.h"
#include "TestCrypto.h"
#include "XmlTestSupport.h"
#include "exceptions/Exceptions.h"
#include "hoardix/Codec.h"
#include "xml/MetastorageSources.h"
#include "xml/XmlOperations.h"

using namespace xmltest;
using hoardix::Json;

namespace {

// Runs XmlOperations through signing, validation, encryption and decryption by the name of a
// stored parameter set. The fixture fills in-memory certificates and requests under one usi, then
// stores one set for each operation, all aimed at the element with id "d". Tests feed the output
// of one operation to its counterpart: a signature is placed back into the document and validated,
// an encrypted reply is decrypted. Failures are told apart by exception code and message text, log
// lines are searched for the document's text, and the last test repeats the round trips with
// certificates and requests read from a Metastorage.
class TestCertificates : public xmlsec::Certificates {
public:
    bool has(const hoardix::Usi& usi) override { return items.count(usi) > 0; }
    // An unknown usi makes at() throw std::out_of_range, which is no exceptions::Base, so codeOf
    // would report it as -1. A caller that wants its own error for a missing certificate has to
    // ask has() first.
    xmlsec::StoredCertificate get(const hoardix::Usi& usi) override { return items.at(usi); }
    // Keyed by the usi as plain text. The map is public so that a test can clear it and leave
    // parameter sets that name a certificate which is gone.
    std::map<std::string, xmlsec::StoredCertificate> items;
};

// The stored sets refer to id "d", and the log checks search for the word "confidential". Several
// tests also write this text out again around a signature, so a change here has to be repeated
// there.
const std::string document = "<root><data id=\"d\">confidential text</data></root>";

// The key lives for the whole suite, while gtest builds a new fixture for each test. Sets,
// certificates and recorded key requests therefore start afresh, and a test may clear or add to
// them freely.
class XmlOperationsTest : public testing::Test {
protected:
    // Runs before the first fixture object exists. The initializer of crypto dereferences key, so
    // creating the key in SetUp would be too late.
    static void SetUpTestSuite() { key = new TestKey(); }
    static void TearDownTestSuite() { delete key; }

    void SetUp() override
    {
        // The usi is computed, not chosen: it is the digest of this public key. The same usi then
        // links the certificate, the request and the signer and receiver named in the sets.
        const xmlsec::Bytes publicKey = certificateKey(*key);
        crypto::Digest digest;
        digest.update(publicKey);
        const hoardix::Usi usi(digest.finalize());
        // Holds the DER certificate, the usi of its secret key and its public key. "KEYUSI" is the
        // name under which the key is later asked for.
        certificates->items[usi] = {key->certificateDer, "KEYUSI", publicKey};
        requests->keys[usi] = std::string("KEYUSI");
        certificateUsi = usi;
        // showPreview is written out as false because the fixture's preview callback answers 0,
        // which cancels. Without it signing would stop there, as the set "P" shows further down.
        ops.signParams()->set("S", Json::parse<xmlsec::SignParams>(
                                       "{\"namespace\": \"ds\", \"showPreview\": false, \"signers\": [\"" + usi +
                                       "\"], \"references\": [{\"location\": \"d\"}]}"));
        ops.validateParams()->set("V", Json::parse<xmlsec::ValidateSignParams>("{\"signatureUri\": \"//ds:Signature\"}"));
        ops.encryptParams()->set("E", Json::parse<xmlsec::EncryptParams>(
                                          "{\"receiver\": \"" + usi + "\", \"reference\": {\"location\": \"d\"}}"));
        // The path starts at EncryptedData as the root, so it fits the reply of encrypt as it
        // stands, not a document with that reply placed inside it.
        ops.decryptParams()->set("D", Json::parse<xmlsec::DecryptParameters>(
                                          "{\"encryptedDataUri\": \"/EncryptedData/CipherData/CipherValue\"}"));
    }

    static TestKey* key;
    // Members are initialized in the order they are declared. These shared objects have to stay
    // above ops, which takes them in its own initializer.
    std::shared_ptr<TestCrypto> crypto = std::make_shared<TestCrypto>(*key);
    std::shared_ptr<TestCertificates> certificates = std::make_shared<TestCertificates>();
    std::shared_ptr<TestRequests> requests = std::make_shared<TestRequests>();
    std::shared_ptr<TestVerifier> verifier = std::make_shared<TestVerifier>();
    // The callback stands in for the preview window and returns 0, a cancel. A set that asks for
    // the preview thus ends in the cancel error without a display.
    xmlsec::XmlOperations ops{crypto, certificates, requests, verifier,
                              [](const std::string&, const std::string&) { return 0; }};
    std::string certificateUsi;
};

TestKey* XmlOperationsTest::key = nullptr;

// Turns the outcome of a call into one number: 0 when nothing is thrown, the code of an
// exceptions::Base, or -1 for another std::exception. The Base handler comes first, as the wider
// handler placed above it would take the exception and lose the code.
template <class F>
int codeOf(F f)
{
    try {
        f();
    } catch (const exceptions::Base& e) {
        return static_cast<int>(e.code());
    } catch (const std::exception&) {
        return -1;
    }
    return 0;
}

TEST_F(XmlOperationsTest, SignThenValidateAndRepeatedUse)
{
    // Capturing starts before the first signing, so the loop at the end sees the lines of both
    // signings and of the validation.
    testsupport::LogCapture log;
    const auto signature = ops.sign("S", document);
    EXPECT_EQ(signature->get_response_code(), 200);
    EXPECT_EQ(signature->get_header("Content-Type"), "text/xml");
    // The signature goes in after the closing tag of data, inside root. The signed element keeps
    // its exact text, so its digest still matches.
    const std::string signedDoc = "<root><data id=\"d\">confidential text</data>" + signature->get_content() + "</root>";
    const auto valid = ops.validate("V", signedDoc);
    EXPECT_EQ(valid->get_response_code(), 200);
    EXPECT_EQ(valid->get_content(), "");
    // The set serves again.
    EXPECT_EQ(ops.sign("S", document)->get_response_code(), 200);
    for (const testsupport::LogLine& line : log.lines())
        EXPECT_EQ(line.message.find("confidential"), std::string::npos) << line.message;
}

TEST_F(XmlOperationsTest, InvalidSignatureCarriesAnExcerptOnly)
{
    // The 500 blanks push the tail far beyond a short excerpt, so finding its text in the message
    // would mean that the whole document was quoted.
    std::string signedDoc = "<root><data id=\"d\">confidential text</data>" + ops.sign("S", document)->get_content() +
                            std::string(500, ' ') + "<tail>end of the document</tail></root>";
    // 19 is the length of "<ds:SignatureValue>", so this takes the first eight base64 characters
    // of the value, which stand for six bytes.
    const std::string value = signedDoc.substr(signedDoc.find("<ds:SignatureValue>") + 19, 8);
    // The replacement depends on what is there, so the text surely changes even if the value
    // happened to begin with eight A's. It remains well-formed base64, and the failure comes from
    // the signature and not from decoding.
    signedDoc.replace(signedDoc.find(value), 8, value == "AAAAAAAA" ? "BBBBBBBB" : "AAAAAAAA");
    try {
        ops.validate("V", signedDoc);
        FAIL();
    } catch (const exceptions::Base& e) {
        EXPECT_EQ(e.code(), 1128u);
        const std::string message = e.what();
        // rfind from position 0 can match at the very start only, so a result of 0 means "begins
        // with". The same idiom checks prefixes in the tests below.
        EXPECT_EQ(message.rfind("Invalid XML document sign : <root><data id=\"d\">", 0), 0u) << message;
        // The fixed words up to the excerpt take 28 characters, so a message under 120 leaves at
        // most 91 for the document.
        EXPECT_LT(message.size(), 120u);
        EXPECT_EQ(message.find("end of the document"), std::string::npos);
    }
}

// Text that a conforming parser (lxml here) refuses is refused by each of
// the four operations, with its reason, before any element is looked at.
TEST_F(XmlOperationsTest, TextNoConformingParserReadsIsRefused)
{
    // A real signature is put into the rows, so that validate would find one to work on if the
    // parser let the text through. The refusal then has to come from reading the text.
    const std::string signature = ops.sign("S", document)->get_content();
    const auto doc = [&](const std::string& inside, const std::string& after = "") {
        return "<root><data id=\"d\">" + inside + "</data>" + signature + "</root>" + after;
    };
    // reason is the beginning of the expected message. Many rows stop at "at" or "at byte", which
    // leaves the position out of the comparison.
    struct Row {
        const char* name;
        std::string text;
        const char* reason;
        // Well-formed, but refused: what some readers would read otherwise.
        bool lxmlReads = false;
    };
    // Puts the fault on root, outside the element with id "d" that is signed and encrypted. An
    // operation that checked just its own element would miss it.
    const auto under = [&](const std::string& declarations) {
        return "<root " + declarations + "><data id=\"d\">t</data>" + signature + "</root>";
    };
    const char* const external = "invalid xml: a document type with an external identifier (SYSTEM or PUBLIC) is "
                                 "not supported";
    // Some rows turn on single bytes: C0 BC is a two-byte spelling of '<' (0x3C), ED A0 80 spells
    // U+D800, and one leading blank moves the XML declaration to byte 1, counted from 0. The
    // literals are split after \x97 because a hex escape takes in every hex digit that follows and
    // would swallow the "b".
    const std::vector<Row> rows = {
        {"an undefined entity", doc("a &nbsp; b"), "invalid xml: undefined entity &nbsp;"},
        {"an ampersand alone", doc("a & b"), "invalid xml: '&' that begins no reference at"},
        {"'<' in an attribute value",
         "<root><data id=\"d\" a=\"x<y\">t</data>" + signature + "</root>", "invalid xml: '<' in an attribute value at"},
        {"invalid UTF-8", doc("\xC3\x28"), "invalid xml: invalid UTF-8 at"},
        {"overlong UTF-8", doc("\xC0\xBC"), "invalid xml: overlong UTF-8 at"},
        {"a UTF-8 surrogate", doc("\xED\xA0\x80"), "invalid xml: invalid UTF-8 at"},
        {"&#1;", doc("&#1;"), "invalid xml: character reference &#1; to a character XML does not allow"},
        {"&#xD800;", doc("&#xD800;"), "invalid xml: character reference &#xD800; to a character XML does not allow"},
        {"&#0;", doc("&#0;"), "invalid xml: character reference &#0; to a character XML does not allow"},
        {"a raw 0x01", doc("\x01"), "invalid xml: character U+0001 at"},
        {"a raw U+FFFE", doc("\xEF\xBF\xBE"), "invalid xml: character U+FFFE at"},
        {"']]>' in text", doc("a ]]> b"), "invalid xml: ']]>' in text at"},
        {"text after the root", doc("t", "tail"), "invalid xml: text outside the root element"},
        {"text before the root", "lead" + doc("t"), "invalid xml: text outside the root element"},
        {"a declaration after blanks", " <?xml version=\"1.0\"?>" + doc("t"),
         "invalid xml: an XML declaration after the start of the document at byte 1"},
        {"a SYSTEM document type", "<!DOCTYPE root SYSTEM \"x.dtd\">" + doc("t"), external, true},
        {"a PUBLIC document type", "<!DOCTYPE root PUBLIC \"-//T//X\" \"x.dtd\">" + doc("t"), external, true},
        {"'\"' in a single-quoted public id", "<!DOCTYPE root PUBLIC 'a\"b' \"x.dtd\">" + doc("t"), external},
        {"an entity declared", "<!DOCTYPE root [<!ENTITY e \"x\">]>" + doc("&e;"),
         "invalid xml: the document type declares the entity \"e\": entity declarations are not supported", true},
        {"attributes declared", "<!DOCTYPE root [<!ATTLIST data id ID #IMPLIED>]>" + doc("t"),
         "invalid xml: the document type declares attributes of \"data\": attribute-list declarations are not "
         "supported",
         true},
        {"<!attlist", "<!DOCTYPE root [<!attlist root a CDATA \"x\">]>" + doc("t"),
         "invalid xml: a malformed document type declaration at byte"},
        {"a document type after the root", doc("t", "<!DOCTYPE root>"),
         "invalid xml: a document type declaration after the root element at byte"},
        {"two document types", "<!DOCTYPE root><!DOCTYPE root>" + doc("t"),
         "invalid xml: a document type declaration repeated at byte"},
        {"an attribute repeated outside the element", under("a=\"1\" a=\"2\""),
         "invalid xml: attribute \"a\" repeated on element \"root\""},
        {"an expanded name repeated outside the element",
         under("xmlns:p=\"urn:u\" xmlns:q=\"urn:u\" p:a=\"1\" q:a=\"2\""),
         "invalid xml: attribute \"a\" of namespace \"urn:u\" repeated on element \"root\""},
        {"an unbound prefix outside the element", under("p:a=\"1\""), "invalid xml: undeclared namespace prefix \"p\""},
        {"'--' in a comment", doc("<!-- a -- b -->"), "invalid xml: '--' inside a comment at byte"},
        {"'-' before a comment's end", doc("<!-- a --->"), "invalid xml: '--' inside a comment at byte"},
        {"U+00D7 in a name", doc("<a\xC3\x97" "b/>"),
         "invalid xml: the element name \"a\xC3\x97" "b\" holds U+00D7, which XML names do not"},
        {"a declaration without version", "<?xml encoding=\"UTF-8\"?>" + doc("t"),
         "invalid xml: the XML declaration has no version"},
        {"standalone maybe", "<?xml version=\"1.0\" standalone=\"maybe\"?>" + doc("t"),
         "invalid xml: the XML declaration says standalone=\"maybe\": only yes or no"},
        {"'<' in a namespace", under("xmlns:p=\"urn:a&lt;b\""),
         "invalid xml: the namespace \"urn:a<b\" is not a URI: it holds '<'"},
        {"'\"' in a namespace", under("xmlns:p=\"urn:a&quot;b\""),
         "invalid xml: the namespace \"urn:a\"b\" is not a URI: it holds '\"'"},
        {"a tab in a namespace", under("xmlns:p=\"urn:a&#9;b\""),
         "invalid xml: the namespace \"urn:a\tb\" is not a URI: it holds byte 0x09"},
        {"a relative namespace", under("xmlns=\"relative\""),
         "invalid xml: the namespace \"relative\" is not an absolute URI (it names no scheme)", true},
        {"a UTF-8 mark declared windows-1251",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1251\"?>" + doc("t"),
         "invalid xml: the document is in UTF-8 (by its byte order mark) but is declared \"windows-1251\"", true},
        {"a UTF-16 mark declared UTF-8",
         "\xFF\xFE" + encoded("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + doc("t"), "UTF-16LE"),
         "invalid xml: the document is in UTF-16 (by its byte order mark) but is declared \"UTF-8\"", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // lxml serves as the second opinion for rows that are not well-formed. Rows marked
        // lxmlReads are exempt, since there the refusal is stricter than lxml.
        if (!row.lxmlReads) {
            EXPECT_EQ(lxmlC14n(row.text).rfind("refused: ", 0), 0u);
        }
        // Returns the exception's text, or "accepted" when none came. No row's reason starts with
        // that word, so an accepted text fails the prefix check and is shown in the failure
        // message.
        const auto refusal = [&](const std::function<void()>& operation) {
            try {
                operation();
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
            return std::string("accepted");
        };
        const std::string validated = refusal([&] { ops.validate("V", row.text); });
        EXPECT_EQ(validated.rfind(row.reason, 0), 0u) << validated;
        // Signing puts its own words in front of the parser's reason, whereas the other operations
        // pass the reason on from its first character.
        const std::string signedOne = refusal([&] { ops.sign("S", row.text); });
        EXPECT_EQ(signedOne.rfind(std::string("Error while signing ") + row.reason, 0), 0u) << signedOne;
        const std::string encrypted = refusal([&] { ops.encrypt("E", row.text); });
        EXPECT_EQ(encrypted.rfind(row.reason, 0), 0u) << encrypted;
        // The rows hold no EncryptedData, so a decrypt that searched before it parsed would
        // complain about the missing node instead of giving this reason.
        const std::string decrypted = refusal([&] { ops.decrypt("D", row.text); });
        EXPECT_EQ(decrypted.rfind(row.reason, 0), 0u) << decrypted;
    }
}

TEST_F(XmlOperationsTest, MissingSetsAndCertificates)
{
    EXPECT_EQ(codeOf([&] { ops.sign("NONE", document); }), 1200);
    EXPECT_EQ(codeOf([&] { ops.validate("NONE", document); }), 1200);
    EXPECT_EQ(codeOf([&] { ops.decrypt("NONE", document); }), 1200);
    // Encryption differs from its siblings here: a missing set gives a reply with status 404,
    // where the others throw code 1200. The same split holds for a missing certificate below.
    EXPECT_EQ(ops.encrypt("NONE", document)->get_response_code(), 404);
    // A name with blanks in it fails with an exception that is no exceptions::Base, so codeOf
    // gives -1 and not the 1200 of a set that is merely absent.
    EXPECT_EQ(codeOf([&] { ops.sign("not a usi", document); }), -1);

    // The sets stay and their certificates go, so the failures that follow come from the second
    // lookup, not from the one for the set.
    certificates->items.clear();
    EXPECT_EQ(codeOf([&] { ops.sign("S", document); }), 1200);
    EXPECT_EQ(ops.encrypt("E", document)->get_response_code(), 404);
}

TEST_F(XmlOperationsTest, SigningFailureAndCancel)
{
    try {
        ops.sign("S", "<root><other/></root>");
        FAIL();
    } catch (const exceptions::Base& e) {
        EXPECT_EQ(e.code(), 1128u);
        // The reason is wrapped between "Error while signing " and " : XML". Here it is the
        // signer's own text about the id "d" that the document lacks.
        EXPECT_STREQ(e.what(), "Error while signing no node with id=\"d\" : XML");
    }
    // This set says nothing of showPreview, and the preview is asked for all the same. An absent
    // value therefore means that the preview is shown.
    ops.signParams()->set("P", Json::parse<xmlsec::SignParams>("{\"namespace\": \"ds\", \"signers\": [\"" +
                                                               certificateUsi + "\"], \"references\": [{\"location\": \"d\"}]}"));
    try {
        ops.sign("P", document);
        FAIL();
    } catch (const exceptions::Base& e) {
        EXPECT_STREQ(e.what(), "Error while signing Operation was cancelled by user : XML");
    }
    // Covers both attempts above: neither the missing element nor the cancelled preview got as far
    // as asking for the key.
    EXPECT_TRUE(crypto->keysAsked.empty());
}

TEST_F(XmlOperationsTest, EncryptDecryptNeverLogsTheText)
{
    testsupport::LogCapture log;
    const auto encrypted = ops.encrypt("E", document);
    EXPECT_EQ(encrypted->get_response_code(), 200);
    EXPECT_EQ(encrypted->get_header("Content-Type"), "text/xml");
    const auto decrypted = ops.decrypt("D", encrypted->get_content());
    // Just the element that the set refers to comes back; the root around it was not part of what
    // was encrypted.
    EXPECT_EQ(decrypted->get_content(), "<data id=\"d\">confidential text</data>");
    EXPECT_EQ(decrypted->get_header("Content-Type"), "text/xml");
    // Requires one known line to appear. With an empty capture the search for leaked text would
    // pass without having checked anything.
    bool logged = false;
    for (const testsupport::LogLine& line : log.lines()) {
        EXPECT_EQ(line.message.find("confidential"), std::string::npos) << line.message;
        logged |= line.message == "Encrypted XML document with parameters with usi E";
    }
    EXPECT_TRUE(logged);
}

// The same steps over the stored records of a "current" storage on disk.
TEST_F(XmlOperationsTest, OverTheCurrentMetastorage)
{
    // Declared before the storage inside it, so it is destroyed after the storage.
    TemporaryFolder folder;
    Metastorage current(folder / "requests", folder / "certificates", folder / "crls", folder / "keys", false);
    const xmlsec::StoredCertificate stored = certificates->items.at(certificateUsi);
    const auto metadata = Json::parse<CertificateMetadata>(
        "{\"usi\": \"" + certificateUsi + "\", \"created\": \"2026-01-01T00:00:00Z\", \"public_key\": \"" +
        hoardix::codec::base64Encode(stored.publicKey) + "\", \"secret_key_usi\": \"KEYUSI\", "
        "\"issuer_name\": \"CN=XML test;\", \"subject_name\": \"CN=XML test;\"}");
    // The item holds the PEM text, while the fixture's own table holds DER. The stored records
    // thus exercise a conversion that the in-memory certificates don't need.
    current.certificates->set(certificateUsi, hoardix::Item<CertificateMetadata>(
                                                  xmlsec::Bytes(key->certificatePem.begin(), key->certificatePem.end()),
                                                  metadata));
    current.requests->set(certificateUsi,
                          hoardix::Item<CsrGenMetadata>({}, Json::parse<CsrGenMetadata>(
                                                                "{\"subjectName\": \"CN=XML test\", \"keyUsi\": \"KEYUSI\"}")));

    // No preview callback is passed here. The set "S" turns the preview off, so signing doesn't
    // need one.
    xmlsec::XmlOperations onDisk(crypto, std::make_shared<xmlsec::MetastorageCertificates>(current),
                                 std::make_shared<xmlsec::MetastorageRequests>(current), verifier);
    onDisk.signParams()->set("S", ops.signParams()->get("S"));
    onDisk.validateParams()->set("V", ops.validateParams()->get("V"));
    onDisk.encryptParams()->set("E", ops.encryptParams()->get("E"));
    onDisk.decryptParams()->set("D", ops.decryptParams()->get("D"));

    const std::string signature = onDisk.sign("S", document)->get_content();
    // The stored PEM is carried as DER.
    EXPECT_NE(signature.find(hoardix::codec::base64Encode(key->certificateDer)), std::string::npos);
    EXPECT_EQ(onDisk.validate("V", "<root><data id=\"d\">confidential text</data>" + signature + "</root>")
                  ->get_response_code(),
              200);
    // Shows that the key name written into the stored records is the one signing asked for.
    EXPECT_EQ(crypto->keysAsked.back().first, "KEYUSI");
    EXPECT_EQ(onDisk.decrypt("D", onDisk.encrypt("E", document)->get_content())->get_content(),
              "<data id=\"d\">confidential text</data>");
}

}  // namespace
