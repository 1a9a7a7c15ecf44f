// Bytes of an untrusted certificate or signed attribute never reach the
// process's standard output (the service's output is what the tray shows):
// parse and encoding errors leave only through the exception.
#include "Der.h"

#include "asn/ASNModuleException.h"
#include "asn/CmsCreator.h"
#include "asn/x509Certificate.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>

using dertest::Bytes;

namespace {

// What `action` writes to file descriptor 1, std::cout and stdio included.
std::string standardOutputOf(const std::function<void()>& action) {
    std::cout.flush();
    std::fflush(stdout);
    char name[] = "/tmp/talvex-stdout-XXXXXX";
    const int capture = ::mkstemp(name);
    EXPECT_GE(capture, 0);
    ::unlink(name);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(capture, STDOUT_FILENO);
    action();
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::string text;
    char buffer[256];
    ::lseek(capture, 0, SEEK_SET);
    for (ssize_t got; (got = ::read(capture, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    ::close(capture);
    return text;
}

// What the action threw, or "" when it did not.
std::string thrown(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

const std::string kHostile = "\xF2\xB1";
// 13 characters ending in "Z", as a UTCTime must be, beginning with the bytes.
const std::string kHostileTime = kHostile + "0101000000Z";

Bytes hostileValidity() {
    auto certificate = dertest::open(dertest::readFile("asn/ee256.der"));
    const Bytes time(kHostileTime.begin(), kHostileTime.end());
    const auto times = dertest::split(dertest::contentOf(certificate.tbs.at(4)));
    certificate.tbs.at(4) = dertest::element(0x30, dertest::join({dertest::element(0x17, time), times.at(1)}));
    return certificate.encode();
}

asnmodule::CmsCreator signerWithTime(const std::string& time) {
    const Bytes certificate = dertest::readFile("asn/ee256.der");
    const x509cert::x509Certificate parsed(certificate);
    asnmodule::CmsCreator cms;
    cms.set_signed_data(1).set_content("1.2.840.113549.1.7.1", {0x01}).set_certificates({certificate});
    cms.add_signer(parsed.issuer_name(), parsed.serial_number(), "1.2.643.7.1.1.2.2", {}, "1.2.643.7.1.1.1.1", {},
                   {{"1.2.840.113549.1.9.5", time}}, {});
    return cms;
}

}  // namespace

TEST(AsnOutput, HostileBytesStayOffStandardOutput) {
    const Bytes certificate = hostileValidity();
    const asnmodule::CmsCreator cms = signerWithTime(kHostileTime);
    asnmodule::CmsCreator unsignedCms;
    unsignedCms.set_content("1.2.840.113549.1.7.1", Bytes(kHostile.begin(), kHostile.end()));
    const struct {
        const char* what;
        std::function<void()> action;
    } rows[] = {
        {"certificate with a hostile validity time", [&] { x509cert::x509Certificate{certificate}; }},
        {"certificate cut short",
         [&] { x509cert::x509Certificate{Bytes(certificate.begin(), certificate.begin() + 200)}; }},
        {"signed attributes with a hostile signing time", [&] { cms.encode_signed_attributes(); }},
        {"signed data with a hostile signing time", [&] { cms.encode_signed_data(); }},
        {"content info with a hostile signing time", [&] { cms.encode(); }},
        {"content info without a content type", [&] { unsignedCms.encode(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::string error;
        const std::string output = standardOutputOf([&] { error = thrown(row.action); });
        EXPECT_EQ(output, "");
        // The error is still told, to the caller.
        EXPECT_NE(error, "");
    }
    // Nor do they reach whoever logs or answers the error: the bytes that are
    // no UTF-8 stand as "\xNN" in its text.
    EXPECT_EQ(thrown([&] { x509cert::x509Certificate{certificate}; }),
              "Time text \"\\xF2\\xB10101000000Z\" holds a non-digit");
    EXPECT_EQ(thrown([&] { cms.encode(); }), "Signed data encoding error: String contains non-digit char: \\xF2");
}

// PEM whose body holds a byte that is no base64: Botan's text quotes it.
TEST(AsnOutput, PemFramingErrorsEscapeTheBytes) {
    const std::string pem = "-----BEGIN CERTIFICATE-----\nMAMC\xF2QE=\n-----END CERTIFICATE-----\n";
    std::string error;
    const std::string output =
        standardOutputOf([&] { error = thrown([&] { x509cert::x509Certificate{Bytes(pem.begin(), pem.end())}; }); });
    EXPECT_EQ(output, "");
    EXPECT_EQ(error.rfind("Decoding failed with ", 0), 0u) << error;
    EXPECT_EQ(error.find('\xF2'), std::string::npos) << error;
    EXPECT_NE(error.find("\\xF2"), std::string::npos) << error;
}

TEST(AsnOutput, ErrorTextsKeepUtf8AndEscapeTheRest) {
    const struct {
        std::string raw;
        std::string shown;
    } rows[] = {
        {"plain text", "plain text"},
        {"Иван Петров", "Иван Петров"},
        {"\xF0\x9F\x94\x91 key", "\xF0\x9F\x94\x91 key"},
        {"lone \xF2\xB1 bytes", "lone \\xF2\\xB1 bytes"},
        {"cut \xD0", "cut \\xD0"},
        {"overlong \xC0\xAF", "overlong \\xC0\\xAF"},
        {"surrogate \xED\xA0\x80", "surrogate \\xED\\xA0\\x80"},
        {"line\nbreak\x1b[2J", "line\\x0Abreak\\x1B[2J"},
        {std::string("nul\0inside", 10), "nul\\x00inside"},
        // C1 controls (U+0080-U+009F) are controls too; U+00A0 is not.
        {"next line \xC2\x85 and CSI \xC2\x9B" "2J", "next line \\xC2\\x85 and CSI \\xC2\\x9B" "2J"},
        {"\xC2\x80\xC2\x9F\xC2\xA0", "\\xC2\\x80\\xC2\\x9F\xC2\xA0"},
        {"delete \x7F", "delete \\x7F"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown);
        EXPECT_EQ(std::string(ASNModuleException(row.raw).what()), row.shown);
    }
}
