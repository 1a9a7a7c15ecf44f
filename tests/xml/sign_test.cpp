// XML signing and validation: the signature checked by openssl and xmllint,
// digests recomputed independently, a signature composed by openssl and
// xmllint validated here, and tampered documents refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "TestCrypto.h"
#include "XmlTestSupport.h"
#include "exceptions/Exceptions.h"
#include "hoardix/Codec.h"
#include "xml/XmlIdentifiers.h"
#include "xml/XmlSignValidator.h"
#include "xml/XmlSigner.h"

using namespace xmltest;
using xmlsec::SignParams;
using xmlsec::ValidateSignParams;

namespace {

// Signs documents with XmlSigner, places the signature into them and runs XmlSignValidator over
// the result. The fixture wraps both: sign() returns the signature text, valid() folds a false
// answer and an exception into one result and keeps the exception's text in lastError. Canonical
// text, digests and signature values are recomputed with xmllint and openssl, so signer and
// validator can't just agree on a shared mistake. The later tests cover refusals, what the preview
// shows, and keys other than the fixture's. The recorded key requests show whether a failure came
// before the key was opened.
const std::string keyUsi = "KEYUSI";
// The prefix p is declared on root but used inside d1, so handling d1 needs a namespace from its
// ancestor. Tests search for fragments of this text and replace them, so its spelling matters to
// them.
const std::string document =
    "<root xmlns:p=\"urn:p\">\n"
    "  <data id=\"d1\" a=\"x\" p:attr=\"1\">text <p:b>inner</p:b> tail</data>\n"
    "  <other id=\"d2\">second</other>\n"
    "</root>";

// references and pin are pasted in as raw JSON. That is why the default pin carries its own
// quotes, and a caller has to pass valid JSON for both.
SignParams signParams(const std::string& references, const std::string& prefix = "ds", bool preview = false,
                      const std::string& pin = "\"1234\"")
{
    return hoardix::Json::parse<SignParams>("{\"namespace\": \"" + prefix + "\", \"signers\": [\"CERT\"], \"pin\": " +
                                            pin + ", \"showPreview\": " + (preview ? "true" : "false") +
                                            ", \"references\": " + references + "}");
}

// The path goes into a JSON string unescaped, so it must hold no double quote or backslash.
ValidateSignParams at(const std::string& path)
{
    return hoardix::Json::parse<ValidateSignParams>("{\"signatureUri\": \"" + path + "\"}");
}

class XmlSignature : public testing::Test {
protected:
    static void SetUpTestSuite() { key = new TestKey(); }
    static void TearDownTestSuite() { delete key; }

    // The check inside doesn't stop the test: after a failed signing the reason is returned in
    // place of the signature. The preview switch is handed over separately, taken from the same
    // params.
    std::string sign(const std::string& doc, const SignParams& params)
    {
        // The pair holds a text and a failure flag. The text is the signature when the flag is
        // false and the reason when it is true.
        const auto [text, failed] = signer.sign(doc, params, key->certificateDer, keyUsi, params.showPreview);
        EXPECT_FALSE(failed) << text;
        return text;
    }

    // True only when validation answers true; a refusal or an exception
    // counts as not valid.
    bool valid(const std::string& doc, const std::string& path = "//ds:Signature")
    {
        try {
            return validator.validate(doc, at(path), verifier);
        } catch (const std::exception& e) {
            // Written on an exception only. A plain false or a success leaves the text of an
            // earlier call, so lastError says something about the current call just when that call
            // threw.
            lastError = e.what();
            return false;
        }
    }

