// The certificate verifier over openssl-made chains and CRLs
// (tests/data/certificates_storage/make-fixtures.sh): one row per result code
// and per rule on issuers, issuer validity and chain loops.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Config.h"
#include "EngineFixture.h"
#include "LogCapture.h"
#include "NameConstraintRows.h"
#include "OpensslPki.h"
#include "Metastorage.h"
#include "Proxy.h"
#include "StorageTestSupport.h"
#include "Verifier.h"
#include "VerifierHome.h"
#include "exceptions/Exceptions.h"
#include "hoardix/StorageExceptions.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::filesystem::path fixtures = std::filesystem::path(TALVEX_TEST_DATA) / "certificates_storage" / "verifier";

// A name with a folder ("gost512/root.pem") is beside the verifier's folder.
Bytes fixture(const std::string& name)
{
    const std::filesystem::path path =
        name.find('/') == std::string::npos ? fixtures / name : fixtures.parent_path() / name;
    const std::string text = cryptotest::readFile(path);
    EXPECT_FALSE(text.empty()) << name;
    return Bytes(text.begin(), text.end());
}

std::string storedName(std::string name)
{
    for (char& c : name)
        if (c == '-' || c == '.' || c == '/')
            c = '_';
    return name;
}

struct Row {
    std::string name;
    std::vector<std::string> trusted;
    std::vector<std::string> lists;
    std::string tested;
    std::optional<std::string> expected;
    std::string config = "";
};

const std::vector<std::string> chain = {"root.pem", "inter.pem"};
const std::vector<std::string> lists = {"root.crl", "inter.crl"};

