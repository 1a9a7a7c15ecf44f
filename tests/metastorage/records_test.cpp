// The stored records: exact JSON texts, reading errors, key usages, key
// lifetimes and warnings (in UTC and in a zone ten hours ahead), local views.
#include <cstdlib>
#include <ctime>
#include <functional>

#include <gtest/gtest.h>

#include "CertificateMetadata.h"
#include "CsrGenMetadata.h"
#include "KeyMetadata.h"
#include "KeyUsageConstraint.h"
#include "LogCapture.h"
#include "MessageOf.h"
#include "RevokedCertificatesList.h"
#include "ScopedEnv.h"
#include "Utils.h"
#include "exceptions/Exceptions.h"
#include "hoardix/Storage.h"

namespace {

using hoardix::Json;
using testsupport::messageOf;
using testsupport::ScopedEnv;

// Tests that touch local time run once under each of these TZ values. The second is far enough
// from UTC to move a time onto another calendar day, so code that mixes up local and UTC fields
// gives a different text there.
const char* const zones[] = {"UTC", "Asia/Vladivostok"};

// Instantiations go into the case table as plain functions, so one table can hold different record
// types.
template <class Record>
std::string roundTrip(const std::string& text)
{
    // Reading and writing are tested in one step: the text becomes a Record, and only what that
    // Record kept can come out again. Unknown keys therefore vanish and the order of the input
    // leaves no trace.
    return Json::dump(Record(Json::parse(text)));
}

bool isNowText(const std::string& text)
{
    // The length is tested first, so that the indexed characters exist. A text such as
    // 2024-05-01T10:20:30Z has 20 characters, with a dash at index 4 and the T at index 10.
    if (text.size() != 20 || text[4] != '-' || text[10] != 'T' || text.back() != 'Z')
        return false;
    const auto parsed = parseTime(text, "%Y-%m-%dT%TZ");
    const auto now = currentTime();
    // The clock is read after the record was made, so a right time can't lie ahead of it. Five
    // seconds of slack cover the cut to whole seconds and a slow run.
    return parsed <= now && now - parsed < std::chrono::seconds(5);
}

TEST(Records, RoundTripsKeepTheExactText)
{
    // The trip is a std::function so that each row can name its own record type, while input and
    // expected output stay plain texts.
    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> trip;
        std::string in;
        std::string out;
    };
    // The members already stand in the alphabetical order of the written form, so this text serves
    // as both input and expected output. The name holds raw UTF-8 bytes, which must come back
    // unescaped, and the usi shows that a bar and an equals sign are accepted.
    const std::string key =
        "{\"algorithm\":\"1.2.643.7.1.1.1.1\",\"creationDateTime\":\"2024-01-31T12:00:00Z\",\"name\":\"\xd0\x9a\","
        "\"notAfter\":\"2025-04-30T23:59:59Z\",\"params\":\"p=1\",\"publicKey\":\"AQID\",\"usi\":\"K|1=\"}";
    // The empty authority_key_id must survive as an empty string: an optional member that is
    // present but empty differs from an absent one, which is left out when written.
    const std::string certificate =
        "{\"authority_key_id\":\"\",\"created\":\"2024-05-01T10:20:30Z\",\"issuer_name\":\"CN=Ca;O=Org;\","
        "\"public_key\":\"BAUG\",\"secret_key_name\":\"my key\",\"secret_key_usi\":\"ABC\",\"subject_key_id\":\"qrs=\","
        "\"subject_name\":\"CN=Me;\",\"usi\":\"ABC\"}";
    // Output keys are sorted whatever the input order. Key records parse their times, so a text
    // that does not parse becomes 1970-01-01T00:00:00Z, while CRL records keep any text, even
    // "yesterday". A request drops both PINs, the algorithm and its parameter set when written,
    // turns nonRepudiation into contentCommitment and orders the key usages by rising bit value,
    // but keeps repeated extended usages in place.
    const std::vector<Case> cases{
        {"key record, every member", roundTrip<KeyMetadata>, key, key},
        {"key record, keys in any order and unknown keys",
         roundTrip<KeyMetadata>,
         "{\"usi\":\"U\",\"name\":\"n\",\"x\":1,\"notAfter\":\"2025-04-15T08:30:00Z\",\"algorithm\":\"a\","
         "\"creationDateTime\":\"2024-01-15T08:30:00Z\"}",
         "{\"algorithm\":\"a\",\"creationDateTime\":\"2024-01-15T08:30:00Z\",\"name\":\"n\","
         "\"notAfter\":\"2025-04-15T08:30:00Z\",\"usi\":\"U\"}"},
        {"key record, a time that does not parse", roundTrip<KeyMetadata>,
         "{\"usi\":\"U\",\"name\":\"n\",\"algorithm\":\"a\",\"notAfter\":\"soon\",\"creationDateTime\":\"2024-01-15\"}",
         "{\"algorithm\":\"a\",\"creationDateTime\":\"1970-01-01T00:00:00Z\",\"name\":\"n\","
         "\"notAfter\":\"1970-01-01T00:00:00Z\",\"usi\":\"U\"}"},
        {"certificate record, every member", roundTrip<CertificateMetadata>, certificate, certificate},
        {"certificate record, no optional member", roundTrip<CertificateMetadata>,
         "{\"usi\":\"ABC\",\"created\":\"2024-05-01T10:20:30Z\",\"public_key\":\"\",\"secret_key_usi\":\"ABC\","
         "\"issuer_name\":\"CN=Ca;\",\"subject_name\":\"CN=Me;\",\"other\":[1]}",
         "{\"created\":\"2024-05-01T10:20:30Z\",\"issuer_name\":\"CN=Ca;\",\"public_key\":\"\","
         "\"secret_key_usi\":\"ABC\",\"subject_name\":\"CN=Me;\",\"usi\":\"ABC\"}"},
        {"CRL record with nextUpdate", roundTrip<RevokedCertificatesList>,
         "{\"issuerName\":\"CN=Ca;\",\"notBefore\":\"2024-01-05T10:30:00Z\",\"nextUpdate\":\"2024-02-05T10:30:00Z\","
         "\"addDateTime\":\"2024-01-06T00:00:00Z\"}",
         "{\"addDateTime\":\"2024-01-06T00:00:00Z\",\"issuerName\":\"CN=Ca;\",\"nextUpdate\":\"2024-02-05T10:30:00Z\","
         "\"notBefore\":\"2024-01-05T10:30:00Z\"}"},
        {"CRL record, times kept as they stand", roundTrip<RevokedCertificatesList>,
         "{\"issuerName\":\"CN=Ca;\",\"notBefore\":\"240105103000Z\",\"addDateTime\":\"yesterday\"}",
         "{\"addDateTime\":\"yesterday\",\"issuerName\":\"CN=Ca;\",\"notBefore\":\"240105103000Z\"}"},
        {"request record, every written member", roundTrip<CsrGenMetadata>,
         "{\"subjectName\":\"CN=Test;\",\"created\":\"2024-06-01T10:00:00Z\",\"keyUsage\":[\"keyEncipherment\","
         "\"digitalSignature\",\"nonRepudiation\"],\"extKeyUsage\":[\"1.3.6.1.5.5.7.3.2\",\"1.3.6.1.5.5.7.3.2\"],"
         "\"keyUsi\":\"KEY\",\"keyName\":\"name\",\"currentCert\":\"CERT\",\"signerSubjectName\":\"CN=Signer;\","
         "\"attribute\":{\"oid\":\"1.2.3\",\"value\":\"v\"},\"newPin\":\"1234\",\"currentCertKeyPin\":\"5678\","
         "\"algorithm\":\"gostr34102012-gostr34112012-256-exch\",\"algorithmParamset\":\"x\"}",
         "{\"attribute\":{\"oid\":\"1.2.3\",\"value\":\"v\"},\"created\":\"2024-06-01T10:00:00Z\","
         "\"currentCert\":\"CERT\",\"extKeyUsage\":[\"1.3.6.1.5.5.7.3.2\",\"1.3.6.1.5.5.7.3.2\"],\"keyName\":\"name\","
         "\"keyUsage\":[\"keyEncipherment\",\"contentCommitment\",\"digitalSignature\"],\"keyUsi\":\"KEY\","
         "\"signerSubjectName\":\"CN=Signer;\",\"subjectName\":\"CN=Test;\"}"},
        {"request record, the key's name defaults to its usi", roundTrip<CsrGenMetadata>,
         "{\"subjectName\":\"CN=Test;\",\"created\":\"2024-06-01T10:00:00Z\",\"keyUsi\":\"KEY\",\"newPin\":\"1\"}",
         "{\"created\":\"2024-06-01T10:00:00Z\",\"extKeyUsage\":[],\"keyName\":\"KEY\",\"keyUsage\":[],"
         "\"keyUsi\":\"KEY\",\"subjectName\":\"CN=Test;\"}"},
        {"attribute", roundTrip<Attribute>, "{\"value\":\"\xd0\xa4\",\"oid\":\"1.2.643.100.1\"}",
         "{\"oid\":\"1.2.643.100.1\",\"value\":\"\xd0\xa4\"}"},
        {"stored certificate item", roundTrip<hoardix::Item<CertificateMetadata>>,
         "{\"metadata\":" + certificate + ",\"data\":\"MAMCAQU=\"}",
         "{\"data\":\"MAMCAQU=\",\"metadata\":" + certificate + "}"},
    };
    for (const Case& c : cases) {
        // All rows share one assertion, so the trace is what tells which of them failed.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.trip(c.in), c.out);
    }
}