    static TestKey* key;
    std::shared_ptr<TestCrypto> crypto = std::make_shared<TestCrypto>(*key);
    std::vector<std::string> previews;
    // 1 lets signing go on and 0 cancels it. The callback reads the value at each call, so a test
    // can change it between two signings.
    int previewAnswer = 1;
    // Records title and text joined by '|' before answering, so a cancelled preview is recorded as
    // well. The lambda keeps this, and the members it uses belong to the same fixture object.
    xmlsec::XmlSigner signer{crypto, [this](const std::string& title, const std::string& text) {
                                 previews.push_back(title + "|" + text);
                                 return previewAnswer;
                             }};
    xmlsec::XmlSignValidator validator{crypto};
    TestVerifier verifier;
    std::string lastError;
};

TestKey* XmlSignature::key = nullptr;

TEST_F(XmlSignature, ShapeAndIdentifiers)
{
    const std::string sig = sign(document, signParams("[{\"location\": \"d1\"}, {\"location\": \"d2\"}]"));
    // Compared character by character, which fixes the order of elements and attributes, the
    // absence of blanks and the algorithm names, not just the presence of each part.
    const std::string head =
        "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo>"
        "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
        "<ds:SignatureMethod Algorithm=\"urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34102012-gostr34112012-256\"/>"
        "<ds:Reference URI=\"#d1\"><ds:Transforms>"
        "<ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
        "<ds:Transform Algorithm=\"urn://smev-gov-ru/xmldsig/transform\"/></ds:Transforms>"
        "<ds:DigestMethod Algorithm=\"urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-256\"/>"
        "<ds:DigestValue>";
    EXPECT_EQ(sig.substr(0, head.size()), head);
    EXPECT_NE(sig.find("<ds:Reference URI=\"#d2\">"), std::string::npos);
    // The references stand in the order in which the parameters list them.
    EXPECT_LT(sig.find("#d1"), sig.find("#d2"));
    EXPECT_EQ(between(sig, "<ds:X509Certificate>", "</ds:X509Certificate>"),
              hoardix::codec::base64Encode(key->certificateDer));
    // Also rules out base64 broken into lines, as the certificate and the values are part of this
    // text.
    EXPECT_EQ(sig.find('\n'), std::string::npos);
    // One key request serves both references. ASSERT is needed here because the next checks index
    // the first entry.
    ASSERT_EQ(crypto->keysAsked.size(), 1u);
    EXPECT_EQ(crypto->keysAsked[0].first, keyUsi);
    EXPECT_EQ(crypto->keysAsked[0].second, std::optional<std::string>("1234"));
    // Same document, same parameters: same digests.
    const std::string again = sign(document, signParams("[{\"location\": \"d1\"}, {\"location\": \"d2\"}]"));
    // The comparison stops at SignedInfo on purpose: GOST R 34.10 uses a random number for each
    // signature, so SignatureValue need not repeat.
    EXPECT_EQ(between(again, "<ds:SignedInfo>", "</ds:SignedInfo>"), between(sig, "<ds:SignedInfo>", "</ds:SignedInfo>"));
}

// The signed bytes are xmllint's exclusive canonical form of SignedInfo,
// and openssl verifies the SignatureValue over them with the certificate's key.
TEST_F(XmlSignature, SignatureValueVerifiesWithOpenssl)
{
    const std::string sig = sign(document, signParams("[{\"location\": \"d1\"}]"));
    TemporaryFolder f;
    // In the signature the prefix ds is declared on the outer Signature element. Cut out on its
    // own, SignedInfo has to declare it again or xmllint would meet an unbound prefix.
    writeFile(f / "si.xml", "<ds:SignedInfo xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">" +
                                between(sig, "<ds:SignedInfo>", "</ds:SignedInfo>") + "</ds:SignedInfo>");
    const std::string canonical = runOk("xmllint --exc-c14n " + quote((f / "si.xml").string()));
    ASSERT_EQ(crypto->signedTexts.size(), 1u);
    EXPECT_EQ(crypto->signedTexts[0], canonical);
    const std::string publicPem = runOk("openssl x509 -engine gost -in " + quote((key->folder / "cert.pem").string()) +
                                        " -pubkey -noout 2>/dev/null");
    const xmlsec::Bytes value =
        hoardix::codec::base64Decode(between(sig, "<ds:SignatureValue>", "</ds:SignatureValue>"));
    // A signature with a 256-bit key is two numbers of 32 bytes each.
    EXPECT_EQ(value.size(), 64u);
    EXPECT_TRUE(opensslVerify(canonical, value, publicPem));
    // The counter-check: one added blank has to fail, which shows that the helper can answer false
    // and that the check above means something.
    EXPECT_FALSE(opensslVerify(canonical + " ", value, publicPem));
}

// DigestValue = base64(GOST R 34.11-2012-256 by openssl) of the transformed
// element: for an element without namespaces that is xmllint's canonical
// text; for one with namespaces the published transform's text, written out.
TEST_F(XmlSignature, DigestValueRecomputedIndependently)
{
    {
        // Chosen to need canonical work: the attributes are out of order and have to come out as
        // a, b, id, and the empty <c/> becomes a start and an end tag.
        const std::string element = "<data id=\"d1\" b=\"2\" a=\"x&lt;\">text <b>inner &amp; more</b> tail<c/></data>";
        const std::string sig = sign("<root>\n " + element + "\n</root>", signParams("[{\"location\": \"d1\"}]"));
        TemporaryFolder f;
        writeFile(f / "e.xml", element);
        const std::string canonical = runOk("xmllint --exc-c14n " + quote((f / "e.xml").string()));
        EXPECT_EQ(between(sig, "<ds:DigestValue>", "</ds:DigestValue>"),
                  hoardix::codec::base64Encode(opensslDigest(canonical)));
    }
    {
        // u is declared and never used, the attributes mix names with and without a namespace, and
        // there is blank text as well as text that merely contains blanks.
        const std::string doc =
            "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\" xmlns:u=\"urn:u\">\n  <p:e id=\"x\" p:a=\"1\" b=\"2\">\n"
            "    t\n    <c>u</c>\n  </p:e>\n</r>";
        // Prefixes are renumbered as namespaces appear, so p becomes ns1 and the default namespace
        // ns2, and the unused u vanishes. Attributes without a namespace come first, b then id,
        // followed by ns1:a. The text around "t" keeps its blanks, while the blank-only text after
        // </c> is gone.
        const std::string transformed =
            "<ns1:e xmlns:ns1=\"urn:p\" b=\"2\" id=\"x\" ns1:a=\"1\">\n    t\n    "
            "<ns2:c xmlns:ns2=\"urn:d\">u</ns2:c></ns1:e>";
        const std::string sig = sign(doc, signParams("[{\"location\": \"x\"}]"));
        EXPECT_EQ(between(sig, "<ds:DigestValue>", "</ds:DigestValue>"),
                  hoardix::codec::base64Encode(opensslDigest(transformed)));
    }
    // Documents in the 8-bit Cyrillic encodings are digested over their
    // text, not their bytes.
    for (const char* encoding : {"windows-1251", "KOI8-R"}) {
        SCOPED_TRACE(encoding);
        const std::string element = "<data id=\"d1\" a=\"Привет\">Съешь же ещё этих булок</data>";
        // The whole document is converted, declaration included, so the name it declares agrees
        // with its bytes.
        const std::string doc = encoded("<?xml version=\"1.0\" encoding=\"" + std::string(encoding) +
                                            "\"?>\n<root>\n " + element + "\n</root>",
                                        encoding);
        const std::string sig = sign(doc, signParams("[{\"location\": \"d1\"}]"));
        TemporaryFolder f;
        // Written without a declaration and in UTF-8, which is what an XML parser assumes then.
        // The characters are those of the document above, though the bytes differ.
        writeFile(f / "e.xml", element);
        const std::string canonical = runOk("xmllint --exc-c14n " + quote((f / "e.xml").string()));
        EXPECT_EQ(between(sig, "<ds:DigestValue>", "</ds:DigestValue>"),
                  hoardix::codec::base64Encode(opensslDigest(canonical)));
    }
}

TEST_F(XmlSignature, OwnSignatureValidatesAndEveryChangeFails)
{
    const std::string sig = sign(document, signParams("[{\"location\": \"d1\"}]"));
    const std::string signedDoc = place(document, sig);
    // An ASSERT, because if the untouched document didn't validate, each failure expected below
    // would prove nothing.
    ASSERT_TRUE(valid(signedDoc)) << lastError;
    ASSERT_EQ(verifier.checked.size(), 1u);
    // The certificate handed to the verifier is the one carried in the signature, byte for byte.
    EXPECT_EQ(verifier.checked[0], key->certificateDer);
    EXPECT_EQ(crypto->lastCurveOid, "1.2.643.2.2.35.1");

    // Each pair is a fragment and its replacement, applied to the first place where the fragment
    // occurs. The signature covers d1, and the list reaches beyond it to the namespace declared on
    // root, the second element's id and the signature's own SignedInfo.
    const std::pair<std::string, std::string> changes[] = {
        {"text <p:b>", "texT <p:b>"},                  // a character of text
        {"text <p:b>", "text  <p:b>"},                 // whitespace inside text
        {"> tail<", "> tall<"},                        // text after the first child
        {"<p:b>inner", "<p:b>inner<x/>"},              // a new element
        {"a=\"x\"", "a=\"y\""},                        // attribute value
        {"a=\"x\"", "a=\"x\" c=\"1\""},                // a new attribute
        {"p:attr=\"1\"", "p:attr=\"2\""},              // prefixed attribute
        {" p:attr=\"1\"", ""},                         // prefixed attribute removed
        {"a=\"x\"", "a=\"x\" p:new=\"1\""},            // prefixed attribute added
        {"xmlns:p=\"urn:p\"", "xmlns:p=\"urn:q\""},    // namespace of the element's names
        {"<p:b>inner</p:b>", "<![CDATA[<p:b>inner</p:b>]]>"},  // markup as text
        {"<p:b>inner</p:b>", "&lt;p:b&gt;inner&lt;/p:b&gt;"},  // escaped markup
        {"<other id=\"d2\">", "<other id=\"d1\">"},    // a second element with the id
        {"URI=\"#d1\"", "URI=\"#d2\""},                // the reference
        {"smev-gov-ru/xmldsig/transform", "smev-gov-ru/xmldsig/transform2"},  // an algorithm
    };
    for (const auto& [from, to] : changes) {
        SCOPED_TRACE(from + " -> " + to);
        // This variable hides the helper at() until the end of the loop body; the calls after the
        // loop reach the helper again.
        const size_t at = signedDoc.find(from);
        // Stops when a fragment no longer occurs in the document. Otherwise replace() would throw
        // std::out_of_range on npos, which says far less about the cause.
        ASSERT_NE(at, std::string::npos);
        // Starts from the intact document each time, so the changes don't pile up and each has to
        // be noticed alone.
        std::string changed = signedDoc;
        changed.replace(at, from.size(), to);
        EXPECT_FALSE(valid(changed));
    }
    // The signature value itself: a changed byte answers false.
    const std::string value = between(signedDoc, "<ds:SignatureValue>", "</ds:SignatureValue>");
    xmlsec::Bytes bytes = hoardix::codec::base64Decode(value);
    // Flips the lowest bit of one byte, so 0x41 would become 0x40. The length stays at 64 bytes,
    // and the value is wrong but well-formed.
    bytes[10] ^= 1;
    std::string changed = signedDoc;
    changed.replace(changed.find(value), value.size(), hoardix::codec::base64Encode(bytes));
    // Calls the validator directly because valid() would turn an exception into false too. Here
    // the answer itself has to be false, and an exception would fail the test.
    EXPECT_FALSE(validator.validate(changed, at("//ds:Signature"), verifier));
    // The value is checked before any digest is computed: a forged value
    // over a changed element answers false, not a digest mismatch.
    changed.replace(changed.find("> tail<"), 7, "> tall<");
    EXPECT_FALSE(validator.validate(changed, at("//ds:Signature"), verifier));
}

// Whitespace-only text between elements is not part of the digest (the
// SMEV transform drops it), so a re-indented document still validates.
TEST_F(XmlSignature, ReindentedDocumentStillValidates)
{
    const std::string doc = "<root><data id=\"e\"><x>1</x><y>2</y></data></root>";
    std::string signedDoc = place(doc, sign(doc, signParams("[{\"location\": \"e\"}]")));
    // Inserts a line break and four blanks between </x> and <y>, where the signed text had
    // nothing. No text that holds other characters is touched.
    signedDoc.replace(signedDoc.find("<y>"), 3, "\n    <y>");
    EXPECT_TRUE(valid(signedDoc)) << lastError;
}

TEST_F(XmlSignature, IndependentCompositionValidates)
{
    TemporaryFolder f;
    // An escaped character, attributes out of order and text on both sides of a child make the two
    // implementations agree on more than plain text.
    writeFile(f / "e.xml", "<data id=\"peer\" z=\"1\" a=\"q&amp;\">Peer text<item n=\"1\">one</item>tail</data>\n");
    runOk("sh " + quote(dataPath("compose_signature.sh").string()) + " " + quote(key->keyPem) + " " +
          quote((key->folder / "cert.der").string()) + " " + quote((f / "e.xml").string()) + " " +
          quote((f / "doc.xml").string()));
    const std::string doc = readFile(f / "doc.xml");
    EXPECT_TRUE(valid(doc)) << lastError;
    std::string changed = doc;
    // The new text has the same length and differs in one letter, so the digest is all that can
    // tell the two documents apart.
    changed.replace(changed.find("Peer text"), 9, "Peer test");
    EXPECT_FALSE(valid(changed));
}

TEST_F(XmlSignature, UnprefixedSignature)
{
    // An empty prefix puts the signature into a default namespace. The path to find it then has no
    // prefix either.
    const std::string sig = sign(document, signParams("[{\"location\": \"d2\"}]", ""));
    EXPECT_EQ(sig.rfind("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>", 0), 0u);
    EXPECT_TRUE(valid(place(document, sig), "//Signature")) << lastError;
}

TEST_F(XmlSignature, ValidationRefusals)
{
    const std::string doc = place(document, sign(document, signParams("[{\"location\": \"d1\"}]")));
    // An answer that is set counts as a refusal, and its text has to turn up in the exception. It
    // is reset afterwards, since the cases below have to get past the certificate check.
    verifier.answer = "chainInvalid:noRoot";
    try {
        validator.validate(doc, at("//ds:Signature"), verifier);
        FAIL();
    } catch (const exceptions::Base& e) {
        EXPECT_EQ(e.code(), 1131);
        EXPECT_NE(std::string(e.what()).find("Failed certificate verification: chainInvalid:noRoot"), std::string::npos);
    }
    verifier.answer.reset();

    const std::string value = between(doc, "<ds:SignatureValue>", "</ds:SignatureValue>");
    std::string wrapped = doc;
    // Breaks the value after 20 of its 88 characters and adds blanks, which base64 decoding has to
    // skip.
    wrapped.replace(wrapped.find(value), value.size(), value.substr(0, 20) + "\n  " + value.substr(20));
    EXPECT_TRUE(valid(wrapped)) << "base64Binary may hold line breaks: " << lastError;

    EXPECT_FALSE(valid(doc, "//ds:Nothing"));
    EXPECT_NE(lastError.find("Not found signature node"), std::string::npos);
    std::string missing = doc;
    // XML names are case-sensitive, so Id no longer counts as the id that the reference looks for.
    missing.replace(missing.find("id=\"d1\""), 7, "Id=\"d1\"");
    EXPECT_FALSE(valid(missing));
    EXPECT_EQ(lastError, "Not found referenced node with URI #d1");
    std::string twice = doc;
    twice.replace(twice.find("<other id=\"d2\">"), 15, "<other id=\"d1\">");
    EXPECT_FALSE(valid(twice));
    EXPECT_EQ(lastError, "More than one node with URI #d1");
    std::string tampered = doc;
    // The first "tail" in the document is the one inside d1. SignedInfo is unchanged, so the
    // signature value still verifies and the digest is what fails.
    tampered.replace(tampered.find("tail"), 4, "tall");
    EXPECT_FALSE(valid(tampered));
    EXPECT_EQ(lastError, "Digest invalid for node with URI #d1");
    EXPECT_FALSE(valid("<a><b></a>"));
    EXPECT_EQ(lastError.rfind("invalid xml: ", 0), 0u);
    // A reference id that would break out of an XPath expression is only
    // compared as text.
    std::string quoteId = doc;
    // The URI belongs to SignedInfo, so this edit also breaks the signature value. The expected
    // message shows that referenced nodes are looked up before the value is checked.
    quoteId.replace(quoteId.find("URI=\"#d1\""), 9, "URI=\"#d1' or @id='d2\"");
    EXPECT_FALSE(valid(quoteId));
    EXPECT_EQ(lastError, "Not found referenced node with URI #d1' or @id='d2");
}

TEST_F(XmlSignature, SigningFailures)
{
    // Returns the reason alone, so that each case fits on one line. The params are built by the
    // caller, with the preview off.
    const auto fails = [&](const std::string& doc, const SignParams& params) {
        const auto [text, failed] = signer.sign(doc, params, key->certificateDer, keyUsi, params.showPreview);
        EXPECT_TRUE(failed);
        return text;
    };
    EXPECT_EQ(fails("<a><b></a>", signParams("[{\"location\": \"d1\"}]")).rfind("invalid xml: ", 0), 0u);
    EXPECT_EQ(fails("<a Id=\"d1\"/>", signParams("[{\"location\": \"d1\"}]")), "no node with id=\"d1\"");
    EXPECT_EQ(fails("<a><b id=\"d1\"/><c id=\"d1\"/></a>", signParams("[{\"location\": \"d1\"}]")),
              "more than one node with id=\"d1\"");
    // xml:id counts as an id too, so it clashes with a plain id of the same value.
    EXPECT_EQ(fails("<a><b id=\"d1\"/><c xml:id=\"d1\"/></a>", signParams("[{\"location\": \"d1\"}]")),
              "more than one node with id=\"d1\"");
    // The enclosing Signature is recognized by its namespace: it uses the prefix s here, not the
    // ds of the params.
    EXPECT_EQ(fails("<a><s:Signature xmlns:s=\"http://www.w3.org/2000/09/xmldsig#\"><s:Object><b id=\"d1\"/>"
                    "</s:Object></s:Signature></a>",
                    signParams("[{\"location\": \"d1\"}]")),
              "node with id=\"d1\" lies inside a Signature element");
    EXPECT_EQ(fails(document, signParams("[]")), "no references to sign");
    // A prefix must not contain a colon itself, as "a:b:Signature" would be no valid XML name.
    EXPECT_EQ(fails(document, signParams("[{\"location\": \"d1\"}]", "a:b")), "invalid namespace prefix \"a:b\"");
    // Covers all the cases above: parameters and document are checked in full before a key is
    // asked for.
    EXPECT_TRUE(crypto->keysAsked.empty());
}

TEST_F(XmlSignature, PreviewSignAndCancel)
{
    // The line break between the tags is not shown as it was posted. The preview makes its own
    // lines and indents the child by one tab.
    const std::string withId = "<a id=\"x\">\r\n<b>t</b></a>";
    EXPECT_FALSE(signer.sign(withId, signParams("[{\"location\": \"x\"}]", "ds", true), key->certificateDer, keyUsi, true).second);
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0], "Проверьте подписываемые данные|Подписывается элемент <a> с id=\"x\":\r\n"
                           "<a id=\"x\">\r\n\t<b>t</b>\r\n</a>\r\n");
    previewAnswer = 0;
    // Drops the request left by the first signing, so that the final check speaks for the
    // cancelled call alone.
    crypto->keysAsked.clear();
    const auto [text, failed] =
        signer.sign(withId, signParams("[{\"location\": \"x\"}]", "ds", true), key->certificateDer, keyUsi, true);
    EXPECT_TRUE(failed);
    EXPECT_EQ(text, "Operation was cancelled by user");
    EXPECT_TRUE(crypto->keysAsked.empty());
}