const std::vector<Row> rows = {
    {"valid leaf", chain, lists, "leaf.pem", std::nullopt},
    {"stored root by itself, no lists needed", {"root.pem"}, {}, "root.pem", std::nullopt},
    {"intermediate", chain, {"root.crl"}, "inter.pem", std::nullopt},
    {"self-signed, not stored", {"inter.pem"}, {}, "root.pem", "chainInvalid:noRoot"},
    {"issuer not stored", {}, {}, "leaf.pem", "chainInvalid:noRoot"},
    {"chain without its root", {"inter.pem"}, {"inter.crl"}, "leaf.pem", "chainInvalid:noRoot"},
    {"signed by another key of the issuer's name", chain, lists, "leaf-forged.pem",
     "chainInvalid:certificateSignatureInvalid"},
    {"expired leaf", chain, lists, "leaf-expired.pem", "validityPeriodInvalid"},
    {"leaf not yet valid", chain, lists, "leaf-future.pem", "validityPeriodInvalid"},
    {"no lists at all", chain, {}, "leaf.pem", "noRevocationList"},
    {"lists of another issuer only", chain, {"root512.crl"}, "leaf.pem", "noRevocationList"},
    {"root without a list", chain, {"inter.crl"}, "leaf.pem", "noRevocationList"},
    {"intermediate without a list", chain, {"root.crl"}, "leaf.pem", "noRevocationList"},
    // A list of the issuer's name that names another key is that key's: the
    // issuer has none (openssl: "unable to get certificate CRL").
    {"list of another key of the issuer's name", chain, {"root.crl", "inter-forged.crl"}, "leaf.pem",
     "noRevocationList"},
    {"next update before this update", chain, {"root.crl", "inter-baddates.crl"}, "leaf.pem",
     "invalidRevocationList:revocationListDatesInvalid"},
    // A list that is not current is not used; the current one decides.
    {"a future list beside a current one", chain, {"root.crl", "inter.crl", "inter-future.crl"}, "leaf.pem",
     std::nullopt},
    {"only a stale list", chain, {"root.crl", "inter-stale.crl"}, "leaf.pem", "noNewRevocationList"},
    {"revoked", chain, {"root.crl", "inter-revoked.crl"}, "leaf.pem", "revoked"},
    {"revoked in a stale list, a current one beside", chain, {"root.crl", "inter.crl", "inter-stale-revoked.crl"},
     "leaf.pem", std::nullopt},
    {"entry removed from the list", chain, {"root.crl", "inter-removed.crl"}, "leaf.pem", std::nullopt},
    {"intermediate revoked by the root", chain, {"root-revokes-inter.crl", "inter.crl"}, "leaf.pem", "revoked"},
    {"list current until 2060 (GeneralizedTime)", chain, {"root.crl", "inter-2060.crl"}, "leaf.pem", std::nullopt},
    {"required key usage present", chain, lists, "leaf.pem", std::nullopt,
     "key_usage_required=DIGITAL_SIGNATURE,CONTENT_COMMITMENT"},
    {"required key usage after a blank", chain, lists, "leaf.pem", "keyUsageInvalid",
     "key_usage_required=DIGITAL_SIGNATURE, CONTENT_COMMITMENT"},
    {"required key usage missing", chain, lists, "leaf.pem", "keyUsageInvalid", "key_usage_required=KEY_CERT_SIGN"},
    {"NO_CONSTRAINTS and a leaf without KeyUsage", chain, lists, "leaf-plain.pem", std::nullopt,
     "key_usage_required=NO_CONSTRAINTS"},
    {"NO_CONSTRAINTS and a leaf with KeyUsage", chain, lists, "leaf.pem", "keyUsageInvalid",
     "key_usage_required=NO_CONSTRAINTS"},
    {"required EKU present", chain, lists, "leaf.pem", std::nullopt,
     "extended_key_usage_required=1.3.6.1.5.5.7.3.2,1.2.643.2.2.34.6"},
    {"required EKU missing", chain, lists, "leaf.pem", "extendedKeyUsageInvalid",
     "extended_key_usage_required=1.3.6.1.5.5.7.3.4"},
    // An issuer must be allowed to issue.
    {"issuer without cA", {"root.pem", "inter-noca.pem"}, {"root.crl", "inter-noca.crl"}, "leaf-of-noca.pem",
     "chainInvalid:issuerNotCA"},
    {"issuer without keyCertSign", {"root.pem", "inter-nosign.pem"}, {"root.crl", "inter-nosign.crl"},
     "leaf-of-nosign.pem", "chainInvalid:issuerKeyUsageInvalid"},
    // Every certificate of the path is checked for validity.
    {"expired intermediate", {"root.pem", "inter-expired.pem"}, {"root.crl", "inter-expired.crl"},
     "leaf-of-expired.pem", "validityPeriodInvalid"},
    // Two CAs that issue each other: the walk ends.
    {"leaf of a mutual-issuer pair", {"mutual-a.pem", "mutual-b.pem"}, {}, "leaf-of-mutual.pem",
     "chainInvalid:noRoot"},
    {"one of a mutual-issuer pair", {"mutual-a.pem", "mutual-b.pem"}, {}, "mutual-a.pem", "chainInvalid:noRoot"},
    // A list serves only the certificates its issuing distribution point
    // takes in; one that names a point serves none of these, which name none.
    {"list of user certificates for a leaf", {"../asn/extensions/root.pem"}, {"../asn/extensions/idp-user.crl"},
     "../asn/extensions/leaf.pem", "noRevocationList"},
    {"list of CA certificates only for a leaf", {"../asn/extensions/root.pem"}, {"../asn/extensions/idp-ca.crl"},
     "../asn/extensions/leaf.pem", "noRevocationList"},
    {"list of attribute certificates only", {"../asn/extensions/root.pem"}, {"../asn/extensions/idp-attr.crl"},
     "../asn/extensions/leaf.pem", "noRevocationList"},
    {"list of no point and no scope for a leaf", {"../asn/extensions/root.pem"}, {"../asn/extensions/idp-false.crl"},
     "../asn/extensions/leaf.pem", std::nullopt},
    {"lists of other points", {"../asn/extensions/root.pem"},
     {"../asn/extensions/idp-ca.crl", "../asn/extensions/idp-user-revoked.crl"}, "../asn/extensions/leaf.pem",
     "noRevocationList"},
    {"CA certificate with name constraints of every form", {"../asn/extensions/root.pem"},
     {"../asn/extensions/idp-false.crl"}, "../asn/extensions/nc-othername.pem", std::nullopt},
    // A key identifier match wins over a name match listed before it.
    {"issuer of the same name and another key stored too", {"fake.pem", "root.pem", "inter.pem"}, lists, "leaf.pem",
     std::nullopt},
};

