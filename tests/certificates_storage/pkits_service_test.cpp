// The NIST path-validation suite, re-signed with GOST keys (tests/data/
// pkits-gost), put to a running `Talvex --no-gui start` whose wall clock
// reads each row's time: the anchor, the path's CAs and the other
// certificates go to "TrustedCA", the lists to "trustedCA", the target to
// verifyCert, and the answer ("ok" or not) is compared with the row's
// expected verdict at the default inputs. The agreeing rows are printed by
// section.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <any>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "LoggedInTest.h"
#include "PkitsRows.h"
#include "ServiceClient.h"
#include "ServiceProfile.h"

namespace {

using namespace enginetest;
using hoardix::Json;

using pkits::fileBytes;
using pkits::Row;
using pkits::rows;

std::string valueOf(const Bytes& der) { return Json::encodeObject({{"value", Json::String{base64(der), {}}}}); }

// The section of "4.x.y": "4.x".
std::string sectionOf(const std::string& number) { return number.substr(0, number.rfind('.')); }

class PkitsService : public LoggedInTest {
protected:
    static void SetUpTestSuite()
    {
        // The service and the programs it runs read the rows' time.
        ::setenv("TALVEX_CLOCK_AT", std::to_string(pkits::rowTime).c_str(), 1);
        ::setenv("LD_PRELOAD", TALVEX_CLOCK_SHIFT, 1);
        service();
        ::unsetenv("LD_PRELOAD");
    }

    // Adds each file to the store; the USIs taken, "refused X; " for each refused.
    static std::string add(const std::string& path, const std::string& folder, const std::vector<std::string>& names,
        std::vector<std::string>& added)
    {
        std::string refused;
        for (const std::string& name : names) {
            const testhttp::Reply reply = send("POST", path, valueOf(fileBytes(folder + "/" + name)));
            if (reply.status == 200)
                added.push_back(std::any_cast<Json::String>(jsonObject(reply.body).at("usi")).text);
            else
                refused += "refused " + name + " (" + std::to_string(reply.status) + " " + reply.body + "); ";
        }
        return refused;
    }
};

TEST_F(PkitsService, EveryRowAnswersAsTheSuiteSays)
{
    std::map<std::string, std::pair<size_t, size_t>> sections;  // agreeing, rows
    std::vector<std::string> order;
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.number + " " + row.name);
        ASSERT_EQ(row.time, "2020-01-01T12:00:00Z");
        std::vector<std::string> certificates, lists;
        const std::string refused = add("/api/storage/TrustedCA/certs", "certs", row.certificates, certificates) +
                                    add("/api/storage/trustedCA/crls", "crls", row.lists, lists);
        const testhttp::Reply verified =
            send("POST", "/api/storage/verifyCert", base64(fileBytes("certs/" + row.target)));
        const bool ok = verified.status == 200 && verified.body == "\"ok\"";
        const std::string answer = ok ? "ok" : verified.status == 500 ? errorMessage(verified) : verified.body;
        const bool agrees = ok == (row.expected == "valid");
        std::printf("| %s | %s | %s | %s%s |\n", row.number.c_str(), row.expected.c_str(),
            agrees ? "agrees" : "differs", refused.c_str(), answer.c_str());
        if (sections.count(sectionOf(row.number)) == 0)
            order.push_back(sectionOf(row.number));
        auto& [agreeing, all] = sections[sectionOf(row.number)];
        agreeing += agrees;
        ++all;
        EXPECT_TRUE(agrees) << "expected " << row.expected << " (" << row.errorClass << "), answered " << answer;
        for (const std::string& usi : certificates)
            EXPECT_EQ(send("DELETE", "/api/storage/TrustedCA/certs/" + usi).status, 200);
        for (const std::string& usi : lists)
            EXPECT_EQ(send("DELETE", "/api/storage/trustedCA/crls/" + usi).status, 200);
    }
    size_t agreeing = 0, all = 0;
    for (const std::string& section : order) {
        std::printf("section %s: %zu of %zu agree\n", section.c_str(), sections[section].first,
            sections[section].second);
        agreeing += sections[section].first;
        all += sections[section].second;
    }
    std::printf("all sections: %zu of %zu agree\n", agreeing, all);
}

}  // namespace