// Line breaks inside element text reach the preview as line breaks; those
// between tags still give way to one element per line.
TEST_F(XmlSignature, PreviewKeepsTheLinesOfTheText)
{
    // posted is the document and shown is the part of the preview below the heading line. The
    // second and third case use \r\n and a lone \r: XML reads both as a line break, and the
    // preview writes each as \r\n.
    const struct {
        std::string posted, shown;
    } cases[] = {
        {"<a id=\"x\"><p>Счёт от 15.12.2026\nПлательщик: Иванов</p></a>",
         "<a id=\"x\">\r\n\t<p>Счёт от 15.12.2026\r\nПлательщик: Иванов</p>\r\n</a>\r\n"},
        {"<a id=\"x\">\r\n<p>один\r\nдва\r\n\r\nтри</p>\r\n</a>",
         "<a id=\"x\">\r\n\t<p>один\r\nдва\r\n\r\nтри</p>\r\n</a>\r\n"},
        {"<a id=\"x\"><p>\n  строка\r</p><b>t</b></a>",
         "<a id=\"x\">\r\n\t<p>\r\n  строка\r\n</p>\r\n\t<b>t</b>\r\n</a>\r\n"},
    };
    for (const auto& c : cases) {
        // Without this the size check would fail from the second case on, and previews[0] would
        // still be the first one.
        previews.clear();
        EXPECT_FALSE(signer.sign(c.posted, signParams("[{\"location\": \"x\"}]", "ds", true), key->certificateDer, keyUsi, true).second);
        ASSERT_EQ(previews.size(), 1u);
        EXPECT_EQ(previews[0], "Проверьте подписываемые данные|Подписывается элемент <a> с id=\"x\":\r\n" + c.shown)
            << c.posted;
    }
}