class VerifierTest : public storagetest::VerifierHome {
protected:
    // Fresh "current" and "TrustedCA" under the home, filled as the row says.
    std::shared_ptr<Storages> storagesWith(const std::vector<std::string>& trusted,
                                           const std::vector<std::string>& crls)
    {
        std::vector<std::pair<std::string, Bytes>> certificates, lists;
        for (const std::string& name : trusted)
            certificates.emplace_back(storedName(name), fixture(name));
        for (const std::string& name : crls)
            lists.emplace_back(storedName(name), fixture(name));
        return storagesOf(certificates, lists);
    }

    // The same, from bytes: (stored name, DER or PEM).
    std::shared_ptr<Storages> storagesOf(const std::vector<std::pair<std::string, Bytes>>& trusted,
                                         const std::vector<std::pair<std::string, Bytes>>& crls)
    {
        auto storages = freshStorages();
        auto ca = storages->get("TrustedCA");
        for (const auto& [name, bytes] : trusted)
            storagetest::storeCertificate(*ca, name, bytes);
        for (const auto& [name, bytes] : crls)
            storagetest::storeList(*ca, name, bytes);
        return storages;
    }
};

TEST_F(VerifierTest, ResultCodes)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto storages = storagesWith(row.trusted, row.lists);
        EXPECT_EQ(verifier(storages, row.config).verify_certificate(fixture(row.tested)), row.expected);
    }
}

// Chains with 512-bit keys (three-byte OCTET STRING header, a root valid
// until 2060): each signature is checked with the algorithm of the signing
// key's curve, whatever signed that key.
TEST_F(VerifierTest, Chains512)
{
    const std::vector<std::string> mixed = {"gost512/root.pem", "gost512/inter512.pem"};
    const std::vector<std::string> wide = {"root512.pem", "inter512.pem"};
    const std::vector<Row> wideRows = {
        {"512-bit chain", wide, {"root512.crl", "inter512.crl"}, "leaf512.pem", std::nullopt},
        {"512-bit root and its leaf", {"gost512/root512.pem"}, {"gost512/root512.crl"}, "gost512/leaf-of-root512.pem",
         std::nullopt},
        {"256-bit root, 512-bit leaf", {"gost512/root.pem"}, {"gost512/root.crl"}, "gost512/leaf512.pem",
         std::nullopt},
        {"256-bit root, 512-bit intermediate", mixed, {"gost512/root.crl", "gost512/inter512.crl"},
         "gost512/leaf-of-inter512.pem", std::nullopt},
        {"revoked in a 512-bit list", mixed, {"gost512/root.crl", "gost512/inter512-revoked.crl"},
         "gost512/leaf-of-inter512.pem", "revoked"},
        {"512-bit signature by another key of the issuer's name", wide, {"root512.crl", "inter512.crl"},
         "gost512/leaf-of-inter512.pem", "chainInvalid:certificateSignatureInvalid"},
        {"512-bit list by another key of the issuer's name", wide, {"root512.crl", "gost512/inter512.crl"},
         "leaf512.pem", "noRevocationList"},
    };
    for (const Row& row : wideRows) {
        SCOPED_TRACE(row.name);
        auto storages = storagesWith(row.trusted, row.lists);
        EXPECT_EQ(verifier(storages, row.config).verify_certificate(fixture(row.tested)), row.expected);
    }
    auto storages = storagesWith(wide, {});
    EXPECT_EQ(Verifier::get_chain(fixture("leaf512.pem"), storages, *holder->get()).size(), 3u);
}

