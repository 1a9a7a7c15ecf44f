// `Talvex start` serves the XML module under "/api/message/xml": its version,
// its paths behind the token check, and the two steps of signing for a
// client that logged in.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ClaimedPort.h"
#include "FixedSeed.h"
#include "HttpClient.h"
#include "ModuleRequests.h"
#include "OpensslCommand.h"
#include "Program.h"
#include "SessionSupport.h"
#include "TemporaryHome.h"
#include "hoardix/Codec.h"
#include "hoardix/Json.h"

namespace {

using namespace std::chrono_literals;
using testhttp::Reply;
using String = hoardix::Json::String;

// Both Security headers in the prefix rows of WrappedSignaturesAreRefused use this one constant,
// so those two headers differ in prefix alone and a refusal can't come from differing namespace
// text.
const char* const wsseNamespace =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";

// googletest builds a new fixture object for each test, so each one begins with its own home, its
// own port and an empty token. The helpers depend on order: the service must be up before logIn(),
// and trustedSigner() and signature() send requests that need the token logIn() stores.
class XmlService : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The claimed port goes into the configuration here and into every later send(), so the
        // two have to stay the same value. A failed assertion leaves SetUp and googletest then
        // skips the test body.
        port = testsupport::claimPort();
        ASSERT_EQ(testservice::run({"create-config", "--port=" + std::to_string(port)}).status, 0);
        const std::filesystem::path common = home.common / "Talvex";
        // The list holds one line, the program's path and its digest, computed from the binary on
        // each run so that a rebuilt program still matches.
        testservice::writeFile(common / "integrity_list.txt",
                               std::string(TALVEX_PROGRAM) + ": " + testservice::gostDigest(TALVEX_PROGRAM) + "\n");
        // The digest is taken over the list file as it lies on disk, so this step must follow the
        // one above. Any later change to the list needs this file written again.
        testservice::writeFile(common / "integrity_list.txt.digest",
                               testservice::gostDigestBytes(common / "integrity_list.txt"));
        const std::filesystem::path windows = home.root / "windows";
        std::filesystem::create_directories(windows);
        // The script is one seed line followed by ten identical pin lines, and it must be complete
        // before the variable below points the service at its folder.
        std::string script = testsupport::seedLine();
        for (int i = 0; i < 10; ++i)
            script += "pin prng-password\n";
        testservice::writeFile(windows / "answers", script);
        // Set here, before a test body starts the service, because a process takes its environment
        // at its start. A change made afterwards would not reach a running service.
        setenv("TALVEX_FAKE_WINDOWS", windows.c_str(), 1);
    }

    // The variable belongs to the whole test process, not to the fixture, so without this it would
    // carry this test's folder into whatever runs next.
    void TearDown() override { unsetenv("TALVEX_FAKE_WINDOWS"); }

    // Waits until the service answers by asking for the XML version every 50 ms, for at most 30
    // seconds. It gives up early when the process has ended, so a failed start is reported at once
    // instead of after the full wait. A reply other than 200 counts as not ready yet.
    bool serving(testservice::Child& child)
    {
        // The steady clock keeps the limit independent of changes to the system time.
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end && child.running()) {
            if (send("GET", "/message/xml/version").status == 200)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Sends a request to the service, putting "/api" before the path: "/version" goes out as
    // "/api/version". Paths given to the other helpers therefore leave that part out.
    Reply send(const std::string& method, const std::string& path, const std::string& body = "")
    {
        // Before logIn() the token is empty and no header is added, neither authToken nor
        // Content-Type. The 401 check in MountedBehindTheTokenCheck rests on this, and after
        // logIn() there is no way to send an anonymous request through this helper.
        const std::vector<std::string> headers =
            token.empty() ? std::vector<std::string>{} : std::vector<std::string>{"authToken: " + token, "Content-Type: text/json"};
        return testhttp::send(port, method, "/api" + path, body, headers);
    }

    // Logs in as this process and writes the token's marker file.
    void logIn()
    {
        const Reply reply = send("POST", "/authenticate/user", testhttp::ownIdentity());
        // A failed ASSERT returns from logIn() only, not from the test that called it. Callers
        // therefore check HasFatalFailure() right after the call, or they would go on without a
        // token.
        ASSERT_EQ(reply.status, 200) << reply.body;
        token = std::any_cast<String>(hoardix::Json::parse(reply.body)).text;
        // The marker is made from the token just received, so it can only be written after the
        // reply has been parsed.
        sessiontest::markToken(home.home / ".Talvex", token);
    }

    // A key of the service's engine with its certificate in "current",
    // issued by an openssl CA of "TrustedCA" that has a CRL; its USI, or ""
    // after a failure.
    std::string trustedSigner()
    {
        // The files made here stay in home.work under fixed names. WideKeySignerIsRefused uses
        // ca.pem and ca.key again to certify a second key, so renaming them breaks that test.
        if (!openssl("req -engine gost -x509 -newkey gost2012_256 -pkeyopt paramset:A -nodes -keyout ca.key "
                     "-out ca.pem -subj '/CN=XML CA' -days 30 -addext basicConstraints=critical,CA:TRUE "
                     "-addext keyUsage=critical,keyCertSign,cRLSign"))
            return "";
        // `openssl ca` needs a database and a CRL number file before it can write a CRL. The empty
        // index.txt lists no revoked certificate, so the CRL that comes out is an empty one with
        // the number 01.
        testservice::writeFile(home.work / "ca.cnf", "[ca]\ndefault_ca = CA\n[CA]\ndatabase = index.txt\n"
                                                     "crlnumber = crlnumber\ndefault_md = md_gost12_256\n"
                                                     "default_crl_days = 10\n");
        testservice::writeFile(home.work / "index.txt", "");
        testservice::writeFile(home.work / "crlnumber", "01\n");
        // The || operands run from left to right and stop at the first failure: the CRL is made
        // first, then the CA certificate is stored, then the CRL that this CA signed.
        if (!openssl("ca -engine gost -config ca.cnf -gencrl -cert ca.pem -keyfile ca.key -out ca.crl") ||
            send("POST", "/storage/TrustedCA/certs", value("ca.pem")).status != 200 ||
            send("POST", "/storage/trustedCA/crls", value("ca.crl")).status != 200)
            return "";
        // The service makes the key itself and answers with a certificate request for it, so the
        // private key is not among the test's files. The PIN set here is the one signature() sends
        // later, and the two must agree.
        const Reply request = send("POST", "/storage/current/csrs",
                                   "{\"subjectName\":\"CN=Service signer\",\"newPin\":\"service-pin-1\"}");
        if (request.status != 200)
            return "";
        const std::string keyUsi = member(request.body, "usi");
        // The request arrives as base64 of DER and is written as raw bytes, which is why openssl
        // is told `-inform DER` below.
        const std::vector<uint8_t> der = hoardix::codec::base64Decode(member(request.body, "value"));
        testservice::writeFile(home.work / "req.der", std::string(der.begin(), der.end()));
        testservice::writeFile(home.work / "leaf.ext", "authorityKeyIdentifier=keyid\n");
        if (!openssl("x509 -engine gost -req -inform DER -in req.der -CA ca.pem -CAkey ca.key -CAcreateserial "
                     "-days 10 -extfile leaf.ext -out leaf.pem") ||
            send("POST", "/storage/current/certs", value("leaf.pem")).status != 200)
            return "";
        // This is the USI from the key request, not one from storing the certificate. The tests
        // name it as the signer, so they rely on the stored certificate being found under its
        // key's USI.
        return keyUsi;
    }

    // The USI that storing a parameter set answers.
    std::string stored(const std::string& path, const std::string& json)
    {
        const Reply reply = send("POST", path, json);
        // EXPECT is used because ASSERT cannot be used in a function that returns a value. After a
        // failure the test goes on with an empty USI, so look at the first failure reported rather
        // than those that follow.
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.status == 200 ? std::any_cast<String>(hoardix::Json::parse(reply.body)).text : "";
    }

    // The service's signature of the document by the key, over the
    // references ("a","b" as a JSON list's inside), with the prefix.
    std::string signature(const std::string& keyUsi, const std::string& document, const std::string& references,
                          const std::string& prefix = "ds")
    {
        // Signing takes two requests: the first stores the parameters and answers a USI, the
        // second posts the document to that USI. An empty prefix is passed on as an empty
        // "namespace" and yields a signature whose elements have no prefix.
        const std::string set = stored("/message/xml/sign/x",
                                       "{\"namespace\":\"" + prefix + "\",\"pin\":\"service-pin-1\","
                                       "\"showPreview\":false,\"signers\":[\"" + keyUsi + "\"],\"references\":[" +
                                           references + "]}");
        const Reply reply = send("POST", "/message/xml/sign/x/" + set, document);
        EXPECT_EQ(reply.status, 200) << reply.body;
        // The body is returned whatever the status was, so after a failure it holds the error text
        // and not a signature. The callers paste it into documents without looking at it.
        return reply.body;
    }

    // openssl runs in home.work, which is why the commands name their files without a path and
    // find what the helpers wrote there.
    bool openssl(const std::string& arguments) const { return testsupport::opensslIn(home.work, arguments); }

    // Wraps a file of home.work, byte for byte, as the JSON body of the storage requests. It
    // serves certificates and CRLs alike, and base64 text holds no character that JSON would need
    // escaped.
    std::string value(const std::string& name) const
    {
        const std::string text = testservice::readFile(home.work / name);
        return "{\"value\":\"" + hoardix::codec::base64Encode(std::vector<uint8_t>(text.begin(), text.end())) + "\"}";
    }

    // A parsed number may be held as int or as int64_t, and any_cast to the wrong one of them
    // throws. Any other type gives -1, so a comparison with an expected code fails as an ordinary
    // check instead of ending the test with an exception.
    static int64_t number(const std::any& value)
    {
        if (value.type() == typeid(int))
            return std::any_cast<int>(value);
        return value.type() == typeid(int64_t) ? std::any_cast<int64_t>(value) : -1;
    }

    // Reads a string at the top level of a JSON object, so nested members are out of its reach.
    static std::string member(const std::string& json, const std::string& key)
    {
        return hoardix::Json::get(hoardix::Json::get<hoardix::Json::Dict>(hoardix::Json::parse(json), "reply"), key).text;
    }

    // Being a member, the home exists before SetUp() runs and is still there in TearDown().
    testsupport::TemporaryHome home;
    uint16_t port = 0;
    std::string token;
};