TEST(Records, DefaultsWhenAbsent)
{
    // With the subject name as the only member, this is the smallest request that can be read; all
    // that follows comes from defaults.
    const CsrGenMetadata request(Json::parse("{\"subjectName\":\"CN=Test;\"}"));
    EXPECT_EQ(request.algorithm.name(), "gostr34102012-gostr34112012-256");
    EXPECT_EQ(request.algorithm.oid(), "1.2.643.7.1.1.3.2");
    EXPECT_EQ(request.algorithmParamset, "gostr34102012-256-cryptoProAParamSet");
    // An absent keyUsage leaves the set without members, whereas a keyUsage read from an empty
    // list has one member, as the Constraints test shows. The bits are 0 both ways.
    EXPECT_TRUE(request.keyUsage.constraints.empty());
    EXPECT_EQ(request.keyUsage.bits, 0u);
    EXPECT_TRUE(request.extKeyUsage.oids.empty());
    // One optional that holds a value is enough to make the whole expression true. This includes
    // keyName, which takes the usi as its default only when there is a usi.
    EXPECT_FALSE(request.keyUsi || request.keyName || request.currentCert || request.attribute ||
                 request.signerSubjectName || request.newPin || request.currentCertKeyPin);
    EXPECT_TRUE(isNowText(request.created)) << request.created;
    // The creation time differs from run to run, so the expected text borrows it from the record.
    // Both usage lists are written even when empty, while unset optional members are left out.
    EXPECT_EQ(Json::dump(request),
              "{\"created\":\"" + request.created + "\",\"extKeyUsage\":[],\"keyUsage\":[],\"subjectName\":\"CN=Test;\"}");

    // No creation time is given, so the record has to fill in the current one. The five members
    // present are the ones a certificate record can't be read without.
    const CertificateMetadata certificate(Json::parse(
        "{\"usi\":\"A\",\"public_key\":\"AQ==\",\"secret_key_usi\":\"A\",\"issuer_name\":\"i\",\"subject_name\":\"s\"}"));
    EXPECT_TRUE(isNowText(certificate.created)) << certificate.created;
    EXPECT_FALSE(certificate.authority_key_id || certificate.subject_key_id || certificate.secret_key_name);
}