// Name constraints of the chain's CAs, row by row: the verifier's result, and
// openssl verify on the same files, which takes exactly the rows the verifier
// takes and answers as it did when the files were made. All the CAs and their
// (empty) lists are trusted; the chain is built by key id.
TEST_F(VerifierTest, NameConstraintsAsOpensslAnswers)
{
    const std::vector<nctest::Row> rows = nctest::rows();
    ASSERT_GE(rows.size(), 30u);
    std::vector<std::string> trusted, lists;
    for (const std::string& ca : nctest::authorities(rows)) {
        trusted.push_back("nameconstraints/" + ca + ".pem");
        lists.push_back("nameconstraints/" + ca + ".crl");
    }
    auto storages = storagesWith(trusted, lists);
    for (const nctest::Row& row : rows) {
        SCOPED_TRACE(row.leaf);
        EXPECT_EQ(nctest::opensslAnswer(home / "openssl", row), row.openssl);
        EXPECT_EQ(row.openssl == "OK", row.expected == "ok");
        EXPECT_EQ(verifier(storages).verify_certificate(fixture("nameconstraints/" + row.leaf + ".pem")),
                  nctest::code(row.expected));
    }
    // A CA's own constraints bind only what stands below it; a CA is bound by
    // those above it.
    for (const std::string ca : {"dir-permit", "rid-permit", "top", "mid"}) {
        SCOPED_TRACE(ca);
        EXPECT_EQ(verifier(storages).verify_certificate(fixture("nameconstraints/" + ca + ".pem")), std::nullopt);
    }
    EXPECT_EQ(verifier(storages).verify_certificate(fixture("nameconstraints/mid-out.pem")),
              "chainInvalid:nameConstraintsViolated");
}

// Where this verifier is stricter than openssl (nameconstraints/apart.txt):
// an SmtpUTF8Mailbox under excluded rfc822Name subtrees, a dNSName outside
// the preferred name syntax, an rfc822Name or SmtpUTF8Mailbox whose domain
// is no domain name (a trailing dot, an empty label, "%", U+3002, fullwidth
// letters), a URI under any URI constraint (this verifier applies none),
// critical or not, and U-labels under an A-label constraint (openssl
// converts them, this verifier answers unsupported). openssl takes each.
TEST_F(VerifierTest, NameConstraintsStricterThanOpenssl)
{
    const std::vector<nctest::Row> rows = nctest::rows(nctest::folder, "apart.txt");
    ASSERT_GE(rows.size(), 6u);
    std::vector<std::string> trusted{"nameconstraints/root.pem"}, lists{"nameconstraints/root.crl"};
    for (const nctest::Row& row : rows) {
        trusted.push_back("nameconstraints/" + row.cas.at(0) + ".pem");
        lists.push_back("nameconstraints/" + row.cas.at(0) + ".crl");
    }
    auto storages = storagesWith(trusted, lists);
    for (const nctest::Row& row : rows) {
        SCOPED_TRACE(row.leaf);
        EXPECT_EQ(nctest::opensslAnswer(home / "openssl", row), row.openssl);
        EXPECT_EQ(verifier(storages).verify_certificate(fixture("nameconstraints/" + row.leaf + ".pem")),
                  nctest::code(row.expected));
    }
}

// A refusal's reason quotes names of the certificate: a line break in the
// subject or in a dNSName is written "\x0A", never as a new log line.
TEST_F(VerifierTest, RefusalReasonsEscapeNameBytes)
{
    auto storages = storagesWith({"nameconstraints/root.pem", "nameconstraints/dns-permit.pem"},
                                 {"nameconstraints/root.crl", "nameconstraints/dns-permit.crl"});
    for (const char* leaf : {"dn-line-break", "dns-line-break"}) {
        SCOPED_TRACE(leaf);
        testsupport::LogCapture log;
        EXPECT_EQ(verifier(storages).verify_certificate(fixture("nameconstraints/" + std::string(leaf) + ".pem")),
                  "chainInvalid:nameConstraintsViolated");
        bool quoted = false;
        for (const testsupport::LogLine& line : log.lines()) {
            if (line.message.find("forged") == std::string::npos)
                continue;
            EXPECT_EQ(line.message.find('\n'), std::string::npos) << line.message;
            quoted = quoted || line.message.find("\\x0AWARNING forged") != std::string::npos;
        }
        EXPECT_TRUE(quoted);
    }
}

