// The module "/message/xml" on a server of 127.0.0.1 beside the log-in and
// storage modules, driven over real HTTP in a temporary profile folder with
// the scripted windows: a key made by the engine for a certificate request,
// its certificate issued by an openssl CA in "TrustedCA", signatures checked
// by openssl over xmllint's canonical SignedInfo.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "AuthApiModule.h"
#include "CertificatesStorageApiModule.h"
#include "Config.h"
#include "FixedSeed.h"
#include "GlobalContext.h"
#include "HttpClient.h"
#include "LogCapture.h"
#include "Metastorage.h"
#include "ModuleRequests.h"
#include "OpensslCommand.h"
#include "SessionSupport.h"
#include "StorageTestSupport.h"
#include "TestCrypto.h"
#include "TestEngine.h"
#include "Users/Users.h"
#include "Version.h"
#include "XmlApiModule.h"
#include "XmlTestSupport.h"
#include "hoardix/Codec.h"
#include "hoardix/Json.h"

namespace {

namespace fs = std::filesystem;
using testhttp::Reply;
using Dict = hoardix::Json::Dict;
using String = hoardix::Json::String;
using xmltest::between;
using xmltest::place;
using xmltest::quote;
using xmltest::readFile;
using xmltest::runOk;
using xmltest::writeFile;

// Protects the key that issueCertificate requests, and is sent again in the signing and decryption
// sets. It is pasted into JSON bodies unescaped, so it must hold no quote or backslash.
const std::string keyPin = "key-pin-12345";
// The tests lean on details of this text. The attributes stand as id, a, so canonical output,
// which sorts them to a, id, differs from the input. The word "confidential" is what the log is
// searched for, and "</other>" lies near the end, so finding it in the log would mean that more
// than a short excerpt was written.
const std::string document = "<root><data id=\"d\" a=\"1\">confidential text</data><other id=\"o\">x</other></root>";

std::string b64(const std::string& text) { return hoardix::codec::base64Encode(xmltest::Bytes(text.begin(), text.end())); }

Dict object(const std::string& json) { return hoardix::Json::get<Dict>(hoardix::Json::parse(json), "reply"); }

std::string member(const std::string& json, const std::string& key) { return hoardix::Json::get(object(json), key).text; }

// For replies whose whole body is one JSON string, such as "\"MINE\"", which gives MINE. A body of
// another JSON type makes the any_cast throw and so fails the test.
std::string jsonString(const std::string& json) { return std::any_cast<String>(hoardix::Json::parse(json)).text; }

// Each test gets its own profile folder, engine holder and server. Members are destroyed in
// reverse order of declaration, so the server goes before the modules whose resources it serves,
// the modules before the holder and storages they were built on, and the temporary home last. Keep
// that order when adding a member.
class XmlHttp : public ::testing::Test {
protected:
    // Builds the environment from the bottom up: process state and window script, storages, engine
    // holder, modules, running server, log-in, certificate. Each step uses the ones before it. A
    // failed ASSERT inside issueCertificate leaves only that function, but googletest then skips
    // the test body and still runs TearDown.
    void SetUp() override
    {
        authtest::setUpProcess();
        globalContext()->noGui = false;
        // The user list is a singleton shared by the whole process, so it is emptied here and
        // again in TearDown to keep one test's log-in out of the next.
        crypto::authentication::Users::instance().clear();
        // The script is the seed line followed by ten identical PIN lines, and it is written
        // before the server starts, so the answers are there for the first request.
        // PreviewSignAndCancel later writes its own script.
        std::string script = testsupport::seedLine();
        for (int i = 0; i < 10; ++i)
            script += "pin prng-password\n";
        answers(script);
        setenv("TALVEX_FAKE_WINDOWS", windows().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

        current = storagetest::folderStorage(home.path() / "common" / "current");
        trusted = storagetest::folderStorage(home.path() / "common" / "TrustedCA");
        storages = storagetest::bothStorages(current, trusted);
        // The holder receives a factory, not an engine: the argument passed at creation carries
        // the log-in data. An empty argument throws from value() and one of another type from
        // any_cast. The lambda captures this and reads home and current when it runs, so the
        // fixture must outlive the holder's use of it. Only current is handed to the engine as a
        // metastorage.
        holder = std::make_shared<EngineHolder>([this](const std::optional<std::any>& argument) {
            const auto& login = std::any_cast<const crypto::authentication::EngineArgument&>(argument.value());
            return std::make_shared<crypto::Engine>(
                home.path() / "crypto_storage" / "default", "default", crypto::Engine::Metastorages{current},
                [](const std::string&) {}, home.path() / "init_files", login.first.second, login.second,
                home.path() / "stop_signal.txt");
        });
        const auto config = std::make_shared<Config>("[Verifications]\nkey_usage_required=\n");
        auth = std::make_unique<AuthApiModule>(nullptr, holder, std::vector<std::shared_ptr<Metastorage>>{});
        storage = std::make_unique<CertificatesStorageApiModule>(storages, config, holder);
        // The log-in, storage and XML modules are given the same holder, and the last two the same
        // storages. That is how a key requested through /api/storage can later sign and decrypt
        // through /api/message/xml.
        xml = std::make_unique<XmlApiModule>(*current, holder, config, storages);
        // Port 0 lets the system choose a free port, so test processes running side by side do not
        // collide. The number is known only after start(), which is why bound_port() is read below
        // it.
        server = std::make_unique<httpserver::webserver>(httpserver::create_webserver(0));
        server->allow_ip("127.0.0.1");
        auth->registerResources(*server, "/api/authenticate");
        storage->registerResources(*server, "/api/storage");
        xml->registerResources(*server, "/api/message/xml");
        server->start();
        port = server->bound_port();
        // logIn needs the port, and issueCertificate sends its requests with the token stored
        // here, so these two calls cannot be swapped or moved above start().
        token = logIn();
        issueCertificate();
    }

    // Also runs after a SetUp that failed halfway, hence the check for a server. The server is
    // stopped before the shared state is reset, and QT_QPA_PLATFORM is set again because the
    // preview test removes it.
    void TearDown() override
    {
        if (server)
            server->stop();
        crypto::authentication::Users::instance().clear();
        globalContext()->noGui.reset();
        unsetenv("TALVEX_FAKE_WINDOWS");
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    fs::path windows() const { return home.path() / "windows"; }
    void answers(const std::string& script) const
    {
        fs::create_directories(windows());
        writeFile(windows() / "answers", script);
    }

    // Uses EXPECT with an early return because googletest's ASSERT macros work only in functions
    // returning void. On failure the token is empty, and the first ASSERT on a request in
    // issueCertificate then stops the set-up.
    std::string logIn()
    {
        const Reply reply = testhttp::send(port, "POST", "/api/authenticate/user", testhttp::ownIdentity());
        EXPECT_EQ(reply.status, 200) << reply.body;
        if (reply.status != 200)
            return "";
        const std::string text = jsonString(reply.body);
        home.mark(text);
        return text;
    }

    // Puts "/api" before the path, so callers write "/message/xml/...". With withToken false the
    // header is still sent, holding 64 letters A, so the 401 checks cover a token the server did
    // not issue, not an absent header.
    Reply send(const std::string& method, const std::string& path, const std::string& body = "",
               bool withToken = true)
    {
        return testhttp::send(port, method, "/api" + path, body,
                              {"authToken: " + (withToken ? token : std::string(64, 'A')), "Content-Type: text/json"});
    }

    // Runs in the work folder, which is why the commands name their files without a path. The
    // command's output is read back from openssl.out there for failure messages.
    bool openssl(const std::string& arguments) { return testsupport::opensslIn(work, arguments); }

    // A CA of openssl's with its revocation list in "TrustedCA"; a key of the
    // engine requested in "current" and its certificate from that CA.
    void issueCertificate()
    {
        fs::create_directories(work);
        ASSERT_TRUE(openssl("req -engine gost -x509 -newkey gost2012_256 -pkeyopt paramset:A -nodes -keyout ca.key "
                            "-out ca.pem -subj '/CN=XML CA' -days 30 -addext basicConstraints=critical,CA:TRUE "
                            "-addext keyUsage=critical,keyCertSign,cRLSign"))
            << readFile(work / "openssl.out");
        // The least that "openssl ca -gencrl" needs: a section naming the database and the CRL
        // number file, and both files present. The empty index.txt lists no certificates, so the
        // revocation list is valid but revokes nothing.
        writeFile(work / "ca.cnf", "[ca]\ndefault_ca = CA\n[CA]\ndatabase = index.txt\ncrlnumber = crlnumber\n"
                                   "default_md = md_gost12_256\ndefault_crl_days = 10\n");
        writeFile(work / "index.txt", "");
        writeFile(work / "crlnumber", "01\n");
        ASSERT_TRUE(openssl("ca -engine gost -config ca.cnf -gencrl -cert ca.pem -keyfile ca.key -out ca.crl"))
            << readFile(work / "openssl.out");
        ASSERT_EQ(send("POST", "/storage/TrustedCA/certs", "{\"value\":\"" + b64(readFile(work / "ca.pem")) + "\"}").status,
                  200);
        const Reply list = send("POST", "/storage/trustedCA/crls", "{\"value\":\"" + b64(readFile(work / "ca.crl")) + "\"}");
        ASSERT_EQ(list.status, 200) << list.body;
        // Kept so that the signing test can delete this very list and see the certificate refused
        // without it.
        crlUsi = member(list.body, "usi");

        // The engine makes the key pair and answers with the certificate request in "value" and
        // the key's identifier in "usi". The private key is never handed to openssl, which sees
        // only the request.
        const Reply created = send("POST", "/storage/current/csrs",
                                   "{\"subjectName\":\"CN=XML Signer;O=Talvex Test\",\"newPin\":\"" + keyPin +
                                       "\",\"keyUsage\":[\"digitalSignature\",\"keyEncipherment\"]}");
        ASSERT_EQ(created.status, 200) << created.body;
        usi = member(created.body, "usi");
        const xmltest::Bytes der = hoardix::Json::get(object(created.body), "value").asBytes();
        writeFile(work / "req.der", std::string(der.begin(), der.end()));
        // The option -copy_extensions copy carries the requested key usages over into the
        // certificate; without it openssl would leave the request's extensions out.
        ASSERT_TRUE(openssl("x509 -engine gost -req -inform DER -in req.der -CA ca.pem -CAkey ca.key -CAcreateserial "
                            "-copy_extensions copy -days 10 -out leaf.pem"))
            << readFile(work / "openssl.out");
        // The bare public key, in the form that "openssl dgst -verify" takes when the signing test
        // checks the engine's signature.
        ASSERT_TRUE(openssl("x509 -engine gost -in leaf.pem -pubkey -noout -out leaf.pub"));
        const Reply added = send("POST", "/storage/current/certs", "{\"value\":\"" + b64(readFile(work / "leaf.pem")) + "\"}");
        ASSERT_EQ(added.status, 200) << added.body;
        // The certificate must get the same USI as the key it belongs to. The tests rely on this
        // when they pass the one value as signer and as receiver.
        ASSERT_EQ(member(added.body, "usi"), usi);
    }

    // Stores a parameter set; its USI.
    std::string params(const std::string& path, const std::string& body)
    {
        // Only the status decides the result: anything but 200 records a failure and gives an
        // empty USI. The test goes on, and its later requests then name no set.
        const Reply reply = send("POST", "/message/xml" + path, body);
        EXPECT_EQ(reply.status, 200) << path << " " << reply.body;
        EXPECT_EQ(reply.header("content-type"), "text/json");
        return reply.status == 200 ? jsonString(reply.body) : "";
    }

    // Stores a new set on each call, with the fixture's certificate as the only signer. The
    // location is the bare id "d"; the validator's messages show the same element as "#d".
    std::string signParams(bool preview, const std::string& location = "d")
    {
        return params("/sign/detached", "{\"namespace\":\"ds\",\"pin\":\"" + keyPin + "\",\"showPreview\":" +
                                            (preview ? "true" : "false") + ",\"signers\":[\"" + usi +
                                            "\"],\"references\":[{\"location\":\"" + location + "\"}]}");
    }

    // Messages of the log that hold the text.
    std::vector<std::string> logged(const std::string& text) const
    {
        // Counts messages, not occurrences: a line holding the text twice is returned once. An
        // empty vector means the text was not logged, and comparing with one prints the offending
        // lines on failure.
        std::vector<std::string> found;
        for (const testsupport::LogLine& line : log.lines())
            if (line.message.find(text) != std::string::npos)
                found.push_back(line.message);
        return found;
    }

    sessiontest::TemporaryHome home;
    // Initialised from home, so home must stay declared above it.
    fs::path work = home.path() / "openssl";
    testsupport::LogCapture log;
    std::shared_ptr<Metastorage> current;
    std::shared_ptr<Metastorage> trusted;
    std::shared_ptr<Storages> storages;
    std::shared_ptr<EngineHolder> holder;
    std::unique_ptr<AuthApiModule> auth;
    std::unique_ptr<CertificatesStorageApiModule> storage;
    std::unique_ptr<XmlApiModule> xml;
    std::unique_ptr<httpserver::webserver> server;
    uint16_t port = 0;
    std::string token;
    std::string usi;
    std::string crlUsi;
};

// Follows parameter sets through their life: refusal without a valid token, storing with a drawn
// or a given USI, reading, rejection of malformed sets, and deletion by both forms of address.
TEST_F(XmlHttp, VersionPathsAndTokens)
{
    const Reply version = send("GET", "/message/xml/version", "", false);
    EXPECT_EQ(version.status, 200);
    EXPECT_EQ(version.body, "{\"apiVersion\":\"1.0\",\"fullVersion\":\"" + buildFullVersion() +
                                "\",\"name\":\"xml\",\"version\":\"1.0-18\"}");
    for (const char* path : {"/message/xml/sign/x", "/message/xml/sign/x/ABC", "/message/xml/encrypt",
                             "/message/xml/encrypt/ABC", "/message/xml/decrypt", "/message/xml/decrypt/ABC",
                             "/message/xml/verify/x", "/message/xml/verify/x/ABC"})
        EXPECT_EQ(send("POST", path, "{}", false).status, 401) << path;

    // Parameter sets: drawn USIs differ, a given one is replaced, sets of
    // one operation are unknown to another.
    const std::string first = signParams(false);
    const std::string second = signParams(false);
    // Both sets have the same content, so the inequality below shows that a drawn USI does not
    // depend on what is stored.
    EXPECT_EQ(first.size(), 32u);
    EXPECT_NE(first, second);
    const std::string set = "{\"namespace\":\"ds\",\"signers\":[\"" + usi + "\"],\"references\":[]}";
    EXPECT_EQ(send("POST", "/message/xml/sign/x?usi=MINE", set).body, "\"MINE\"");
    EXPECT_EQ(send("POST", "/message/xml/sign/y?usi=MINE", set).body, "\"MINE\"");
    // A set that names no signer is refused when stored.
    EXPECT_NE(send("POST", "/message/xml/sign/x", "{\"namespace\":\"ds\",\"signers\":[],\"references\":[]}")
                  .body.find("1166"),
              std::string::npos);
    // The set was stored under /sign/detached and is found under /sign/other, so the word after
    // "sign" is no part of its key. The operation is: the same USI under /encrypt gives 404.
    EXPECT_EQ(send("GET", "/message/xml/sign/other/" + first).status, 200);
    EXPECT_EQ(send("GET", "/message/xml/encrypt/" + first).status, 404);
    // The signers are empty here too, but the message has to name "namespace", so the missing
    // field is what gets reported.
    const Reply noNamespace = send("POST", "/message/xml/sign/x", "{\"signers\":[],\"references\":[]}");
    EXPECT_EQ(noNamespace.status, 500);
    EXPECT_NE(noNamespace.body.find("1166"), std::string::npos) << noNamespace.body;
    EXPECT_NE(noNamespace.body.find("namespace"), std::string::npos) << noNamespace.body;
    const Reply textFlag = send("POST", "/message/xml/sign/x?showPreview=false",
                                "{\"namespace\":\"ds\",\"signers\":[],\"references\":[]}");
    EXPECT_NE(textFlag.body.find("1166"), std::string::npos) << textFlag.body;
    // "[1]" is well-formed JSON but no object, and gets 1165. Objects with missing or unusable
    // fields get 1166.
    EXPECT_NE(send("POST", "/message/xml/encrypt", "[1]").body.find("1165"), std::string::npos);

    // DELETE on the work path, then the set is gone.
    EXPECT_EQ(send("DELETE", "/message/xml/sign/x/" + first).status, 200);
    EXPECT_EQ(send("POST", "/message/xml/sign/x/" + first, document).status, 404);
    EXPECT_EQ(send("DELETE", "/message/xml/sign/x?usi=" + second).status, 200);
    EXPECT_EQ(send("GET", "/message/xml/sign/x/" + second).status, 404);
    // A parameters path without a usi names no set: 404, whatever the operation.
    for (const char* path : {"/message/xml/sign/x", "/message/xml/sign/x?usi=", "/message/xml/encrypt",
                             "/message/xml/decrypt", "/message/xml/verify/x"}) {
        // No body is sent and the token is valid, so the 404 comes from the absent or empty usi
        // and not from the authorisation check.
        const Reply reply = send("DELETE", path);
        EXPECT_EQ(reply.status, 404) << path << " " << reply.body;
    }
    EXPECT_EQ(send("DELETE", "/message/xml/sign/x?usi=NOSUCHSET").status, 404);
}

// Signed by the engine's key over HTTP: openssl verifies the SignatureValue
// over xmllint's canonical SignedInfo with the certificate's key; the
// validator accepts it through the real verifier and refuses a change.
TEST_F(XmlHttp, SignVerifiesWithOpensslAndValidates)
{
    const std::string signing = signParams(false);
    const Reply signature = send("POST", "/message/xml/sign/detached/" + signing, document);
    ASSERT_EQ(signature.status, 200) << signature.body;
    EXPECT_EQ(signature.header("content-type"), "text/xml");
    const std::string sig = signature.body;
    // rfind with start position 0 can match only at the beginning, so a result of 0 means "starts
    // with" and npos means it does not.
    EXPECT_EQ(sig.rfind("<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo>", 0), 0u);

    // Cut out of the signature, SignedInfo loses the ds declaration it inherits from ds:Signature.
    // It is written back on the element, since otherwise the prefix is unbound and the canonical
    // bytes would differ from those that were signed.
    writeFile(work / "si.xml", "<ds:SignedInfo xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">" +
                                   between(sig, "<ds:SignedInfo>", "</ds:SignedInfo>") + "</ds:SignedInfo>");
    writeFile(work / "si.c14n", runOk("xmllint --exc-c14n " + quote((work / "si.xml").string())));
    const xmltest::Bytes value = hoardix::codec::base64Decode(between(sig, "<ds:SignatureValue>", "</ds:SignatureValue>"));
    // A 256-bit GOST signature is two 32-byte numbers, 64 bytes in all. The ASSERT keeps a cut or
    // wrapped value from reaching openssl as a confusing verification error.
    ASSERT_EQ(value.size(), 64u);
    writeFile(work / "si.sig", std::string(value.begin(), value.end()));
    EXPECT_TRUE(openssl("dgst -engine gost -md_gost12_256 -verify leaf.pub -signature si.sig si.c14n"))
        << readFile(work / "openssl.out");
    // The reference digest: GOST R 34.11-2012-256 of the canonical element.
    writeFile(work / "e.xml", "<data id=\"d\" a=\"1\">confidential text</data>");
    // Canonicalisation moves attribute a before id, so a digest over the literal text of the
    // document would not match.
    const std::string canonical = runOk("xmllint --exc-c14n " + quote((work / "e.xml").string()));
    EXPECT_EQ(between(sig, "<ds:DigestValue>", "</ds:DigestValue>"),
              hoardix::codec::base64Encode(xmltest::opensslDigest(canonical)));

    const std::string validating = params("/verify/any", "{\"signatureUri\":\"//ds:Signature\"}");
    const std::string signedDoc = place(document, sig);
    const Reply valid = send("POST", "/message/xml/verify/any/" + validating, signedDoc);
    EXPECT_EQ(valid.status, 200) << valid.body;
    EXPECT_EQ(valid.body, "");
    // The set serves again, and the type word is not read.
    EXPECT_EQ(send("POST", "/message/xml/verify/other/" + validating, signedDoc).status, 200);

    // One letter changes case and the length stays the same. SignedInfo and its signature are
    // untouched, so only the comparison of the reference digest can fail, and the error names the
    // element.
    std::string changed = signedDoc;
    changed.replace(changed.find("confidential"), 12, "Confidential");
    const Reply digest = send("POST", "/message/xml/verify/any/" + validating, changed);
    EXPECT_EQ(digest.status, 500);
    EXPECT_EQ(member(digest.body, "message"), "Application error occurred: Digest invalid for node with URI #d");

    // Posted documents never reach the log.
    EXPECT_EQ(logged("confidential"), std::vector<std::string>{});

    // A SignatureValue of another text: code 1128 with an excerpt only, and
    // no more of the document than that excerpt in the log.
    std::string forged = signedDoc;
    // The tag "<ds:SignatureValue>" is 19 characters long, so at points to the first base64
    // character. Four characters encode three bytes. They become AAAA, or BBBB if they were AAAA
    // already, so the value is certain to change while staying decodable. The digests still match,
    // which leaves the signature check to fail.
    const size_t at = forged.find("<ds:SignatureValue>") + 19;
    forged.replace(at, 4, forged.compare(at, 4, "AAAA") == 0 ? "BBBB" : "AAAA");
    const Reply invalid = send("POST", "/message/xml/verify/any/" + validating, forged);
    EXPECT_EQ(invalid.status, 500);
    EXPECT_NE(invalid.body.find("\"code\":1128"), std::string::npos) << invalid.body;
    EXPECT_EQ(invalid.body.find("SignatureValue"), std::string::npos) << invalid.body;
    EXPECT_EQ(logged("</other>"), std::vector<std::string>{});

    // Without the CA's revocation list the certificate is refused.
    ASSERT_EQ(send("DELETE", "/storage/trustedCA/crls/" + crlUsi).status, 200);
    // The same set and document got 200 above, so the deleted revocation list is the only
    // difference.
    const Reply untrusted = send("POST", "/message/xml/verify/any/" + validating, signedDoc);
    EXPECT_EQ(untrusted.status, 500);
    EXPECT_EQ(member(untrusted.body, "message"),
              "Invalid certificate : Failed certificate verification: noRevocationList");
}

// A signature composed by openssl and xmllint for a key of openssl's,
// certified by the same CA, validates here.
TEST_F(XmlHttp, IndependentCompositionValidates)
{
    ASSERT_TRUE(openssl("req -engine gost -newkey gost2012_256 -pkeyopt paramset:A -nodes -keyout peer.key "
                        "-out peer.csr -subj '/CN=Peer/O=Talvex Test'"));
    // Makes openssl put the CA's key identifier into the peer certificate, which ties it to its
    // issuer by key as well as by name.
    writeFile(work / "peer.ext", "authorityKeyIdentifier=keyid\n");
    ASSERT_TRUE(openssl("x509 -engine gost -req -in peer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 10 "
                        "-extfile peer.ext -outform DER -out peer.der"))
        << readFile(work / "openssl.out");
    // Chosen to exercise canonicalisation: attributes out of alphabetical order, an escaped
    // ampersand, and text on both sides of a child element. Two implementations that treat any of
    // these differently would get different digests.
    writeFile(work / "peer.xml", "<data id=\"peer\" z=\"1\" a=\"q&amp;\">Peer text<item n=\"1\">one</item>tail</data>\n");
    runOk("sh " + quote(xmltest::dataPath("compose_signature.sh").string()) + " " + quote((work / "peer.key").string()) +
          " " + quote((work / "peer.der").string()) + " " + quote((work / "peer.xml").string()) + " " +
          quote((work / "peer-doc.xml").string()));
    const std::string doc = readFile(work / "peer-doc.xml");
    const std::string validating = params("/verify/peer", "{\"signatureUri\":\"//ds:Signature\"}");
    const Reply valid = send("POST", "/message/xml/verify/peer/" + validating, doc);
    EXPECT_EQ(valid.status, 200) << valid.body;
    std::string changed = doc;
    // Changes one letter and keeps the length, so the document stays well-formed and the refusal
    // comes from validation, not from parsing.
    changed.replace(changed.find("Peer text"), 9, "Peer test");
    EXPECT_EQ(send("POST", "/message/xml/verify/peer/" + validating, changed).status, 500);
}

// The receiver is the fixture's own certificate, so the engine key that belongs to it can decrypt.
// One encryption set and one decryption set each serve two requests.
TEST_F(XmlHttp, EncryptThenDecryptWithTheEngineKey)
{
    const std::string encrypting =
        params("/encrypt", "{\"receiver\":\"" + usi + "\",\"reference\":{\"location\":\"d\"}}");
    const Reply first = send("POST", "/message/xml/encrypt/" + encrypting, document);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.header("content-type"), "text/xml");
    EXPECT_EQ(first.body.rfind("<EncryptedKey><EncryptionMethod Algorithm=\""
                               "urn:ietf:params:xml:ns:cpxmlsec:algorithms:transport-gost2012-256\"/>",
                               0),
              0u)
        << first.body;
    // The same document under the same set must give different encrypted data, or equal plaintexts
    // could be recognised by their ciphertext. The receiver's certificate, compared next, must
    // stay the same.
    const Reply second = send("POST", "/message/xml/encrypt/" + encrypting, document);
    EXPECT_NE(between(first.body, "<EncryptedData>", "</EncryptedData>"),
              between(second.body, "<EncryptedData>", "</EncryptedData>"));
    EXPECT_EQ(between(first.body, "<X509Certificate>", "</X509Certificate>"),
              between(second.body, "<X509Certificate>", "</X509Certificate>"));
    EXPECT_EQ(logged("Encrypted XML document with parameters with usi " + encrypting).size(), 2u);

    const std::string decrypting = params(
        "/decrypt", "{\"pin\":\"" + keyPin + "\",\"encryptedDataUri\":\"/EncryptedData/CipherData/CipherValue\"}");
    // Both ciphertexts have to open to the same element although they differ, and the second pass
    // shows that the decryption set is not used up by the first.
    for (const Reply* encrypted : {&first, &second}) {
        const Reply plain = send("POST", "/message/xml/decrypt/" + decrypting, encrypted->body);
        EXPECT_EQ(plain.status, 200) << plain.body;
        EXPECT_EQ(plain.header("content-type"), "text/xml");
        // The element in its exclusive canonical form.
        EXPECT_EQ(plain.body, "<data a=\"1\" id=\"d\">confidential text</data>");
    }
    // A wrong PIN answers the engine's PIN error.
    const std::string wrong = params(
        "/decrypt", "{\"pin\":\"wrong-pin\",\"encryptedDataUri\":\"/EncryptedData/CipherData/CipherValue\"}");
    const Reply refused = send("POST", "/message/xml/decrypt/" + wrong, first.body);
    EXPECT_EQ(refused.status, 500);
    EXPECT_NE(refused.body.find("\"code\":1033"), std::string::npos) << refused.body;

    // An unknown recipient and unknown sets: 404 without body.
    const std::string nobody = params("/encrypt", "{\"receiver\":\"NOBODY\",\"reference\":{\"location\":\"d\"}}");
    // params expected 200 for this set, so an unknown receiver is accepted when stored and found
    // missing only when a document is to be encrypted.
    const Reply missing = send("POST", "/message/xml/encrypt/" + nobody, document);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "");
    // The body is a ciphertext that decrypted correctly above, so the 404 can only be about the
    // set.
    EXPECT_EQ(send("POST", "/message/xml/decrypt/NOSUCHSET", first.body).status, 404);
    EXPECT_EQ(logged("confidential"), std::vector<std::string>{});
}

// The preview through the scripted signpreview library: "sign" signs,
// "cancel" fails before the key is opened.
TEST_F(XmlHttp, PreviewSignAndCancel)
{
    // The order of the answers follows the order of the requests below: the first preview is
    // signed, the second cancelled. Swapping either pair breaks the test.
    answers("sign\ncancel\n");
    const std::string signing = signParams(true);
    const Reply signedReply = send("POST", "/message/xml/sign/detached/" + signing, document);
    EXPECT_EQ(signedReply.status, 200) << signedReply.body;
    EXPECT_EQ(signedReply.body.rfind("<ds:Signature", 0), 0u);
    const Reply cancelled = send("POST", "/message/xml/sign/detached/" + signing, document);
    EXPECT_EQ(cancelled.status, 500);
    EXPECT_EQ(member(cancelled.body, "message"), "Error while signing Operation was cancelled by user : XML");
    // The scripted windows note their calls in this file, so the checks show that a window with
    // the expected Russian prompt was really asked and gave both answers.
    const std::string calls = readFile(windows() / "calls.log");
    EXPECT_NE(calls.find("Проверьте подписываемые данные"), std::string::npos) << calls;
    EXPECT_NE(calls.find("\"answer\":\"sign\""), std::string::npos) << calls;
    EXPECT_NE(calls.find("\"answer\":\"cancel\""), std::string::npos) << calls;

    // No display at all: the window error, not a cancel.
    unsetenv("QT_QPA_PLATFORM");
    // getenv returns a pointer into the environment that unsetenv may invalidate, so each value is
    // copied into a string before its variable is removed.
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const std::string savedWayland = wayland ? wayland : "";
    unsetenv("WAYLAND_DISPLAY");
    // The server runs in this process, so it sees the environment just stripped. The script is of
    // no use here: the failure has to come from the missing display.
    const Reply headless = send("POST", "/message/xml/sign/detached/" + signing, document);
    // Restored before the checks, because the environment outlives this test and TearDown puts
    // back only QT_QPA_PLATFORM. A variable that was absent stays absent.
    if (!saved.empty())
        setenv("DISPLAY", saved.c_str(), 1);
    if (!savedWayland.empty())
        setenv("WAYLAND_DISPLAY", savedWayland.c_str(), 1);
    EXPECT_EQ(headless.status, 500);
    EXPECT_NE(headless.body.find("\"code\":1174"), std::string::npos) << headless.body;
    EXPECT_EQ(logged("confidential"), std::vector<std::string>{});
}

}  // namespace