// Reading stops at the first problem, so the messages also fix the order in which members are
// read. Moving a check in a reader can change which message comes out for a text with several
// faults.
TEST(Records, ReadingErrors)
{
    struct Case {
        const char* what;
        std::function<void()> read;
        std::string message;
    };
    // The inner lambda captures the text by copy because it is stored in the table and runs long
    // after the reference parameter is gone. Nothing is parsed until the case loop calls it.
    const auto certificate = [](const std::string& text) { return [text] { CertificateMetadata(Json::parse(text)); }; };
    const auto key = [](const std::string& text) { return [text] { KeyMetadata(Json::parse(text)); }; };
    const auto request = [](const std::string& text) { return [text] { CsrGenMetadata(Json::parse(text)); }; };
    const auto crl = [](const std::string& text) { return [text] { RevokedCertificatesList(Json::parse(text)); }; };
    // Several rows hold two problems to pin the order: a key with a bad usi and no name reports
    // the name, and a request without a subject reports that before its unknown usage. The text
    // "x" given as a time raises nothing, so the row without creationDateTime reaches the missing
    // key. The "bad any_cast" text comes from the standard library, not from the readers.
    const std::vector<Case> cases{
        {"certificate: not an object", certificate("[]"), "Can not cast CertificateMetadata to List"},
        {"certificate: no usi", certificate("{}"), "No key \"usi\" found"},
        {"certificate: usi of another kind", certificate("{\"usi\":1}"), "Can not cast usi to int"},
        {"certificate: secret key usi with a space",
         certificate("{\"usi\":\"A\",\"public_key\":\"\",\"secret_key_usi\":\"A B\"}"), "Invalid usi \"A B\""},
        {"certificate: no subject name",
         certificate("{\"usi\":\"A\",\"public_key\":\"\",\"secret_key_usi\":\"A\",\"issuer_name\":\"i\"}"),
         "No key \"subject_name\" found"},
        {"key: name checked first", key("{\"usi\":\"bad usi\"}"), "No key \"name\" found"},
        {"key: usi checked", key("{\"name\":\"n\",\"usi\":\"bad usi\"}"), "Invalid usi \"bad usi\""},
        {"key: no creation time", key("{\"name\":\"n\",\"usi\":\"U\",\"algorithm\":\"a\",\"notAfter\":\"x\"}"),
         "No key \"creationDateTime\" found"},
        {"key: params of another kind",
         key("{\"name\":\"n\",\"usi\":\"U\",\"algorithm\":\"a\",\"notAfter\":\"x\",\"creationDateTime\":\"x\","
             "\"params\":true}"),
         "Can not cast params to bool"},
        {"request: subject name before the usages", request("{\"keyUsage\":[\"signing\"]}"),
         "No key \"subjectName\" found"},
        {"request: an unknown usage", request("{\"subjectName\":\"s\",\"keyUsage\":[\"signing\"]}"),
         "Not found : Key constraint : signing"},
        {"request: usages not a list", request("{\"subjectName\":\"s\",\"keyUsage\":\"crlSign\"}"), "bad any_cast"},
        {"request: a usage of another kind", request("{\"subjectName\":\"s\",\"keyUsage\":[1]}"),
         "Can not cast keyUsage to int"},
        {"request: an unknown algorithm", request("{\"subjectName\":\"s\",\"algorithm\":\"no-algorithm\"}"),
         "Algorithm with name 'no-algorithm' is not supported"},
        {"request: key usi checked", request("{\"subjectName\":\"s\",\"keyUsi\":\"a-b\"}"), "Invalid usi \"a-b\""},
        {"request: attribute without value", request("{\"subjectName\":\"s\",\"attribute\":{\"oid\":\"1.2\"}}"),
         "No key \"value\" found"},
        {"request: extended usages of another kind", request("{\"subjectName\":\"s\",\"extKeyUsage\":[\"1.2\",2]}"),
         "Can not cast extKeyUsage to int"},
        {"CRL: no issuer", crl("{\"notBefore\":\"x\",\"addDateTime\":\"x\"}"), "No key \"issuerName\" found"},
        {"CRL: no time added", crl("{\"issuerName\":\"i\",\"notBefore\":\"x\"}"), "No key \"addDateTime\" found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The closure runs inside messageOf, which hands back the text of the error for the
        // comparison.
        EXPECT_EQ(messageOf(c.read), c.message);
    }
    // Comparing messages says nothing about the exception type, so the type for an unknown
    // algorithm is checked separately.
    EXPECT_THROW(CsrGenMetadata(Json::parse("{\"subjectName\":\"s\",\"algorithm\":\"x\"}")), exceptions::NotSupported);
}

TEST(KeyUsage, Constraints)
{
    // The member count is kept apart from the bits and the written text because a member with no
    // bits shows up only in the count.
    struct Case {
        std::string json;
        uint32_t bits;
        std::string written;
        size_t members;
    };
    // Bits add up: digitalSignature 0x8000 and keyEncipherment 0x2000 give 0xA000. Two names for
    // one constraint, or one name repeated, count as a single member. In the last row
    // noConstraints adds a second member but neither a bit nor a written name. An empty list still
    // yields one member.
    const std::vector<Case> cases{
        {"[\"nonRepudiation\",\"contentCommitment\"]", 0x4000, "[\"contentCommitment\"]", 1},
        {"[\"digitalSignature\",\"keyEncipherment\"]", 0xA000, "[\"keyEncipherment\",\"digitalSignature\"]", 2},
        {"[]", 0, "[]", 1},
        {"[\"noConstraints\"]", 0, "[]", 1},
        {"[\"decipherOnly\",\"encipherOnly\",\"crlSign\",\"keyCertSign\",\"keyAgreement\",\"dataEncipherment\"]", 0x1F80,
         "[\"decipherOnly\",\"encipherOnly\",\"crlSign\",\"keyCertSign\",\"keyAgreement\",\"dataEncipherment\"]", 6},
        {"[\"crlSign\",\"crlSign\",\"noConstraints\"]", 0x200, "[\"crlSign\"]", 2},
    };
    // Usages have nothing to do with time, so the same expected values must hold under both zones.
    for (const char* zone : zones) {
        ScopedEnv scope("TZ", zone);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(zone) + " " + c.json);
            const KeyUsageConstraints constraints(Json::parse(c.json));
            EXPECT_EQ(constraints.bits, c.bits);
            EXPECT_EQ(constraints.constraints.size(), c.members);
            EXPECT_EQ(Json::dump(constraints), c.written);
        }
    }
    // Default construction is not the same as reading an empty list: here there are no members at
    // all, though both are written as [].
    const KeyUsageConstraints empty;
    EXPECT_TRUE(empty.constraints.empty());
    EXPECT_EQ(Json::dump(empty), "[]");

    try {
        // The try block is used instead of EXPECT_THROW because the numeric code is checked along
        // with the type and the text.
        KeyUsageConstraint("signing");
        // Reached only if the constructor accepts the name; FAIL then leaves the whole test, so
        // the checks below it are skipped too.
        FAIL() << "no error";
    } catch (const exceptions::NotFound& error) {
        EXPECT_EQ(error.code(), 1200u);
        EXPECT_STREQ(error.what(), "Not found : Key constraint : signing");
    }
    // Capturing starts only here, after the many constraints built above, so the exact comparison
    // sees just the one made next.
    testsupport::LogCapture log;
    EXPECT_EQ(KeyUsageConstraint("nonRepudiation").bit, 0x4000);
    // The logged line gives the name as passed, the name it is stored under and the bit in
    // decimal: 16384 is 0x4000.
    EXPECT_EQ(log.messages(el::Level::Debug),
              std::vector<std::string>{"nonRepudiation -> contentCommitment -> 16384"});
    // Extended usages behave as a list, not a set: order and repeats survive, unlike the key
    // usages above.
    EXPECT_EQ(Json::dump(ExtendedKeyUsageOids(Json::parse("[\"b\",\"a\",\"b\"]"))), "[\"b\",\"a\",\"b\"]");
    EXPECT_THROW(ExtendedKeyUsageOids(Json::parse("{}")), std::bad_any_cast);
}