// A list revokes a serial with its sign; an entry with a certificateIssuer
// is that issuer's; a list with an entry whose critical extension is not
// processed here is not used, the status says so and the log names the
// extension. Beside each row, openssl verify -crl_check's answer.
TEST_F(VerifierTest, SignedSerialsAndCriticalEntryExtensions)
{
    using namespace dertest;
    Pki pki;
    const Bytes five{0x02, 0x01, 0x05}, minusFive{0x02, 0x01, 0xfb};
    const Bytes otherCa =
        element(0x30, element(0x31, element(0x30, join({oidDer("2.5.4.3"), element(0x0c, text("Other CA"))}))));
    const Bytes ca = pki.ws.read("ca.pem");
    struct SignedRow {
        std::string name;
        Bytes leaf;
        Bytes list;
        std::optional<std::string> expected;
        std::string logged;  // part of the reason in the log
        bool openssl;        // openssl verifies the leaf
    };
    const SignedRow signedRows[] = {
        {"5 revoked, leaf 5", leafWith(pki, fields::kSerial, five), listWith(pki, {entry(five)}), "revoked",
         "serial 05", false},
        {"5 revoked, leaf -5", leafWith(pki, fields::kSerial, minusFive), listWith(pki, {entry(five)}), std::nullopt,
         "", true},
        {"-5 revoked, leaf -5", leafWith(pki, fields::kSerial, minusFive), listWith(pki, {entry(minusFive)}),
         "revoked", "serial -05", false},
        // The entry is another CA's certificate: the leaf is not revoked.
        {"critical certificateIssuer of another CA", leafWith(pki, fields::kSerial, five),
         listWith(pki, {entry(five, {certificateIssuer(otherCa, true)})}), std::nullopt, "", true},
        {"critical unknown entry extension of another serial", leafWith(pki, fields::kSerial, five),
         listWith(pki, {entry({0x02, 0x01, 0x07}, {extension("1.2.3.4", true, {0x05, 0x00})})}),
         "invalidRevocationList:revocationListExtensionNotProcessed", "critical extension 1.2.3.4", false},
    };
    for (const SignedRow& row : signedRows) {
        SCOPED_TRACE(row.name);
        std::ofstream(pki.ws.path("row.crl")) << pem(row.list, "X509 CRL");
        std::ofstream(pki.ws.path("row.pem")) << pem(row.leaf, "CERTIFICATE");
        std::string out;
        const bool openssl = pki.ws.openssl("verify -crl_check -CAfile '" + pki.ws.path("ca.pem") +
                                                "' -CRLfile '" + pki.ws.path("row.crl") + "' '" + pki.ws.path("row.pem") + "'",
                                            &out) == 0;
        testsupport::LogCapture log;
        const Verifier::Result result =
            verifier(storagesOf({{"ca", ca}}, {{"list", row.list}})).verify_certificate(row.leaf);
        std::string shown = out.substr(0, out.find_last_not_of('\n') + 1);
        std::replace(shown.begin(), shown.end(), '\n', ' ');
        std::printf("| %s | ours: %s | openssl: %s |\n", row.name.c_str(), result.value_or("ok").c_str(), shown.c_str());
        EXPECT_EQ(result, row.expected);
        EXPECT_EQ(openssl, row.openssl) << out;
        bool named = row.logged.empty();
        for (const testsupport::LogLine& line : log.lines())
            named = named || line.message.find(row.logged) != std::string::npos;
        EXPECT_TRUE(named) << row.logged;
    }
}