// The preview shows what the signature covers: the referenced elements, each
// under a line that names it, and nothing of the rest of the document.
TEST_F(XmlSignature, PreviewShowsOnlyTheSignedElements)
{
    // Each part that isn't referenced has wording of its own, so the search at the end of the loop
    // can tell which one got into the preview.
    const std::string posted =
        "<envelope><header><secret>не подписывается</secret></header>"
        "<body><order id=\"o1\"><sum>100</sum></order><note>вне подписи</note>"
        "<payer id=\"p1\">Иванов</payer></body></envelope>";
    // The second case names p1 before o1, the reverse of their order in the document. The preview
    // follows the references and puts an empty line between two elements.
    const struct {
        std::string references, shown;
    } cases[] = {
        {"[{\"location\": \"o1\"}]",
         "Подписывается элемент <order> с id=\"o1\":\r\n<order id=\"o1\">\r\n\t<sum>100</sum>\r\n</order>\r\n"},
        {"[{\"location\": \"p1\"}, {\"location\": \"o1\"}]",
         "Подписывается элемент <payer> с id=\"p1\":\r\n<payer id=\"p1\">Иванов</payer>\r\n\r\n"
         "Подписывается элемент <order> с id=\"o1\":\r\n<order id=\"o1\">\r\n\t<sum>100</sum>\r\n</order>\r\n"},
    };
    for (const auto& c : cases) {
        previews.clear();
        EXPECT_FALSE(signer.sign(posted, signParams(c.references, "ds", true), key->certificateDer, keyUsi, true).second);
        ASSERT_EQ(previews.size(), 1u);
        EXPECT_EQ(previews[0], "Проверьте подписываемые данные|" + c.shown) << c.references;
        for (const char* unsigned_ : {"envelope", "header", "не подписывается", "вне подписи"})
            EXPECT_EQ(previews[0].find(unsigned_), std::string::npos) << unsigned_;
    }
}

