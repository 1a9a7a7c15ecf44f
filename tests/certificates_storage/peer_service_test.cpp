// What a running `Talvex --no-gui start` writes for peers and reads from
// them, checked with openssl and its GOST engine at test time: chains on
// every GOST curve openssl makes, verified here where the engine computes the
// curve and answered with a status naming the curve where it does not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "OpensslCommand.h"
#include "Program.h"
#include "ServiceClient.h"

namespace {

namespace fs = std::filesystem;
using namespace enginetest;
using hoardix::Json;

Json::String string(const std::string& text) { return Json::String{text, {}}; }

class PeerService : public ::testing::Test {
protected:
    static std::string& token()
    {
        static std::string text = service().logIn();
        return text;
    }

    static testhttp::Reply send(const std::string& method, const std::string& path, const std::string& body = "")
    {
        return service().send(method, path, body, token());
    }

    // openssl in `folder`; its exit status is 0. Its output is kept in
    // openssl.out there.
    static bool openssl(const fs::path& folder, const std::string& arguments)
    {
        fs::create_directories(folder);
        return testsupport::opensslIn(folder, arguments);
    }

    static std::string out(const fs::path& folder) { return testservice::readFile(folder / "openssl.out"); }

    static std::string valueOf(const fs::path& file)
    {
        return Json::encodeObject({{"value", string(base64(bytesOf(testservice::readFile(file))))}});
    }
};

// A key type of openssl's GOST engine and its parameter set.
struct KeyKind {
    const char* algorithm;  // gost2012_256 or gost2012_512
    const char* paramset;
    const char* digest;     // what the key signs with
};

// A root on one curve, its list, and a leaf on another, made by openssl in
// `folder`: root.pem, root.crl, leaf.pem, leaf.key and data.sig over data.txt.
void makeChain(const fs::path& folder, const KeyKind& root, const KeyKind& leaf)
{
    const auto run = [&](const std::string& arguments) {
        ASSERT_TRUE(testsupport::opensslIn(folder, arguments)) << arguments << "\n"
                                                               << testservice::readFile(folder / "openssl.out");
    };
    fs::create_directories(folder);
    run(std::string("req -engine gost -x509 -newkey ") + root.algorithm + " -pkeyopt paramset:" + root.paramset +
        " -nodes -keyout root.key -out root.pem -subj '/CN=Root " + root.paramset + "/O=Talvex Test' -days 30 "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    testservice::writeFile(folder / "ca.cnf", std::string("[ca]\ndefault_ca = CA\n[CA]\ndatabase = index.txt\n"
                                                          "crlnumber = crlnumber\ndefault_md = ") +
                                                  root.digest + "\ndefault_crl_days = 10\n");
    testservice::writeFile(folder / "index.txt", "");
    testservice::writeFile(folder / "crlnumber", "01\n");
    run("ca -engine gost -config ca.cnf -gencrl -cert root.pem -keyfile root.key -out root.crl");
    run(std::string("req -engine gost -new -newkey ") + leaf.algorithm + " -pkeyopt paramset:" + leaf.paramset +
        " -nodes -keyout leaf.key -out leaf.csr -subj '/CN=Leaf " + leaf.paramset + "/O=Talvex Test'");
    run(std::string("x509 -engine gost -req -in leaf.csr -CA root.pem -CAkey root.key -CAcreateserial -days 10 "
                    "-") + root.digest + " -out leaf.pem");
    testservice::writeFile(folder / "data.txt", "Signed on a curve of its own\n");
    run(std::string("dgst -engine gost -") + leaf.digest + " -sign leaf.key -out data.sig data.txt");
}

// Chains on the older OIDs of the curves the engine computes verify as
// openssl verifies them; a chain whose root is on a 512-bit curve the
// engine lacks answers a status naming that, and a leaf on such a curve
// verifies (its own key signs nothing of the chain) while data signed by it
// is refused with a sentence naming the curve.
TEST_F(PeerService, CertificatesOnEveryCurveOfOpenssl)
{
    const KeyKind tc26A{"gost2012_256", "A", "md_gost12_256"};
    const struct Row {
        const char* name;
        KeyKind root;
        KeyKind leaf;
        const char* status;      // verifyCert and verificationStatus
        int dataCode;            // utm/verifyData: 0 verified, else the error code
        const char* dataMessage;  // a part of its message
    } rows[] = {
        // 1.2.643.2.2.35.2, .35.3, .36.1: the curves of tc26 256 C and D.
        {"cryptopro-b", {"gost2012_256", "B", "md_gost12_256"}, {"gost2012_256", "B", "md_gost12_256"}, "ok", 0, ""},
        {"cryptopro-c", {"gost2012_256", "C", "md_gost12_256"}, {"gost2012_256", "C", "md_gost12_256"}, "ok", 0, ""},
        {"cryptopro-xchb", {"gost2012_256", "XB", "md_gost12_256"}, {"gost2012_256", "XB", "md_gost12_256"}, "ok", 0,
         ""},
        {"cryptopro-xcha", {"gost2012_256", "XA", "md_gost12_256"}, tc26A, "ok", 0, ""},
        {"root-512b", {"gost2012_512", "B", "md_gost12_512"}, tc26A, "chainInvalid:curveUnsupported", 1131,
         "Failed certificate verification: chainInvalid:curveUnsupported"},
        {"leaf-512c", tc26A, {"gost2012_512", "C", "md_gost12_512"}, "ok", 1136,
         "is on the curve id-tc26-gost-3410-2012-512-paramSetC (OID 1.2.643.7.1.2.1.2.3), which this service does "
         "not compute"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path folder = service().work() / "curves" / row.name;
        makeChain(folder, row.root, row.leaf);
        if (HasFatalFailure())
            return;
        // openssl's answer, the reference.
        EXPECT_TRUE(openssl(folder, "verify -engine gost -CAfile root.pem -crl_check -CRLfile root.crl leaf.pem"))
            << out(folder);
        EXPECT_NE(out(folder).find("leaf.pem: OK"), std::string::npos) << out(folder);

        testhttp::Reply reply = send("POST", "/api/storage/TrustedCA/certs", valueOf(folder / "root.pem"));
        ASSERT_EQ(reply.status, 200) << reply.body;
        reply = send("POST", "/api/storage/trustedCA/crls", valueOf(folder / "root.crl"));
        ASSERT_EQ(reply.status, 200) << reply.body;

        const std::string leaf = testservice::readFile(folder / "leaf.pem");
        reply = send("POST", "/api/storage/verifyCert", base64(bytesOf(leaf)));
        if (std::string(row.status) == "ok") {
            EXPECT_EQ(reply.status, 200) << reply.body;
            EXPECT_EQ(reply.body, "\"ok\"");
        } else {
            EXPECT_EQ(reply.body, Json::encodeObject({{"code", 108}, {"message", string(row.status)}}));
        }
        reply = send("POST", "/api/storage/current/certs", valueOf(folder / "leaf.pem"));
        ASSERT_EQ(reply.status, 200) << reply.body;
        const std::string usi = std::any_cast<Json::String>(jsonObject(reply.body).at("usi")).text;
        reply = send("GET", "/api/storage/current/certs/" + usi + "/verificationStatus");
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.body, Json::encodeString(row.status));

        const std::string data = testservice::readFile(folder / "data.txt");
        const std::string signature = testservice::readFile(folder / "data.sig");
        reply = send("POST", "/api/utm/verifyData",
                     Json::encodeObject({{"data", string(base64(bytesOf(data)))},
                                         {"signature", string(base64(bytesOf(signature)))},
                                         {"cert", string(base64(bytesOf(leaf)))}}));
        if (row.dataCode == 0) {
            EXPECT_EQ(reply.status, 200) << reply.body;
        } else {
            EXPECT_EQ(reply.status, 500);
            EXPECT_EQ(reply.body.find("{\"code\":" + std::to_string(row.dataCode) + ","), 0u) << reply.body;
            EXPECT_NE(errorMessage(reply).find(row.dataMessage), std::string::npos) << reply.body;
        }
        EXPECT_EQ(send("GET", "/api/engine/version").status, 200);
    }
}

}  // namespace
