// The path table (PathRows.h) put to a running `Talvex --no-gui start` over
// real HTTP: each row's CAs and lists are added to "TrustedCA" (what the
// service does not read is refused there), its leaf posted to verifyCert,
// and the answer compared with the verifier's and openssl's of the row; the
// CAs and lists are removed again.
#include <gtest/gtest.h>

#include <any>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "LoggedInTest.h"
#include "PathRows.h"
#include "ServiceClient.h"
#include "ServiceProfile.h"

namespace {

using namespace enginetest;
using hoardix::Json;

std::string valueOf(const pathrows::Bytes& der)
{
    return Json::encodeObject({{"value", Json::String{base64(der), {}}}});
}

class PathRulesService : public LoggedInTest {
protected:
    // Adds the path's CAs to "TrustedCA": "unreadable X; " for each refused.
    static std::string addCas(const pathrows::Signed& path, std::vector<std::string>& added)
    {
        return add("/api/storage/TrustedCA/certs", {{"root", path.root}, {"inter", path.inter}}, added);
    }

    // Adds the path's lists, as addCas its CAs.
    static std::string addLists(const pathrows::Signed& path, std::vector<std::string>& added)
    {
        return add("/api/storage/trustedCA/crls", {{"rootList", path.rootList}, {"interList", path.interList}}, added);
    }

    // Removes what addCas and addLists added.
    static void remove(const std::vector<std::string>& certificates, const std::vector<std::string>& lists)
    {
        for (const std::string& usi : certificates)
            EXPECT_EQ(send("DELETE", "/api/storage/TrustedCA/certs/" + usi).status, 200);
        for (const std::string& usi : lists)
            EXPECT_EQ(send("DELETE", "/api/storage/trustedCA/crls/" + usi).status, 200);
    }