// The curve comes from the signature's certificate.
TEST(XmlSignatureCurve, Tc26ParamSetA)
{
    // Needs a key with different parameters, so it brings its own TestKey and signer and doesn't
    // use the fixture's shared ones.
    TestKey tc26("TCA");
    auto crypto = std::make_shared<TestCrypto>(tc26);
    const xmlsec::XmlSigner signer(crypto);
    const auto [sig, failed] = signer.sign(document, signParams("[{\"location\": \"d1\"}]"), tc26.certificateDer, keyUsi, false);
    ASSERT_FALSE(failed) << sig;
    TestVerifier verifier;
    EXPECT_TRUE(xmlsec::XmlSignValidator(crypto).validate(place(document, sig), at("//ds:Signature"), verifier));
    // Differs from the OID that the fixture's key gives, so a fixed curve would fail one of the
    // two tests.
    EXPECT_EQ(crypto->lastCurveOid, "1.2.643.7.1.2.1.1.1");
}

// XML signatures name the 256-bit algorithms, so a signer's certificate with
// a 512-bit key is refused before its key is opened; nothing is signed that
// the validator would then refuse.
TEST(XmlSignatureCurve, WideKeyRefusedBeforeSigning)
{
    // The second argument selects the 512-bit algorithm; everything else in the call would be
    // accepted with a 256-bit key.
    TestKey wide("A", "gost2012_512");
    auto crypto = std::make_shared<TestCrypto>(wide);
    const xmlsec::XmlSigner signer(crypto);
    const auto [text, failed] =
        signer.sign(document, signParams("[{\"location\": \"d1\"}]"), wide.certificateDer, keyUsi, false);
    EXPECT_TRUE(failed);
    EXPECT_EQ(text, "the signer's certificate holds no 256-bit GOST R 34.10-2012 key: XML signatures are made "
                    "with 256-bit keys only");
    EXPECT_TRUE(crypto->keysAsked.empty());
    EXPECT_TRUE(crypto->signedTexts.empty());
}