// Self-issued is not self-signed (selfissued/rows.txt): a CA's new key
// certified by its old one, the root's roll-over link and a self-issued
// leaf are each verified with their issuer's key, and a self-issued CA
// inside the path is exempt from the name constraints above it; the last
// certificate is not. Each row as openssl verify answers it now.
TEST_F(VerifierTest, SelfIssuedAsOpensslAnswers)
{
    const std::filesystem::path folder = fixtures.parent_path() / "selfissued";
    const std::vector<nctest::Row> rows = nctest::rows(folder);
    ASSERT_GE(rows.size(), 8u);
    std::vector<std::string> trusted, lists;
    for (const std::string& ca : nctest::authorities(rows)) {
        trusted.push_back("selfissued/" + ca + ".pem");
        lists.push_back("selfissued/" + ca + ".crl");
    }
    auto storages = storagesWith(trusted, lists);
    for (const nctest::Row& row : rows) {
        SCOPED_TRACE(row.leaf);
        EXPECT_EQ(nctest::opensslAnswer(home / "openssl", row, folder), row.openssl);
        EXPECT_EQ(row.openssl == "OK", row.expected == "ok");
        EXPECT_EQ(verifier(storages).verify_certificate(fixture("selfissued/" + row.leaf + ".pem")),
                  nctest::code(row.expected));
    }
    // The new key's certificate, stored in "TrustedCA" and self-issued but
    // not self-signed, verifies through the old key like any other.
    EXPECT_EQ(verifier(storages).verify_certificate(fixture("selfissued/ca-new.pem")), std::nullopt);
    // leaf, the new key, the old one, the root.
    const Verifier::Chain chain = Verifier::get_chain(fixture("selfissued/leaf-of-ca-new.pem"), storages, *holder->get());
    ASSERT_EQ(chain.size(), 4u);
    EXPECT_EQ(std::string(chain[1].first), "selfissued_ca_new_pem");
    EXPECT_EQ(std::string(chain[2].first), "selfissued_ca_pem");
    EXPECT_EQ(std::string(chain[3].first), "selfissued_root_pem");
}

namespace {

// A row of tests/data/certificates_storage/rollover (make-rollover-fixtures.sh).
struct ListRow {
    std::string leaf;
    std::vector<std::string> cas;    // below the root, top first
    std::vector<std::string> lists;  // besides the root's
    std::string expected;            // "ok" or the verifier's code
    std::string openssl;             // "OK" or openssl's error text
};

std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

std::vector<ListRow> listRows(const std::filesystem::path& file)
{
    std::vector<ListRow> rows;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> fields = nctest::fieldsOf(line);
        if (fields.size() == 5)
            rows.push_back({fields[0], words(fields[1]), words(fields[2]), fields[3], fields[4]});
    }
    return rows;
}

// `openssl verify -crl_check_all` of the row now, in `work`: "OK" or its error text.
std::string opensslListAnswer(const std::filesystem::path& work, const std::filesystem::path& folder,
                              const ListRow& row)
{
    std::string arguments = "verify -engine gost -crl_check_all -CAfile '" + (folder / "root.pem").string() +
                            "' -CRLfile '" + (folder / "root.crl").string() + "'";
    for (const std::string& ca : row.cas)
        arguments += " -untrusted '" + (folder / (ca + ".pem")).string() + "'";
    for (const std::string& list : row.lists)
        arguments += " -CRLfile '" + (folder / (list + ".crl")).string() + "'";
    if (testsupport::opensslIn(work, arguments + " '" + (folder / (row.leaf + ".pem")).string() + "'"))
        return "OK";
    return nctest::verifyError(work);
}

}  // namespace

