// Certificates that real issuers write, in a running `Talvex --no-gui
// start`, over real HTTP: every certificate of the machine's CA store
// (/etc/ssl/certs, read now) and the fixtures of issuers/ (copies of three
// roots of Debian's ca-certificates: Certum Trusted Network CA 2, valid in
// GeneralizedTime before 2050, and the RSA and EC roots ISRG Root X1 and
// X2, so that a machine without the store reads them too) are read by the route that
// adds a certificate, which parses without verifying: none is refused at
// parse. verifyCert names the key algorithm of each root that is no GOST
// one.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "LoggedInTest.h"
#include "Program.h"
#include "ServiceClient.h"
#include "ServiceProfile.h"

namespace {

namespace fs = std::filesystem;
using namespace enginetest;
using hoardix::Json;

const fs::path fixtures = fs::path(TALVEX_TEST_DATA) / "certificates_storage" / "issuers";

Json::String string(const std::string& text) { return Json::String {text, {}}; }

class IssuersService : public LoggedInTest { };

TEST_F(IssuersService, EveryCertificateIsReadAndItsKeyAlgorithmNamed)
{
    std::vector<fs::path> files;
    for (const fs::path& folder : {fixtures, fs::path("/etc/ssl/certs")}) {
        if (!fs::is_directory(folder))
            continue;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".pem" && entry.is_regular_file())
                files.push_back(entry.path());
    }
    size_t read = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        const std::string pem = testservice::readFile(file);
        const std::string body = Json::encodeObject({{"value", string(base64(bytesOf(pem)))}});
        const testhttp::Reply added = send("POST", "/api/storage/TrustedCA/certs", body);
        // Taken, or refused for its algorithms after it was read.
        if (added.status != 200) {
            EXPECT_EQ(errorCode(added), 1136) << added.body;
            EXPECT_NE(errorMessage(added).find(" is unsupported"), std::string::npos) << added.body;
        }
        read += added.status == 200 || errorCode(added) == 1136;
        const testhttp::Reply verified = send("POST", "/api/storage/verifyCert", base64(bytesOf(pem)));
        EXPECT_EQ(errorCode(verified), 108) << verified.body;
        EXPECT_EQ(errorMessage(verified), "chainInvalid:keyAlgorithmUnsupported") << verified.body;
    }
    std::printf("certificates read: %zu of %zu\n", read, files.size());
    EXPECT_EQ(read, files.size());
    EXPECT_GE(files.size(), 3u);
}

} // namespace