// The order inside matters: the version and 401 checks come first, while send() still has no
// token, then the signing steps follow after the login. One running service is used for both
// halves.
TEST_F(XmlService, MountedBehindTheTokenCheck)
{
    testservice::Child service({"start"});
    ASSERT_TRUE(serving(service)) << service.output();
    // Every module of the service reports the build's one version text.
    const std::string core = member(send("GET", "/version").body, "fullVersion");
    // rfind with position 0 matches only at the start of the text, so this checks a prefix and
    // leaves the rest of the build's version open.
    EXPECT_EQ(core.rfind("cert-1.0-18-", 0), 0u) << core;
    // The second text is the name a module reports, which need not follow from its path:
    // "/cms/version" answers "Talvex", and both storage paths answer "certificates_storage".
    const std::vector<std::pair<std::string, std::string>> modules = {
        {"/message/xml/version", "xml"},          {"/storage/current/version", "certificates_storage"},
        {"/storage/trustedCA/version", "certificates_storage"}, {"/engine/version", "engine"},
        {"/kmanager/version", "keys"},            {"/authenticate/version", "authenticate"},
        {"/utm/version", "utm"},                  {"/cms/version", "Talvex"},
        {"/version", "core"}};
    for (const auto& [path, name] : modules) {
        const Reply version = send("GET", path);
        // The whole body is compared as text, so the order of the members and the absence of
        // spaces count too.
        EXPECT_EQ(version.body, "{\"apiVersion\":\"1.0\",\"fullVersion\":\"" + core + "\",\"name\":\"" + name +
                                    "\",\"version\":\"1.0-18\"}")
            << path;
    }
    // The braces belong to the logged text: the service prints the path patterns as registered,
    // and they are searched for literally in its output.
    for (const char* path : {"/message/xml/sign/{type}", "/message/xml/sign/{type}/{usi}", "/message/xml/encrypt",
                             "/message/xml/encrypt/{usi}", "/message/xml/decrypt", "/message/xml/decrypt/{usi}",
                             "/message/xml/verify/{type}", "/message/xml/verify/{type}/{usi}"})
        EXPECT_NE(service.output().find(std::string("Register resource /api") + path), std::string::npos) << path;
    // The body is the same one that is accepted after the login below, so the refusal comes from
    // the absent token and not from the content.
    EXPECT_EQ(send("POST", "/message/xml/verify/x", "{\"signatureUri\":\"//ds:Signature\"}").status, 401);

    logIn();
    if (HasFatalFailure()) {
        ADD_FAILURE() << service.output();
        return;
    }
    // Storing a parameter set succeeds even with a signer that doesn't exist. The signer is looked
    // up when a document is posted, so the 404 comes from the second step.
    const Reply stored = send("POST", "/message/xml/sign/x",
                              "{\"namespace\":\"ds\",\"showPreview\":false,\"signers\":[\"NOSUCHCERTIFICATE\"],"
                              "\"references\":[{\"location\":\"d\"}]}");
    ASSERT_EQ(stored.status, 200) << stored.body;
    const std::string usi = std::any_cast<String>(hoardix::Json::parse(stored.body)).text;
    EXPECT_EQ(send("GET", "/message/xml/sign/x/" + usi).status, 200);
    // The signer is no certificate of "current".
    const Reply signing = send("POST", "/message/xml/sign/x/" + usi, "<root><data id=\"d\">private</data></root>");
    EXPECT_EQ(signing.status, 404);
    EXPECT_EQ(signing.body, "");

    // A key of the service's engine, certified by an openssl CA of
    // "TrustedCA": signed and validated in the running service.
    const std::string keyUsi = trustedSigner();
    ASSERT_FALSE(keyUsi.empty());

    const std::string document = "<root><data id=\"d\">private</data></root>";
    const std::string signSet = std::any_cast<String>(hoardix::Json::parse(
        send("POST", "/message/xml/sign/x", "{\"namespace\":\"ds\",\"pin\":\"service-pin-1\",\"showPreview\":false,"
                                            "\"signers\":[\"" + keyUsi + "\"],\"references\":[{\"location\":\"d\"}]}")
            .body)).text;
    const Reply signature = send("POST", "/message/xml/sign/x/" + signSet, document);
    ASSERT_EQ(signature.status, 200) << signature.body;
    const std::string validating = std::any_cast<String>(hoardix::Json::parse(
        send("POST", "/message/xml/verify/x", "{\"signatureUri\":\"//ds:Signature\"}").body)).text;
    // The signature was made over a document without it and is now added beside the signed
    // element. It still validates because the reference covers the element with id "d" and not the
    // whole root.
    const Reply valid = send("POST", "/message/xml/verify/x/" + validating,
                             "<root><data id=\"d\">private</data>" + signature.body + "</root>");
    EXPECT_EQ(valid.status, 200) << valid.body;
    // "private" is the text of the signed element, so this checks that document content stays out
    // of the service's output. Any log line with that word in it, whatever the reason, would fail
    // here as well.
    EXPECT_EQ(service.output().find("private"), std::string::npos);

    // A second run of the program asks the service to stop, and the wait gives the first process
    // up to 60 seconds to end before the fixture is taken down.
    ASSERT_EQ(testservice::run({"stop"}).status, 0);
    service.wait(60s);
}