// Key roll-overs (rollover/): a CA's old key certified its new key of the
// same name, and a self-issued CA stands below a name-constrained one. Each
// key has lists of its own, with and without an authority key identifier.
// A list of the CA's name counts for each certificate of that name when the
// key that signed it validates to the same root (RFC 5280 6.3.3 (f)), the
// other key's lists too; an entry in any of them revokes; a list that no key
// of the name verifies is not used. Rows where openssl agrees (rows.txt)
// and where it takes only the issuing key's lists, or no list without a key
// identifier (apart.txt), are each put to openssl verify -crl_check_all now.
TEST_F(VerifierTest, ListsOfEachKeyAfterARollOver)
{
    const std::filesystem::path folder = fixtures.parent_path() / "rollover";
    for (const char* file : {"rows.txt", "apart.txt"}) {
        const std::vector<ListRow> rows = listRows(folder / file);
        ASSERT_FALSE(rows.empty()) << file;
        for (const ListRow& row : rows) {
            std::string name = row.leaf + " with";
            for (const std::string& list : row.lists)
                name += " " + list;
            SCOPED_TRACE(name);
            const std::string openssl = opensslListAnswer(home / "openssl", folder, row);
            std::printf("| %s | openssl: %s | expected: %s |\n", name.c_str(), openssl.c_str(), row.expected.c_str());
            EXPECT_EQ(openssl, row.openssl);
            if (std::string(file) == "rows.txt") {
                EXPECT_EQ(row.openssl == "OK", row.expected == "ok");
                EXPECT_EQ(row.openssl == "certificate revoked", row.expected == "revoked");
            }
            std::vector<std::string> trusted{"rollover/root.pem"}, lists{"rollover/root.crl"};
            for (const std::string& ca : row.cas)
                trusted.push_back("rollover/" + ca + ".pem");
            for (const std::string& list : row.lists)
                lists.push_back("rollover/" + list + ".crl");
            auto storages = storagesWith(trusted, lists);
            const std::optional<std::string> expected =
                row.expected == "ok" ? std::nullopt : std::optional<std::string>(row.expected);
            EXPECT_EQ(verifier(storages).verify_certificate(fixture("rollover/" + row.leaf + ".pem")), expected);
        }
    }
}

TEST_F(VerifierTest, ChainMembersAndLoops)
{
    auto storages = storagesWith({"root.pem", "inter.pem", "mutual-a.pem", "mutual-b.pem"}, {});
    const Verifier::Chain full = Verifier::get_chain(fixture("leaf.pem"), storages, *holder->get());
    ASSERT_EQ(full.size(), 3u);
    EXPECT_EQ(std::string(full[0].first), "");
    EXPECT_EQ(std::string(full[1].first), "inter_pem");
    EXPECT_EQ(std::string(full[2].first), "root_pem");

    // leaf, A, B; A comes again and the walk stops there.
    const Verifier::Chain loop = Verifier::get_chain(fixture("leaf-of-mutual.pem"), storages, *holder->get());
    ASSERT_EQ(loop.size(), 3u);
    EXPECT_EQ(std::string(loop[1].first), "mutual_a_pem");
    EXPECT_EQ(std::string(loop[2].first), "mutual_b_pem");
}

TEST_F(VerifierTest, BrokenStoredCertificateIsAnApplicationError)
{
    auto storages = storagesWith({}, {});
    CertificateMetadata metadata;
    metadata.subject_name = x509cert::x509Certificate(fixture("inter.pem")).subject_name();
    storages->get("TrustedCA")->certificates->set(hoardix::Usi("broken"),
                                                 hoardix::Item<CertificateMetadata>(Bytes{0x30, 0x03, 1, 2, 3}, metadata));
    try {
        Verifier::get_chain(fixture("leaf.pem"), storages, *holder->get());
        FAIL() << "no error";
    } catch (const exceptions::Application& error) {
        EXPECT_EQ(error.code(), 1148);
    }
    // The certificate under test that does not parse: the parser's own error.
    EXPECT_THROW(verifier(storages).verify_certificate(Bytes{1, 2, 3}), std::exception);
}