KeyTime keyTime(int year, int month, int day, int hour, int minute, int second)
{
    // The fields count as in std::tm, with years from 1900 and months from 0, so January 2024 is
    // stored as year 124, month 0. Day and time fields go in unchanged.
    return KeyTime{year - 1900, month - 1, day, hour, minute, second};
}

// A key lives 15 calendar months, counted on the local calendar and only then turned into UTC. If
// the final month lacks the starting day, the end is the last second of that month's last day.
TEST(KeyMetadata, EndOfLifeOnTheLocalCalendar)
{
    struct Case {
        KeyTime created;  // local calendar fields, as the engine gives them
        // UTC texts of the creation and of the end of life, per zone.
        std::string createdUtc;
        std::string notAfterUtc;
        std::string createdVladivostok;
        std::string notAfterVladivostok;
    };
    // 31 January 2024 plus 15 months falls in April 2025, which has 30 days, so the end is 30
    // April 23:59:59 local, or 13:59:59Z in Vladivostok. The last row tells local from UTC
    // counting: midnight on 1 September there is 31 August 14:00Z, and counting from that UTC date
    // would land in November with a clamped time instead of 1 December 00:00 local.
    const std::vector<Case> cases{
        {keyTime(2024, 1, 31, 12, 0, 0), "2024-01-31T12:00:00Z", "2025-04-30T23:59:59Z", "2024-01-31T02:00:00Z",
         "2025-04-30T13:59:59Z"},
        {keyTime(2024, 1, 15, 8, 30, 0), "2024-01-15T08:30:00Z", "2025-04-15T08:30:00Z", "2024-01-14T22:30:00Z",
         "2025-04-14T22:30:00Z"},
        {keyTime(2023, 11, 30, 10, 0, 0), "2023-11-30T10:00:00Z", "2025-02-28T23:59:59Z", "2023-11-30T00:00:00Z",
         "2025-02-28T13:59:59Z"},
        {keyTime(2024, 2, 29, 9, 0, 0), "2024-02-29T09:00:00Z", "2025-05-29T09:00:00Z", "2024-02-28T23:00:00Z",
         "2025-05-28T23:00:00Z"},
        {keyTime(2022, 11, 30, 1, 2, 3), "2022-11-30T01:02:03Z", "2024-02-29T23:59:59Z", "2022-11-29T15:02:03Z",
         "2024-02-29T13:59:59Z"},
        {keyTime(2024, 12, 31, 23, 59, 59), "2024-12-31T23:59:59Z", "2026-03-31T23:59:59Z", "2024-12-31T13:59:59Z",
         "2026-03-31T13:59:59Z"},
        {keyTime(2024, 9, 1, 0, 0, 0), "2024-09-01T00:00:00Z", "2025-12-01T00:00:00Z", "2024-08-31T14:00:00Z",
         "2025-11-30T14:00:00Z"},
    };
    for (const char* zone : zones) {
        ScopedEnv scope("TZ", zone);
        // Picks the column of expected texts; the local fields passed in are the same for both
        // zones.
        const bool utc = std::string(zone) == "UTC";
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(zone) + " " + c.createdUtc);
            EXPECT_EQ(formatIsoTime(KeyMetadata::creationTime(c.created)), utc ? c.createdUtc : c.createdVladivostok);
            EXPECT_EQ(formatIsoTime(KeyMetadata::endOfLife(c.created)), utc ? c.notAfterUtc : c.notAfterVladivostok);
        }
    }
}