// Documents a relying party meets, made from the service's own signatures:
// those signed as they are validate; those whose signed element is hidden
// inside a Signature, or whose id another element carries in any attribute a
// reader may take for an id, are refused, each with its reason.
TEST_F(XmlService, WrappedSignaturesAreRefused)
{
    testservice::Child service({"start"});
    ASSERT_TRUE(serving(service)) << service.output();
    logIn();
    ASSERT_FALSE(HasFatalFailure()) << service.output();
    const std::string keyUsi = trustedSigner();
    ASSERT_FALSE(keyUsi.empty()) << service.output();
    // The two sets differ only in the path that finds the signature. Each stored set is used for
    // several documents below, so validating does not use a set up.
    const std::string prefixed = stored("/message/xml/verify/x", "{\"signatureUri\":\"//ds:Signature\"}");
    const std::string unprefixed = stored("/message/xml/verify/x", "{\"signatureUri\":\"//Signature\"}");

    // Signed as they are: one element, the root's own id (signature beside
    // the root inside a wrapper), two references, a signature without prefix.
    const std::string data = "<data id=\"d\">private</data>";
    // This signature over the element with id "d" is the base of most rows further down. They move
    // or copy elements around it and leave the signature itself valid for the original bytes of
    // `data`, so `data` must be reused exactly as it is.
    const std::string one = signature(keyUsi, "<root>" + data + "</root>", "{\"location\":\"d\"}");
    const std::string rootDoc = "<doc id=\"r\"><a>1</a><b x=\"2\"/></doc>";
    const std::string ofRoot = signature(keyUsi, rootDoc, "{\"location\":\"r\"}");
    const std::string two = signature(keyUsi, "<root>" + data + "<e id=\"e\">second</e></root>",
                                      "{\"location\":\"d\"},{\"location\":\"e\"}");
    const std::string bare = signature(keyUsi, "<root>" + data + "</root>", "{\"location\":\"d\"}", "");
    // Under other prefixes: found by the prefix as written, and by `ds`
    // read as the XML Signature namespace; inside a SOAP security header.
    const std::string dsig = signature(keyUsi, "<root>" + data + "</root>", "{\"location\":\"d\"}", "dsig");
    const std::string byDsig = stored("/message/xml/verify/x", "{\"signatureUri\":\"//dsig:Signature\"}");
    const std::string inHeader =
        stored("/message/xml/verify/x", "{\"signatureUri\":\"//wsse:Security/ds:Signature\"}");
    const std::string soap = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Header>";
    const std::string security = "<wsse:Security xmlns:wsse=\"" + std::string(wsseNamespace) + "\">";
    const std::string soapBody = "</s:Header><s:Body>" + data + "</s:Body></s:Envelope>";
    // Pairs of a document and the parameter set that must accept it. They are the counterpart of
    // the refusals below: without them, a service that refused everything would pass the test.
    const std::vector<std::pair<std::string, std::string>> genuine = {
        {"<root>" + data + one + "</root>", prefixed},
        {"<w>" + rootDoc + ofRoot + "</w>", prefixed},
        {"<root>" + data + "<e id=\"e\">second</e>" + two + "</root>", prefixed},
        {"<root>" + data + bare + "</root>", unprefixed},
        {"<root>" + data + bare + "</root>", prefixed},
        {"<root>" + data + dsig + "</root>", byDsig},
        {"<root>" + data + dsig + "</root>", prefixed},
        {soap + security + one + "</wsse:Security>" + soapBody, inHeader},
    };
    for (const auto& [document, set] : genuine) {
        const Reply reply = send("POST", "/message/xml/verify/x/" + set, document);
        EXPECT_EQ(reply.status, 200) << document << "\n" << reply.body;
    }

    // `inner` put into the signature `sig` just before `before`.
    const auto inside = [](std::string sig, const std::string& before, const std::string& inner) {
        // The signature is taken by value, so `one` stays unchanged for the other rows. If the end
        // tag isn't found, insert() throws at position npos, so a row can't silently send an
        // unaltered signature. The closing ">" keeps "</ds:Signature>" from matching
        // "</ds:SignatureValue>".
        return sig.insert(sig.find(before), inner);
    };
    // It carries no id, so "#d" still names one element only, the original now inside a Signature.
    // With an id, these rows would hold two candidates and would no longer test the position
    // alone.
    const std::string forged = "<data>forged</data>";
    const std::string object = "<ds:Object>" + data + "</ds:Object>";
    const char* const wrapped = "Referenced node with URI #d lies inside a Signature element";
    const char* const twice = "More than one node with URI #d";
    // A signature of the same signer over another document, with the
    // element it signed, put before the genuine one.
    const std::string order = "<order id=\"o\">order 1</order>";
    // Each call asks the service for a new signature over the order, so the copy is genuine too
    // and its own reference, "o", resolves in the document. Only the position before `one` and the
    // chosen prefix make the rows differ.
    const auto copy = [&](const std::string& prefix) {
        return order + signature(keyUsi, "<root>" + order + "</root>", "{\"location\":\"o\"}", prefix);
    };
    // For example, with the copy under "dsig" placed first, "//ds:Signature" matched as written
    // finds `one`, while matched by namespace it finds the copy before it. Two answers for one
    // path are a refusal, even though both signatures are genuine.
    const char* const differs =
        "The signature path \"//ds:Signature\" selects another element when its prefixes are read as namespaces";
    // `set` comes last and has a default, so the rows that use the common path can leave it out.
    struct Row {
        const char* name;
        std::string document;
        const char* reason;
        std::string set{};  // "//ds:Signature" when empty
    };
    std::vector<Row> rows = {
        {"in an Object", "<root>" + forged + inside(one, "</ds:Signature>", object) + "</root>", wrapped},
        {"in KeyInfo", "<root>" + forged + inside(one, "</ds:KeyInfo>", data) + "</root>", wrapped},
        {"in X509Data", "<root>" + forged + inside(one, "</ds:X509Data>", data) + "</root>", wrapped},
        {"in a second Signature",
         "<root>" + forged + one + "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">" + object +
             "</ds:Signature></root>",
         wrapped},
        {"in an unprefixed Signature",
         "<root>" + forged + one + "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><Object>" + data +
             "</Object></Signature></root>",
         wrapped},
        {"id twice", "<root><data id=\"d\">forged</data>" + data + one + "</root>", twice},
        {"Id before it", "<root><data Id=\"d\">forged</data>" + data + one + "</root>", twice},
        {"ID after it", "<root>" + data + "<data ID=\"d\">forged</data>" + one + "</root>", twice},
        {"xml:id", "<root><data xml:id=\"d\">forged</data>" + data + one + "</root>", twice},
        {"p:id", "<root xmlns:p=\"urn:p\"><data p:id=\"d\">forged</data>" + data + one + "</root>", twice},
        {"wsu:Id", "<root xmlns:wsu=\"urn:wsu\">" + data + "<data wsu:Id=\"d\">forged</data>" + one + "</root>",
         twice},
        {"Id inside the Object", "<root>" + data + inside(one, "</ds:Signature>", "<ds:Object><data Id=\"d\">forged</data></ds:Object>") + "</root>",
         twice},
    };
    // Copies found first when the path's prefixes are read as namespaces.
    const std::vector<Row> byNamespace = {
        {"a copy under dsig", "<root>" + copy("dsig") + data + one + "</root>", differs, prefixed},
        {"a copy in the default namespace", "<root>" + copy("") + data + one + "</root>", differs, prefixed},
        {"a second Security header under another prefix",
         soap + "<x:Security xmlns:x=\"" + wsseNamespace + "\">" + copy("ds") + "</x:Security>" + security + one +
             "</wsse:Security>" + soapBody,
         "The signature path \"//wsse:Security/ds:Signature\" selects another element when its prefixes are read "
         "as namespaces",
         inHeader},
        {"a second Security header under another namespace",
         soap + "<wsse:Security xmlns:wsse=\"urn:other\">" + copy("ds") + "</wsse:Security>" + security + one +
             "</wsse:Security>" + soapBody,
         "The prefix \"wsse\" of the signature path is bound to more than one namespace in the document", inHeader},
    };
    rows.insert(rows.end(), byNamespace.begin(), byNamespace.end());
    int accepted = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An empty `set` stands for the stored "//ds:Signature" set. It can't be the default in
        // Row itself, because its USI is known only at run time.
        const Reply reply = send("POST", "/message/xml/verify/x/" + (row.set.empty() ? prefixed : row.set), row.document);
        if (reply.status == 200)
            ++accepted;
        EXPECT_EQ(reply.status, 500) << row.document;
        // Only an error reply has the code and message read below, so another status moves on to
        // the next row after its failure is recorded. All rows thus run, and the count at the end
        // shows how many were accepted.
        if (reply.status != 500)
            continue;
        const hoardix::Json::Dict body = hoardix::Json::get<hoardix::Json::Dict>(hoardix::Json::parse(reply.body), "reply");
        EXPECT_EQ(number(body.at("code")), 1148);
        // The message is compared in full, so a document refused for some other reason fails the
        // row. This keeps a row from passing merely because its XML was malformed, for instance.
        EXPECT_EQ(hoardix::Json::get(body, "message").text, std::string("Application error occurred: ") + row.reason);
    }
    EXPECT_EQ(accepted, 0) << "of " << rows.size() << " wrapped documents";

    ASSERT_EQ(testservice::run({"stop"}).status, 0);
    service.wait(60s);
}