// Waits until the clock that stamps file changes is in a later second than
// the last change of the file: a list read from then on is kept.
void waitPastChange(const std::filesystem::path& file)
{
    struct stat info {};
    ASSERT_EQ(::lstat(file.c_str(), &info), 0) << file;
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > info.st_ctim.tv_sec)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The lists read for one verification are kept for the next while their
// records stay as they are; a list replaced through the store, changed in
// place by hand (its digest file left, its modification time put back) or
// removed is read again, never answered from what was kept.
TEST_F(VerifierTest, KeptListsFollowTheirRecords)
{
    auto storages = storagesWith(chain, lists);
    auto store = storages->get("TrustedCA")->revokedLists;
    auto* files = dynamic_cast<hoardix::FileStorage<hoardix::Item<RevokedCertificatesList>>*>(store->dataStore().get());
    ASSERT_NE(files, nullptr);
    const hoardix::Usi inter("inter_crl");
    const std::filesystem::path interFile = files->path(inter);
    const Verifier check = verifier(storages);
    const Bytes leaf = fixture("leaf.pem");
    // The verification's result and how many lists it read from their files.
    auto verified = [&](size_t* read) {
        testsupport::LogCapture log;
        const Verifier::Result result = check.verify_certificate(leaf);
        *read = 0;
        for (const testsupport::LogLine& line : log.lines())
            *read += line.message.rfind("reading revocation list ", 0) == 0;
        return result;
    };
    size_t read = 0;

    waitPastChange(interFile);
    waitPastChange(files->path(hoardix::Usi("root_crl")));
    EXPECT_EQ(verified(&read), std::nullopt);
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(verified(&read), std::nullopt);
    EXPECT_EQ(read, 0u);

    const Bytes revoked = fixture("inter-revoked.crl");
    store->set(inter, hoardix::Item<RevokedCertificatesList>(revoked, RevokedCertificatesList(revoked)));
    EXPECT_EQ(verified(&read), "revoked");
    EXPECT_EQ(read, 1u);
    waitPastChange(interFile);
    EXPECT_EQ(verified(&read), "revoked");
    EXPECT_EQ(verified(&read), "revoked");
    EXPECT_EQ(read, 0u);

    // One character of the list's Base64 changed in place, the size and the
    // modification time kept: the store's check refuses it.
    const std::string original = cryptotest::readFile(interFile);
    struct stat before {};
    ASSERT_EQ(::lstat(interFile.c_str(), &before), 0);
    std::string changed = original;
    const size_t data = changed.find("\"data\"");
    ASSERT_NE(data, std::string::npos);
    const size_t at = changed.find('"', data + 6) + 40;
    ASSERT_LT(at, changed.size());
    changed[at] = changed[at] == 'A' ? 'B' : 'A';
    auto overwrite = [&](const std::string& content) {
        std::fstream out(interFile, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(0);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.close();
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, interFile.c_str(), times, 0), 0);
    };
    overwrite(changed);
    EXPECT_THROW(verified(&read), hoardix::exceptions::IntegrityError);
    overwrite(original);
    EXPECT_EQ(verified(&read), "revoked");
    EXPECT_EQ(read, 1u);

    store->remove(inter);
    EXPECT_EQ(verified(&read), "noRevocationList");
    EXPECT_EQ(read, 0u);
}

TEST(VerifierTexts, ConstraintsAndPublicKeys)
{
    EXPECT_EQ(split_constraints(std::nullopt), std::vector<std::string>{});
    EXPECT_EQ(split_constraints(std::string()), std::vector<std::string>{});
    EXPECT_EQ(split_constraints(std::string("A,,B,")), (std::vector<std::string>{"A", "", "B"}));
    EXPECT_EQ(split_constraints(std::string("A, B")), (std::vector<std::string>{"A", " B"}));
    EXPECT_EQ(join_constraints({}, ","), "");
    EXPECT_EQ(join_constraints({"A", "B"}, ","), "A,B");

    EXPECT_EQ(public_key_point(x509cert::x509Certificate(fixture("leaf.pem"))).size(), 64u);
    EXPECT_EQ(public_key_point(x509cert::x509Certificate(fixture("leaf512.pem"))).size(), 128u);
    EXPECT_EQ(asn_time_seconds("491231000000Z"), 2524521600);
    EXPECT_EQ(asn_time_seconds("20600101000000Z"), 2840140800);

    const std::string description = describe_certificate(x509cert::x509Certificate(fixture("leaf.pem")));
    EXPECT_EQ(description, "certificate (200101000000Z - 491231000000Z) with subject name \"CN=leaf;O=Talvex "
                           "Test;\", issuer name \"CN=inter;O=Talvex Test;\" and serial 1000");
    EXPECT_EQ(describe_revocation_list(CRL(fixture("inter-stale.crl"))),
              "revocation list (200101000000Z - 210101000000Z) with issuer name \"CN=inter;O=Talvex Test;\" and "
              "serial " + std::to_string(CRL(fixture("inter-stale.crl")).crl_number()));
}

}  // namespace