TEST(XmlPreview, IndentNeverBelowZero)
{
    // </c> closes an element that was never opened. The depth has to stay at 0 there, or the <d>
    // after it would start from a negative indent. The last line gains the line break that the
    // input lacks.
    std::istringstream mixed("<a>x<b>y</b>\n</a>\n</c>\n<d>\n</d>");
    EXPECT_EQ(xmlsec::indentXml(mixed, '\t'), "<a>x<b>y</b>\n</a>\n</c>\n<d>\n</d>\n");
    // With everything on one line, previewText has to split it before indentXml can indent. A line
    // such as <c>t</c> opens and closes at once, so the line after it is no deeper.
    std::istringstream raw("<?xml version=\"1.0\"?><a><b/><c>t</c></a>");
    std::stringstream lines = xmlsec::previewText(raw);
    EXPECT_EQ(xmlsec::indentXml(lines, ' '), "<?xml version=\"1.0\"?>\n <a>\n  <b/>\n  <c>t</c>\n </a>\n");
}

// With no display at all the preview is a window error, not a cancel.
TEST(XmlPreview, NoDisplayIsWindowError)
{
    const char* names[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
    // Holds copies as std::string, since the pointer from getenv may no longer be valid once the
    // variable is unset.
    std::vector<std::pair<const char*, std::string>> saved;
    for (const char* n : names)
        if (const char* v = std::getenv(n)) {
            saved.emplace_back(n, v);
            unsetenv(n);
        }
    try {
        xmlsec::showSignPreview("t", "x");
        // FAIL would return from the test at once and skip the loop that restores the environment
        // for the tests that follow.
        ADD_FAILURE();
    } catch (const exceptions::Base& e) {
        EXPECT_EQ(e.code(), 1174);
    }
    // Names that had no value before were never saved, so they stay unset.
    for (const auto& [n, v] : saved)
        setenv(n, v.c_str(), 1);
}

}  // namespace
