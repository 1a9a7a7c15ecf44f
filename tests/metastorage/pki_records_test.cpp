// The records made from certificates and CRLs: the CRL record, and the
// certificate with its expiry checks, UTCTime and GeneralizedTime alike.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "Certificate.h"
#include "GOSTIntegrityStorage.h"
#include "LogCapture.h"
#include "RevokedCertificatesList.h"
#include "ScopedEnv.h"
#include "StoreTestSupport.h"
#include "Utils.h"
#include "asn/ASNModuleException.h"

namespace {

using Bytes = std::vector<uint8_t>;
using hoardix::Json;
using testsupport::ScopedEnv;

// Binary mode keeps DER bytes unchanged. A file that cannot be opened gives empty Bytes and no
// error here, so a wrong name shows up only later in the test.
Bytes fixture(const std::string& name)
{
    std::ifstream in(std::string(TALVEX_TEST_DATA) + "/metastorage/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The format wants the literal T and Z, the same form in which the records write their times.
TimePoint at(const std::string& text)
{
    return parseTime(text, "%Y-%m-%dT%TZ");
}

// Names are written as KEY=value parts, each closed by a semicolon, the last one too. The Cyrillic
// parts are UTF-8 bytes.
const std::string caName = "C=RU;O=\xd0\xa2\xd0\xb0\xd0\xbb\xd0\xb2\xd0\xb5\xd0\xba\xd1\x81 "
                           "\xd0\xa2\xd0\xb5\xd1\x81\xd1\x82;OU=PKI;CN=Talvex Test CA 256;";

TEST(RevokedCertificatesList, FromCrlBytes)
{
    struct Case {
        const char* file;
        std::string notBefore;
        std::optional<std::string> nextUpdate;
    };
    // One fixture is DER and the other PEM, and both go through the same constructor.
    const std::vector<Case> cases{
        {"crl_v1.der", "2026-12-15T17:38:24Z", std::string("2027-01-14T17:38:24Z")},
        // nextUpdate as a GeneralizedTime.
        {"crl_v2.pem", "2026-12-15T17:38:24Z", std::string("2051-01-01T00:00:00Z")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // addDateTime keeps whole seconds only. Without rounding down, a start at 12:00:00.7 would
        // seem later than a record stamped 12:00:00.
        const TimePoint before = date::floor<std::chrono::seconds>(currentTime());
        const RevokedCertificatesList record(fixture(c.file));
        EXPECT_EQ(record.issuerName, caName);
        EXPECT_EQ(record.notBefore, c.notBefore);
        EXPECT_EQ(record.nextUpdate, c.nextUpdate);
        const TimePoint added = at(record.addDateTime);
        EXPECT_TRUE(added >= before && added <= currentTime()) << record.addDateTime;
        // Members come in alphabetical order, so addDateTime stands first and notBefore last.
        EXPECT_EQ(Json::dump(record), "{\"addDateTime\":\"" + record.addDateTime + "\",\"issuerName\":\"" + caName +
                                          "\",\"nextUpdate\":\"" + *c.nextUpdate + "\",\"notBefore\":\"" +
                                          c.notBefore + "\"}");
    }
    // The bytes are well-formed DER, a SEQUENCE holding the INTEGER 1, but no CRL, so the refusal
    // concerns the structure.
    EXPECT_THROW(RevokedCertificatesList(Bytes{0x30, 0x03, 0x02, 0x01, 0x01}), ASNModuleException);
    EXPECT_ANY_THROW(RevokedCertificatesList(Bytes{}));

    // Stored as an item with the CRL's bytes as added.
    testsupport::TempFolder temp;
    auto store = makeGOSTIntegrityStorage<hoardix::Item<RevokedCertificatesList>>(temp.path(), ".json", false);
    const Bytes crl = fixture("crl512.der");
    store->set(hoardix::Usi("CRL"), hoardix::Item<RevokedCertificatesList>(crl, RevokedCertificatesList(crl)));
    const auto item = store->get(hoardix::Usi("CRL"));
    EXPECT_EQ(item.data, crl);
    EXPECT_EQ(item.metadata.issuerName, "C=RU;O=Talvex Test;CN=Talvex Test CA 512;");
    EXPECT_EQ(item.metadata.nextUpdate, std::string("2026-12-22T17:38:24Z"));
}

// The names "i" and "s" differ on purpose of comparison from those in the fixtures, so a test can
// tell whether a name came from the record or from the certificate's bytes.
hoardix::Item<CertificateMetadata> certificateItem(const Bytes& data)
{
    return hoardix::Item<CertificateMetadata>(
        data, CertificateMetadata(Json::parse("{\"usi\":\"CERT1\",\"public_key\":\"AQ==\",\"secret_key_usi\":\"CERT1\","
                                              "\"issuer_name\":\"i\",\"subject_name\":\"s\"}")));
}

TEST(Certificate, ExpiryWarningTable)
{
    // A fixed time, passed in as an argument, keeps the table valid on any day the test runs.
    const TimePoint now = at("2027-01-01T12:00:00Z");
    const std::string usi = "CERT1";
    const std::string soon = "Certificate with usi `CERT1` expires at ";
    const std::string gone = "Certificate with usi `CERT1` expired at ";
    const std::string left = " (less then 1 month (30 days) left)";
    struct Case {
        std::string notAfter;
        std::optional<std::string> warning;
    };
    // Both limits are exact to the second. The warning needs less than 30 full days, so 31 January
    // 12:00:00 gives none and 11:59:59 gives one, while a not-after equal to now already counts as
    // expired.
    const std::vector<Case> cases{
        {"270130120000Z", soon + "2027-01-30T12:00:00Z" + left},  // 29 days ahead
        {"270201120000Z", std::nullopt},                          // 31 days ahead
        {"270131120000Z", std::nullopt},                          // exactly 30 days
        {"270131115959Z", soon + "2027-01-31T11:59:59Z" + left},
        {"270101120000Z", gone + "2027-01-01T12:00:00Z"},  // the current second
        {"261231120000Z", gone + "2026-12-31T12:00:00Z"},
        {"20270115000000Z", soon + "2027-01-15T00:00:00Z" + left},  // GeneralizedTime
        {"20510630173823Z", std::nullopt},
        {"491231235959Z", std::nullopt},  // two-digit years below 50 are 20xx
        {"500101000000Z", gone + "1950-01-01T00:00:00Z"},
    };
    // Not-after times are in UTC, so a zone many hours away must give the same texts. ScopedEnv
    // limits the changed TZ to one pass of the loop.
    for (const char* zone : {"UTC", "Asia/Vladivostok"}) {
        ScopedEnv scope("TZ", zone);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(zone) + " " + c.notAfter);
            EXPECT_EQ(Certificate::expiryWarning(usi, c.notAfter, now), c.warning);
        }
    }
    // Text that is no time at all throws and does not pass as "no warning".
    EXPECT_THROW(Certificate::expiryWarning(usi, "soon", now), ASNModuleException);
}

TEST(Certificate, FromStoredItems)
{
    for (const char* file : {"ee256.der", "ee256.pem"}) {
        SCOPED_TRACE(file);
        testsupport::LogCapture log;
        const Certificate certificate(certificateItem(fixture(file)));
        // This certificate ends in 2051, outside the 30 days, so the constructor has nothing to
        // warn about.
        EXPECT_TRUE(log.messages(el::Level::Warning).empty());
        EXPECT_FALSE(certificate.is_expired());
        const int64_t left = certificate.expires_in();
        // The clock moves on between the two calls, so the results are compared with a tolerance
        // on either side, in the same ticks that count() returns.
        const int64_t expected = (at("2051-06-30T17:38:23Z") - currentTime()).count();
        EXPECT_LE(left, expected + 10000000);
        EXPECT_GE(left, expected - 10000000);
        EXPECT_EQ(certificate.data, fixture(file));
        EXPECT_EQ(certificate.metadata.usi, "CERT1");
        // The record's issuer is "i", so this value can only come from the certificate's bytes.
        EXPECT_EQ(certificate.issuer_name(), caName);
    }
    // Valid for 30 days from when it was made: whatever today is, the line
    // the constructor logs is the one for its not-after time now.
    testsupport::LogCapture log;
    const Certificate shortLived(certificateItem(fixture("v1.der")));
    const auto expected = Certificate::expiryWarning("CERT1", "270114173824Z", currentTime());
    // Stops the test before the empty optional would be dereferenced below.
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(log.messages(el::Level::Warning), std::vector<std::string>{*expected});
    // The comparison includes equality, matching the table above: at the very second of not-after
    // the certificate has expired.
    EXPECT_EQ(shortLived.is_expired(), currentTime() >= at("2027-01-14T17:38:24Z"));

    // An empty SEQUENCE is valid DER but has none of the parts of a certificate.
    EXPECT_THROW(Certificate(certificateItem(Bytes{0x30, 0x00})), ASNModuleException);
}

}  // namespace