// A signer whose certificate holds a 512-bit key of the service's engine:
// XML signatures name the 256-bit algorithms, so signing is refused before
// the key is used, instead of answering a signature the service's own
// validation refuses.
TEST_F(XmlService, WideKeySignerIsRefused)
{
    testservice::Child service({"start"});
    ASSERT_TRUE(serving(service)) << service.output();
    logIn();
    ASSERT_FALSE(HasFatalFailure()) << service.output();
    // Called for what it leaves behind: ca.pem and ca.key in home.work and the CA with its CRL in
    // the service's store. The signer it returns is not used, only checked for failure.
    ASSERT_FALSE(trustedSigner().empty()) << service.output();

    const Reply created = send("POST", "/engine/domestic/keys",
                               "{\"name\":\"wide\",\"algorithm\":\"gostr34102012-gostr34112012-512\","
                               "\"params\":\"gostr34102012-512-tk26ParamSetA\",\"pin\":\"wide-pin-12345\"}");
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string keyUsi =
        hoardix::Json::get(hoardix::Json::get<hoardix::Json::Dict>(hoardix::Json::parse(created.body), "reply"), "usi").text;
    const Reply publicKey = send("GET", "/kmanager/domestic/keys/" + keyUsi + "/publicKey");
    ASSERT_EQ(publicKey.status, 200) << publicKey.body;
    const std::vector<uint8_t> point = hoardix::codec::base64Decode(member(publicKey.body, "value"));
    // The public key of a 512-bit curve is two coordinates of 64 bytes each, 128 in all. The
    // replacement below depends on exactly this length.
    ASSERT_EQ(point.size(), 128u);

    // The key's SubjectPublicKeyInfo: openssl's of a key on the same curve
    // with the point put in; a certificate of the test CA for it.
    ASSERT_TRUE(openssl("genpkey -engine gost -algorithm gost2012_512 -pkeyopt paramset:A -out other512.key"));
    ASSERT_TRUE(openssl("pkey -engine gost -in other512.key -pubout -outform DER -out other512.der"));
    std::string info = testservice::readFile(home.work / "other512.der");
    // Guards the subtraction in the next step: with a shorter text, size() - 128 would wrap around
    // to a huge position.
    ASSERT_GT(info.size(), 128u);
    // The key bits end the SubjectPublicKeyInfo, so the last 128 bytes are the point. Since the
    // new point has the same length, the DER lengths before it stay right and nothing else needs
    // rewriting.
    info.replace(info.size() - 128, 128, std::string(point.begin(), point.end()));
    testservice::writeFile(home.work / "wide.der", info);
    ASSERT_TRUE(openssl("pkey -engine gost -pubin -inform DER -in wide.der -out wide.pub"));
    // The request only supplies the subject name. It is signed with a throwaway 256-bit key, and
    // `-force_pubkey` below puts the wide key in its place in the certificate, so the wide private
    // key is not needed outside the service.
    ASSERT_TRUE(openssl("req -engine gost -new -newkey gost2012_256 -pkeyopt paramset:A -nodes -keyout any.key "
                        "-subj '/CN=Wide signer' -out wide.csr"));
    ASSERT_TRUE(openssl("x509 -engine gost -req -in wide.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                        "-force_pubkey wide.pub -days 10 -out wide.pem"));
    const Reply added = send("POST", "/storage/current/certs", value("wide.pem"));
    ASSERT_EQ(added.status, 200) << added.body;

    // The set names the wide key with its own PIN, so neither a wrong PIN nor an unknown signer
    // explains the refusal. As with the unknown signer in the first test, storing the set succeeds
    // and the error comes on signing.
    const std::string set = stored("/message/xml/sign/x",
                                   "{\"namespace\":\"ds\",\"pin\":\"wide-pin-12345\",\"showPreview\":false,"
                                   "\"signers\":[\"" + keyUsi + "\"],\"references\":[{\"location\":\"d\"}]}");
    const Reply signing = send("POST", "/message/xml/sign/x/" + set, "<root><data id=\"d\">text</data></root>");
    EXPECT_EQ(signing.status, 500) << signing.body;
    // The exact text matters because a status of 500 alone would also fit a failure inside the
    // signing itself. The message shows that the key size was the reason.
    EXPECT_EQ(signing.body,
              "{\"code\":1128,\"message\":\"Error while signing the signer's certificate holds no 256-bit "
              "GOST R 34.10-2012 key: XML signatures are made with 256-bit keys only : XML\"}");

    ASSERT_EQ(testservice::run({"stop"}).status, 0);
    service.wait(60s);
}

}  // namespace