    // Adds each object; the USIs of those taken, and "unreadable X; " for each refused.
    static std::string add(const std::string& path, const std::vector<std::pair<std::string, pathrows::Bytes>>& objects,
        std::vector<std::string>& added)
    {
        std::string unread;
        for (const auto& [label, der] : objects) {
            const testhttp::Reply reply = send("POST", path, valueOf(der));
            if (reply.status == 200)
                added.push_back(std::any_cast<Json::String>(jsonObject(reply.body).at("usi")).text);
            else
                unread += "unreadable " + label + "; ";
        }
        return unread;
    }
};

TEST_F(PathRulesService, VerifyCertAnswersAsTheVerifier)
{
    pathrows::Pki pki;
    size_t agreeing = 0;
    for (const pathrows::Row& row : pathrows::rows()) {
        SCOPED_TRACE(row.name);
        pathrows::Drafts drafts = pki.drafts();
        row.shape(drafts);
        const pathrows::Signed path = pki.sign(drafts);
        std::vector<std::string> certificates, lists;
        std::string answer = addCas(path, certificates);
        answer += addLists(path, lists);
        const testhttp::Reply verified = send("POST", "/api/storage/verifyCert", base64(path.leaf));
        if (verified.status == 200 && verified.body == "\"ok\"")
            answer += "ok";
        else if (verified.status == 500 && errorCode(verified) == 108)
            answer += errorMessage(verified);
        else
            answer += "unreadable leaf";
        std::printf("| %s | service: %s |\n", row.name.c_str(), answer.c_str());
        EXPECT_EQ(answer, row.ours) << verified.body;
        agreeing += (answer == "ok") == (row.openssl == "OK");
        remove(certificates, lists);
    }
    std::printf("rows where the service and openssl agree: %zu of %zu\n", agreeing, pathrows::rows().size());
}

// Data signed by the leaf verifies only while the path does: utm/verifyData
// refuses it with the verifier's cause, one row per kind of cause.
TEST_F(PathRulesService, VerifyDataAnswersAsTheVerifier)
{
    using pathrows::element;
    using pathrows::extension;
    pathrows::Pki pki;
    const pathrows::Bytes data = pathrows::text("Signed by the leaf of the path\n");
    const pathrows::Bytes signature = pki.signature(data, "leaf");
    const struct {
        const char* name;
        std::function<void(pathrows::Drafts&)> shape;
        std::string code;  // empty: verified
    } cases[] = {
        {"the path as it is", [](pathrows::Drafts&) {}, ""},
        {"leaf with an unknown critical extension",
            [](pathrows::Drafts& d) { d.leaf.extensions.push_back(extension("1.2.3.4", true, {0x05, 0x00})); },
            "chainInvalid:criticalExtensionNotProcessed"},
        {"intermediate without cA",
            [](pathrows::Drafts& d) { d.inter.extensions[0] = extension("2.5.29.19", true, element(0x30, {})); },
            "chainInvalid:issuerNotCA"},
        {"root allowing no CA below it",
            [](pathrows::Drafts& d) {
                d.root.extensions[0] =
                    extension("2.5.29.19", true, element(0x30, {0x01, 0x01, 0xff, 0x02, 0x01, 0x00}));
            },
            "chainInvalid:pathLengthExceeded"},
        {"intermediate requiring an explicit policy",
            [](pathrows::Drafts& d) {
                d.inter.extensions.push_back(extension("2.5.29.36", false, element(0x30, {0x80, 0x01, 0x00})));
            },
            "chainInvalid:noExplicitPolicy"},
        {"intermediate signing its list without cRLSign",
            [](pathrows::Drafts& d) {
                d.inter.extensions[1] = extension("2.5.29.15", true, element(0x03, {0x02, 0x04}));
            },
            "invalidRevocationList:revocationListSignerKeyUsageInvalid"},
        {"leaf without authority key identifier",
            [](pathrows::Drafts& d) { d.leaf.extensions.erase(d.leaf.extensions.begin() + 1); },
            "chainInvalid:keyIdentifierMissing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pathrows::Drafts drafts = pki.drafts();
        c.shape(drafts);
        const pathrows::Signed path = pki.sign(drafts);
        std::vector<std::string> certificates, lists;
        EXPECT_EQ(addCas(path, certificates), "");
        EXPECT_EQ(addLists(path, lists), "");
        const testhttp::Reply reply = send("POST", "/api/utm/verifyData",
            Json::encodeObject({{"data", Json::String{base64(data), {}}},
                {"signature", Json::String{base64(signature), {}}}, {"cert", Json::String{base64(path.leaf), {}}}}));
        if (!c.code.empty()) {
            EXPECT_EQ(errorCode(reply), 1131) << reply.body;
            const std::string message = errorMessage(reply);
            EXPECT_TRUE(message.size() >= c.code.size() &&
                        message.compare(message.size() - c.code.size(), c.code.size(), c.code) == 0)
                << message;
        } else {
            EXPECT_EQ(reply.status, 200) << reply.body;
        }
        remove(certificates, lists);
    }
}

}  // namespace

namespace {

// "TrustedCA" keeps one certificate per key: a second certificate of the
// CA's key (another serial) is refused with 409, naming the stored one and
// how to put the new one in its place; the stored one again gets its USI.
TEST_F(PathRulesService, SecondCertificateOfAStoredKeyNamesTheStoredOne)
{
    pathrows::Pki pki;
    pathrows::Drafts drafts = pki.drafts();
    const pathrows::Signed first = pki.sign(drafts);
    drafts.inter.tbs[1] = pathrows::element(0x02, {0x03});
    const pathrows::Signed second = pki.sign(drafts);
    std::vector<std::string> certificates, lists;
    ASSERT_EQ(addCas(first, certificates), "");
    ASSERT_EQ(certificates.size(), 2u);
    const struct {
        const char* name;
        const pathrows::Bytes& certificate;
        std::vector<std::string> named;
    } cases[] = {
        {"another certificate of the key", second.inter,
            {"serial 02", "holds the same key", "DELETE /api/storage/TrustedCA/certs/" + certificates[1]}},
        {"the same certificate", first.inter, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testhttp::Reply reply = send("POST", "/api/storage/TrustedCA/certs", valueOf(c.certificate));
        EXPECT_EQ(reply.status, 409) << reply.body;
        const hoardix::Json::Dict body = jsonObject(reply.body);
        EXPECT_EQ(std::any_cast<Json::String>(body.at("usi")).text, certificates[1]);
        EXPECT_EQ(body.count("message"), c.named.empty() ? 0u : 1u) << reply.body;
        const std::string message = c.named.empty() ? "" : std::any_cast<Json::String>(body.at("message")).text;
        for (const std::string& part : c.named)
            EXPECT_NE(message.find(part), std::string::npos) << message;
    }
    remove(certificates, lists);
}

}  // namespace