TEST(KeyMetadata, ExpiryWarning)
{
    // A fixed moment is passed in place of the clock, so the limits can be tested to the second.
    const TimePoint now = parseTime("2025-03-01T12:00:00Z", "%Y-%m-%dT%TZ");
    const std::string line = "Key with usi `K` expires at ";
    struct Case {
        // Distance from now to the end of life; negative when the key has already expired.
        std::chrono::seconds ahead;
        bool warns;
    };
    // The limit is strict: 30 days less one second warns, exactly 30 days does not. There is no
    // lower limit, so a key ending now or one that ended 400 days ago warns as well.
    const std::vector<Case> cases{{std::chrono::hours(24 * 29), true},
                                  {std::chrono::hours(24 * 31), false},
                                  {std::chrono::hours(24 * 30) - std::chrono::seconds(1), true},
                                  {std::chrono::hours(24 * 30), false},
                                  {std::chrono::seconds(0), true},
                                  {-std::chrono::hours(24 * 400), true}};
    for (const char* zone : zones) {
        ScopedEnv scope("TZ", zone);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(zone) + " " + std::to_string(c.ahead.count()));
            const TimePoint end = now + c.ahead;
            const auto warning = KeyMetadata::expiryWarning(hoardix::Usi("K"), end, now);
            // A mismatch ends the test here; past this point the text is compared only where a
            // warning exists.
            ASSERT_EQ(warning.has_value(), c.warns);
            if (warning) {
                EXPECT_EQ(*warning, line + formatIsoTime(end) + " (less then 1 month (30 days) left)");
            }
        }
    }
}

// A local calendar time `shift` from now, as the engine's key time.
KeyTime localFields(std::chrono::seconds shift)
{
    // The shift is in exact seconds, not calendar days, so 24 hours back means 86400 seconds
    // whatever the zone.
    const std::time_t when = std::time(nullptr) + shift.count();
    std::tm local{};
    // The conversion follows the TZ in force, so callers must call this while their ScopedEnv is
    // alive; otherwise the fields would belong to another zone than the one the record reads them
    // in.
    localtime_r(&when, &local);
    // KeyTime counts years and months as std::tm does, so the fields are copied without any
    // offset.
    return KeyTime{local.tm_year, local.tm_mon, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

TEST(KeyMetadata, FromTheEngineKeyList)
{
    // The list nodes are given writable arrays, since a string literal does not convert to a plain
    // char pointer.
    char keyName[] = "KEY2";
    char otherName[] = "KEY";
    char algorithm[] = "1.2.643.7.1.1.1.1";
    char otherAlgorithm[] = "other";
    // The tail is built first because the head needs its address. The search starts at KEY, a
    // prefix of the wanted KEY2 with a different algorithm, so a match on the prefix alone would
    // pick up "other".
    __ListOfKeys second{keyName, algorithm, nullptr};
    __ListOfKeys first{otherName, otherAlgorithm, &second};
    for (const char* zone : zones) {
        ScopedEnv scope("TZ", zone);
        SCOPED_TRACE(zone);
        // A new capture for each zone keeps the warning of the previous round out of the counts
        // below.
        testsupport::LogCapture log;
        // Made a day ago: no warning.
        const KeyMetadata fresh(&first, hoardix::Usi("KEY2"), "my key", localFields(-std::chrono::hours(24)),
                                std::vector<uint8_t>{1, 2});
        // This value stands only in the second node, which proves that the search went past the
        // head of the list.
        EXPECT_EQ(fresh.algorithm, "1.2.643.7.1.1.1.1");
        EXPECT_EQ(fresh.name, "my key");
        EXPECT_FALSE(fresh.params);
        EXPECT_TRUE(log.messages(el::Level::Warning).empty());
        // Local fields must turn back into the moment they came from; a zone mistake would put the
        // age hours off. The upper bound allows for the time that passes between the two clock
        // readings.
        const auto age = currentTime() - fresh.creationDateTime;
        EXPECT_TRUE(age >= std::chrono::hours(24) && age < std::chrono::hours(24) + std::chrono::seconds(5));
        // Made 15 months less 10 days ago: the end is near.
        const KeyMetadata old(&first, hoardix::Usi("KEY2"), "old", localFields(-std::chrono::hours(24 * 448)),
                              std::nullopt);
        // The capture has run since before the fresh record, which gave no warning, so the single
        // entry must come from the old one. Fifteen months are about 456 days, so an age of 448
        // days leaves a little over a week, well inside the 30-day limit.
        const auto warnings = log.messages(el::Level::Warning);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0], "Key with usi `KEY2` expires at " + formatIsoTime(old.notAfter) +
                                   " (less then 1 month (30 days) left)");
        // This record was given no public key bytes, so its JSON must not carry a publicKey text.
        EXPECT_FALSE(Json::hasPair(old.to_json(), "publicKey", std::string()));
    }
    // When no node matches, the constructor throws instead of leaving the algorithm blank. The
    // empty braces stand for an absent public key.
    EXPECT_EQ(messageOf([&] { KeyMetadata(&first, hoardix::Usi("KEY3"), "n", keyTime(2024, 1, 1, 0, 0, 0), {}); }),
              "Can not find key with name \"KEY3\"");
    // KE is the beginning of both names in the list, so this fails only if names are compared
    // whole.
    EXPECT_EQ(messageOf([&] { KeyMetadata(&first, hoardix::Usi("KE"), "n", keyTime(2024, 1, 1, 0, 0, 0), {}); }),
              "Can not find key with name \"KE\"");
}

TEST(Records, LocalViews)
{
    // The end time is late in the UTC day on purpose: ten hours more carry it into the next date.
    const KeyMetadata key(Json::parse("{\"name\":\"n\",\"usi\":\"U\",\"algorithm\":\"a\","
                                      "\"creationDateTime\":\"2024-01-15T08:30:00Z\",\"notAfter\":\"2025-04-15T20:30:00Z\"}"));
    const RevokedCertificatesList crl(Json::parse("{\"issuerName\":\"CN=Ca;\",\"notBefore\":\"2024-01-05T10:30:00Z\","
                                                  "\"nextUpdate\":\"2024-02-05T10:30:00Z\",\"addDateTime\":\"2024-01-06T20:00:00Z\"}"));
    const CsrGenMetadata request(Json::parse("{\"subjectName\":\"CN=Test;\",\"created\":\"2024-06-01T10:00:00Z\","
                                             "\"keyUsi\":\"KEY\",\"keyUsage\":[\"crlSign\"],\"signerSubjectName\":\"CN=S;\"}"));
    {
        // The inner block ends this setting before the other zone is set. With no offset, the
        // local view must equal the stored text.
        ScopedEnv scope("TZ", "UTC");
        EXPECT_EQ(Json::encode(key._structure(false)), Json::dump(key));
        EXPECT_EQ(Json::encode(crl._structure(false)), Json::dump(crl));
    }
    ScopedEnv scope("TZ", "Asia/Vladivostok");
    // Capturing begins just before json_text, so that the two debug lines it writes can be
    // compared exactly.
    testsupport::LogCapture log;
    // The local view shifts the clock fields and keeps the format with its Z: 08:30 becomes 18:30,
    // and 20:30 on 15 April becomes 06:30 on the 16th.
    EXPECT_EQ(key.json_text(), "{\"algorithm\":\"a\",\"creationDateTime\":\"2024-01-15T18:30:00Z\",\"name\":\"n\","
                               "\"notAfter\":\"2025-04-16T06:30:00Z\",\"usi\":\"U\"}");
    // The log shows the times in UTC, before the shift.
    EXPECT_EQ(log.messages(el::Level::Debug),
              (std::vector<std::string>{"creationDateTime 2024-01-15T08:30:00Z", "notAfter 2025-04-15T20:30:00Z"}));
    // The stored form must not follow the zone, and making a local view must leave the record
    // itself unchanged.
    EXPECT_EQ(Json::dump(key), "{\"algorithm\":\"a\",\"creationDateTime\":\"2024-01-15T08:30:00Z\",\"name\":\"n\","
                               "\"notAfter\":\"2025-04-15T20:30:00Z\",\"usi\":\"U\"}");
    // CRL times are held as texts, yet the local view shifts them too: 20:00 on 6 January becomes
    // 06:00 on the 7th.
    EXPECT_EQ(Json::encode(crl._structure(false)),
              "{\"addDateTime\":\"2024-01-07T06:00:00Z\",\"issuerName\":\"CN=Ca;\",\"nextUpdate\":\"2024-02-05T20:30:00Z\","
              "\"notBefore\":\"2024-01-05T20:30:00Z\"}");
    // The view renames members: created becomes addDateTime, shifted from 10:00 to 20:00, and
    // keyUsi becomes key. Its usi is the request's own, passed as the first argument, and the key
    // name is left out.
    EXPECT_EQ(Json::dump(CsrInfo("REQ", request)),
              "{\"addDateTime\":\"2024-06-01T20:00:00Z\",\"extKeyUsage\":[],\"key\":\"KEY\",\"keyUsage\":[\"crlSign\"],"
              "\"signerSubjectName\":\"CN=S;\",\"subjectName\":\"CN=Test;\",\"usi\":\"REQ\"}");
}

}  // namespace
