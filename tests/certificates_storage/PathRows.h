// A table of certificate paths beside `openssl verify -x509_strict
// -crl_check_all`: a root, an intermediate CA and a leaf with GOST R
// 34.10-2012 keys that openssl makes now, and a list of each CA, all written
// here as DER and signed by openssl. Each row changes one thing of one of
// them and holds the verifier's answer and openssl's.
#ifndef TALVEX_TESTS_CERTIFICATES_STORAGE_PATH_ROWS_H
#define TALVEX_TESTS_CERTIFICATES_STORAGE_PATH_ROWS_H

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <botan/pem.h>
#include <gtest/gtest.h>

#include "Der.h"
#include "OpensslTool.h"

namespace pathrows {

using dertest::Bytes;
using dertest::element;
using dertest::join;
using dertest::oidDer;

// Copies the characters with no terminator and no tag or length; callers such as uri() and
// utcTime() wrap the result in element().
inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The left operand comes by value, so a chain such as a + b + c appends to its own copy and leaves
// the named constants and the entries of a draft as they were.
inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builds one Extension: SEQUENCE { OID, critical, OCTET STRING holding `value` }. `value` must
// already be the DER of the extension's own type. DER leaves out a field equal to its default, so
// the BOOLEAN is written only when critical is TRUE; rows that need FALSE spelled out or TRUE as
// another byte build the SEQUENCE by hand.
inline Bytes extension(const std::string& oid, bool critical, const Bytes& value)
{
    Bytes content = oidDer(oid);
    if (critical)
        content = content + Bytes{0x01, 0x01, 0xff};
    return element(0x30, content + element(0x04, value));
}

// A name of one common name, a UTF8String unless `type` gives another tag.
inline Bytes name(const std::string& cn, uint8_t type = 0x0c)
{
    // From the outside in: the SEQUENCE of the name, the SET of one relative name, then the
    // SEQUENCE of attribute type and value. Only the string's tag follows `type`; the bytes are
    // the same under each tag, so rows can test a string type alone.
    return element(0x30, element(0x31, element(0x30, oidDer("2.5.4.3") + element(type, text(cn)))));
}

// The year has two digits, which X.509 reads as 1950 to 2049, so `at` must lie in that range.
// gmtime_r is needed because the trailing Z promises UTC.
inline Bytes utcTime(time_t at)
{
    tm parts{};
    gmtime_r(&at, &parts);
    // Thirteen characters such as 250131120000Z and the terminator take 14 of the 16 bytes.
    char out[16];
    std::strftime(out, sizeof out, "%y%m%d%H%M%SZ", &parts);
    return element(0x17, text(out));
}

// Like utcTime() but with a four-digit year and tag 0x18, for rows that put this form where the
// base drafts use UTCTime.
inline Bytes generalizedTime(time_t at)
{
    tm parts{};
    gmtime_r(&at, &parts);
    // Fifteen characters and the terminator take 16 of the 20 bytes.
    char out[20];
    std::strftime(out, sizeof out, "%Y%m%d%H%M%SZ", &parts);
    return element(0x18, text(out));
}

// The algorithm identifier holds the OID alone, with no parameters. It goes into each draft and
// also, in Pki::signedObject, outside the signed part, so the two match until a row replaces the
// inner one.
const Bytes kAlgorithm = element(0x30, oidDer("1.2.643.7.1.1.3.2"));
// The identifiers are fixed bytes and not hashes of the keys: what counts is that a certificate's
// or list's authority key identifier equals the subject key identifier of its issuer. The
// parentheses matter, as they ask for twenty equal bytes where braces would list two.
const Bytes kRootKeyId(20, 0x11), kInterKeyId(20, 0x22);
// The leaf names this address as its distribution point, and the scope rows put it or another one
// into the list. It is compared as text.
const std::string kPoint = "http://ca.test/inter.crl";

// The value of this extension is itself an OCTET STRING, so the identifier ends up inside two of
// them: this one and the one extension() adds.
inline Bytes keyId(const Bytes& id) { return extension("2.5.29.14", false, element(0x04, id)); }
// Tag 0x80 is the context field [0], the key identifier; the issuer and serial fields of the type
// are left out.
inline Bytes authorityKeyId(const Bytes& id) { return extension("2.5.29.35", false, element(0x30, element(0x80, id))); }
// cA TRUE without a path length, so the CA sets no limit on the depth below it.
inline Bytes caConstraints() { return extension("2.5.29.19", true, element(0x30, {0x01, 0x01, 0xff})); }
// The first byte counts unused bits: 1. Bits are numbered from the top, so 0x06 = 00000110 sets
// bits 5 and 6, keyCertSign and cRLSign; a CA here signs both certificates and lists.
inline Bytes caUsage() { return extension("2.5.29.15", true, element(0x03, {0x01, 0x06})); }
// Tag 0x86 is choice [6] of GeneralName, the URI.
inline Bytes uri(const std::string& value) { return element(0x86, text(value)); }
// CRLDistributionPoints of one point, full name URI.
inline Bytes crlPoints(const std::string& value)
{
    // The layers are the list of points, one point, its field [0] (the point's name), the choice
    // [0] (full name), and then the URI.
    return extension("2.5.29.31", false, element(0x30, element(0x30, element(0xa0, element(0xa0, uri(value))))));
}
// IssuingDistributionPoint of the given fields (each a context element).
inline Bytes issuingPoint(const std::vector<Bytes>& fields, bool critical = true)
{
    // The fields are joined in the order given, so a caller that passes several must put them in
    // ascending tag order.
    return extension("2.5.29.28", critical, element(0x30, join(fields)));
}
// Has the same two [0] layers as in crlPoints(), so the name in a list and the one in the leaf are
// equal bytes when the address is equal.
inline Bytes pointName(const std::string& value) { return element(0xa0, element(0xa0, uri(value))); }

// A certificate before signing: its TBS elements (version, serial,
// algorithm, issuer, validity, subject, key) and its extensions.
struct Draft {
    // Rows reach elements by position: 0 version, 1 serial, 2 algorithm, 4 validity, 5 subject. A
    // change of order in Pki::drafts() would make them edit the wrong field.
    std::vector<Bytes> tbs;
    // Also edited by position. In the leaf, 0 is the key usage, 1 the authority key identifier and
    // 2 the distribution point; in the intermediate, 2 is the subject key identifier.
    std::vector<Bytes> extensions;
};

// A list before signing: version, algorithm, issuer, this and next update;
// then its entries and extensions.
struct ListDraft {
    // Position 1 is the algorithm and 3 is this update, which rows also use as the revocation date
    // of an entry.
    std::vector<Bytes> tbs;
    // Each one is a full SEQUENCE of serial, date and, if wanted, entry extensions. While empty,
    // the whole field is left out of the list.
    std::vector<Bytes> entries;
    // Position 0 is the authority key identifier and 1 the list number; rows add the scope and
    // others behind them.
    std::vector<Bytes> extensions;
};

// Everything a row may change. The drafts are edited before signing, so the signatures cover the
// change; only `leafBytes` acts afterwards, for changes to the leaf that lie outside its signed
// part.
struct Drafts {
    Draft root, inter, leaf;
    ListDraft rootList, interList;
    // The leaf as signed, to what is handed in.
    std::function<Bytes(const Bytes&)> leafBytes = [](const Bytes& der) { return der; };
};

// The path and its lists as signed: each CA by the root, the leaf (as
// `leafBytes` hands it in) and the intermediate's list by the intermediate.
struct Signed {
    // Complete DER objects, except that the leaf may carry whatever `leafBytes` made of it.
    Bytes root, inter, leaf, rootList, interList;
};

struct Row {
    std::string name;
    // Gets fresh drafts from Pki::drafts() and changes them in place. It runs when a test calls it
    // and not when the table is built, so times read inside are those of the call.
    std::function<void(Drafts&)> shape;
    std::string ours; // "ok", the verifier's code, with "unreadable X; " before it for an object not read
    std::string openssl; // "OK" or openssl's error text
    std::string apart; // why the two differ; empty where they agree
};

// Holds the three keys and turns drafts into signed objects. The usual course is drafts(), a row's
// shape, sign(), writePem() for each object and then opensslAnswer(). The keys are made once per
// object, while drafts() gives a new start for each row. Methods are const but write files in the
// shared workspace, so two calls must not run at the same time on one object.
class Pki {
public:
    Pki()
    {
        // Each name gives a .key file for signing and a .pub file, the DER SubjectPublicKeyInfo
        // that drafts() places in the certificate unchanged. The private key must come first, as
        // the second command reads it.
        for (const char* key : {"root", "inter", "leaf"}) {
            run(std::string("genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out ") + ws.path(key) + ".key");
            run(std::string("pkey -in ") + ws.path(key) + ".key -pubout -outform DER -out " + ws.path(key) + ".pub");
        }
    }

    // Builds the path that the first row expects to pass; the other rows each start from it and
    // change one thing.
    Drafts drafts() const
    {
        // Read once, so all the times of one set of drafts are measured from the same moment.
        const time_t now = ::time(nullptr);
        // From a day ago to 30 days ahead, which leaves room for a clock difference and a long
        // test run.
        const Bytes validity = element(0x30, utcTime(now - 86400) + utcTime(now + 30 * 86400));
        // The serial is written as a single byte, so it must stay from 0 to 127: from 128 on the
        // top bit would make the INTEGER negative.
        const auto tbs = [&](int serial, const std::string& issuer, const std::string& subject, const char* key) {
            // Version 2 inside [0] means v3, which is what allows extensions.
            return std::vector<Bytes> {element(0xa0, element(0x02, {0x02})), element(0x02, {uint8_t(serial)}),
                kAlgorithm, name(issuer), validity, name(subject), ws.read(std::string(key) + ".pub")};
        };
        // Here the version is a bare INTEGER, without the [0] wrapper that certificates have, and
        // 1 means v2. The list was issued an hour ago and is due again in ten days, so it is
        // current.
        const auto list = [&](const std::string& issuer) {
            return std::vector<Bytes> {
                element(0x02, {0x01}), kAlgorithm, name(issuer), utcTime(now - 3600), utcTime(now + 10 * 86400)};
        };
        Drafts d;
        // Issuer and subject are the same name and the key is its own, so the root has no need of
        // an authority key identifier.
        d.root = {tbs(1, "Path Root", "Path Root", "root"), {caConstraints(), caUsage(), keyId(kRootKeyId)}};
        // Both identifiers are present, since the strict check asks for them; rows that erase one
        // get an answer about a missing key identifier.
        d.inter = {tbs(2, "Path Root", "Path CA", "inter"),
            {caConstraints(), caUsage(), keyId(kInterKeyId), authorityKeyId(kRootKeyId)}};
        // Serial 5 is what the revocation row lists, while 7 stands for another certificate. The
        // key usage 07 80 has seven unused bits and sets bit 0, digitalSignature. The distribution
        // point must remain last, because a row removes it with pop_back().
        d.leaf = {tbs(5, "Path CA", "Path Leaf", "leaf"),
            {extension("2.5.29.15", true, element(0x03, {0x07, 0x80})), authorityKeyId(kInterKeyId),
                crlPoints(kPoint)}};
        // List number 1, not critical. Both lists share it, which is no clash because they have
        // different issuers.
        const Bytes number = extension("2.5.29.20", false, element(0x02, {0x01}));
        d.rootList = {list("Path Root"), {}, {authorityKeyId(kRootKeyId), number}};
        d.interList = {list("Path CA"), {}, {authorityKeyId(kInterKeyId), number}};
        return d;
    }

    Bytes sign(const Draft& draft, const char* key) const
    {
        // A copy, so the extensions can be appended without changing the caller's draft.
        std::vector<Bytes> tbs = draft.tbs;
        // The extensions go last, in the explicit field [3]. With none, the field is left out
        // altogether rather than written empty, which the v1 row relies on.
        if (!draft.extensions.empty())
            tbs.push_back(element(0xa3, element(0x30, join(draft.extensions))));
        return signedObject(element(0x30, join(tbs)), key);
    }

    Bytes sign(const ListDraft& draft, const char* key) const
    {
        std::vector<Bytes> tbs = draft.tbs;
        // Revoked entries come before the extensions, and an empty list of them must be absent,
        // not an empty SEQUENCE.
        if (!draft.entries.empty())
            tbs.push_back(element(0x30, join(draft.entries)));
        // For a list the explicit field of the extensions is [0], not [3] as in a certificate.
        if (!draft.extensions.empty())
            tbs.push_back(element(0xa0, element(0x30, join(draft.extensions))));
        return signedObject(element(0x30, join(tbs)), key);
    }

    Signed sign(const Drafts& drafts) const
    {
        // Braces evaluate their elements from left to right, so each signature is read back before
        // the next one overwrites the same work files. The root signs itself.
        return {sign(drafts.root, "root"), sign(drafts.inter, "root"), drafts.leafBytes(sign(drafts.leaf, "inter")),
            sign(drafts.rootList, "root"), sign(drafts.interList, "inter")};
    }

    // PEM of the bytes as they are: openssl's own conversion would encode them again.
    void writePem(const std::string& file, const Bytes& der, const char* label) const
    {
        // The file names are a contract with opensslAnswer(), which looks for root, inter, leaf,
        // rootList and interList, each with .pem.
        ws.write(file + ".pem", text(Botan::PEM_Code::encode(der, label)));
    }

    // openssl's answer to the leaf with the CAs and lists written by writePem.
    std::string opensslAnswer() const
    {
        std::string out;
        // -x509_strict adds the checks behind rows such as the missing key identifiers, and
        // -crl_check_all asks for a list for the intermediate too, not just the leaf. The
        // intermediate is passed as untrusted, so it counts only through the root's signature.
        const int status = ws.openssl("verify -x509_strict -crl_check_all -CAfile " + ws.path("root.pem")
                + " -untrusted " + ws.path("inter.pem") + " -CRLfile " + ws.path("rootList.pem") + " -CRLfile "
                + ws.path("interList.pem") + " " + ws.path("leaf.pem"),
            &out);
        if (status == 0)
            return "OK";
        // From a line such as "error 23 at 0 depth lookup: certificate revoked" the text after the
        // marker is kept: "certificate revoked". The number and depth are dropped, so rows compare
        // the text alone.
        const std::string marker = " depth lookup: ";
        std::string first;
        for (size_t at = 0; at < out.size();) {
            // Without a final newline find() gives npos, which min() cuts to the end of the
            // output; `at` then becomes one more than the size and the loop ends.
            const size_t end = std::min(out.find('\n', at), out.size());
            const std::string line = out.substr(at, end - at);
            // The first error line wins; later ones are not looked at.
            if (line.rfind("error ", 0) == 0 && line.find(marker) != std::string::npos)
                return line.substr(line.find(marker) + marker.size());
            // Kept for the message below, in case no line has the form of a verify error; empty
            // lines are passed over.
            if (first.empty())
                first = line;
            at = end + 1;
        }
        // Reached when openssl failed without a verify error, as when it cannot load an object.
        // The wording of such messages is only printed, and rows expect the fixed word
        // "unreadable".
        std::printf("  openssl: %s\n", first.c_str());
        return "unreadable";
    }

    // openssl's signature of the data by the key ("root", "inter", "leaf").
    Bytes signature(const Bytes& data, const char* key) const
    {
        // Both work files are overwritten by each call; the result is returned as bytes, so
        // earlier signatures remain valid.
        ws.write("data.bin", data);
        run("dgst -md_gost12_256 -sign " + ws.path(key) + ".key -out " + ws.path("data.sig") + " "
            + ws.path("data.bin"));
        return ws.read("data.sig");
    }

    // Holds the key files, the PEM files and the work files of signing, and runs openssl on them.
    testsupport::OpensslTool ws;

private:
    // SEQUENCE { tbs, the algorithm, the signature by the key }.
    Bytes signedObject(const Bytes& tbs, const char* key) const
    {
        // The whole TBS element is signed, its tag and length included, exactly as it is placed in
        // the object below.
        ws.write("tbs.der", tbs);
        run("dgst -md_gost12_256 -sign " + ws.path(key) + ".key -out " + ws.path("tbs.sig") + " " + ws.path("tbs.der"));
        // The algorithm out here is fixed, so a row that changes the inner one gets two that
        // differ under a signature that still verifies. The 0x00 before the signature is the BIT
        // STRING's count of unused bits.
        return element(0x30, tbs + kAlgorithm + element(0x03, Bytes{0x00} + ws.read("tbs.sig")));
    }

    // A void method because ASSERT_EQ returns from the function it stands in and cannot be used in
    // a constructor or a method with a result. A failure is recorded with the command and its
    // output, but the caller goes on, so errors that follow may stem from the first one.
    void run(const std::string& args) const
    {
        std::string out;
        ASSERT_EQ(ws.openssl(args, &out), 0) << args << "\n" << out;
    }
};

// The DER of NULL: well formed, so in rows with an unknown extension the OID and the critical flag
// decide, not the value.
const Bytes kUnknownValue = {0x05, 0x00};
// `bits` is the raw content of the BIT STRING, the count of unused bits first, so rows can write
// counts and padding that do not fit each other.
inline Bytes leafUsage(const Bytes& bits, bool critical = true)
{
    return extension("2.5.29.15", critical, element(0x03, bits));
}
// Takes the content of the SEQUENCE as raw bytes, for rows that write a default value or an
// overlong INTEGER.
inline Bytes basic(const Bytes& content) { return extension("2.5.29.19", true, element(0x30, content)); }

inline const std::vector<Row>& rows()
{
    // Built on the first call and shared by later ones. The shapes capture nothing and change only
    // the drafts handed in, so rows do not affect each other and can run in any order.
    static const std::vector<Row> table = {
        {"the path as it is", [](Drafts&) {}, "ok", "OK", ""},
        // Critical extensions that are not processed.
        {"leaf with an unknown critical extension",
            [](Drafts& d) { d.leaf.extensions.push_back(extension("1.2.3.4", true, kUnknownValue)); },
            "chainInvalid:criticalExtensionNotProcessed", "unhandled critical extension", ""},
        {"leaf with an unknown extension, not critical",
            [](Drafts& d) { d.leaf.extensions.push_back(extension("1.2.3.4", false, kUnknownValue)); }, "ok", "OK", ""},
        {"intermediate CA with an unknown critical extension",
            [](Drafts& d) { d.inter.extensions.push_back(extension("1.2.3.4", true, kUnknownValue)); },
            "chainInvalid:criticalExtensionNotProcessed", "unhandled critical extension", ""},
        {"root with an unknown critical extension",
            [](Drafts& d) { d.root.extensions.push_back(extension("1.2.3.4", true, kUnknownValue)); },
            "chainInvalid:criticalExtensionNotProcessed", "unhandled critical extension", ""},
        {"list with an unknown critical extension",
            [](Drafts& d) { d.interList.extensions.push_back(extension("1.2.3.4", true, kUnknownValue)); },
            "invalidRevocationList:revocationListExtensionNotProcessed", "unhandled critical CRL extension", ""},
        {"list with an unknown extension, not critical",
            [](Drafts& d) { d.interList.extensions.push_back(extension("1.2.3.4", false, kUnknownValue)); }, "ok", "OK",
            ""},
        {"list entry of another serial with an unknown critical extension",
            [](Drafts& d) {
                // Serial 7 is not the leaf's 5, yet the whole list is refused: an unknown critical
                // extension in one entry makes the list unusable for other certificates too. The
                // date is this update of the list, taken from position 3.
                d.interList.entries.push_back(element(0x30,
                    join({element(0x02, {0x07}), d.interList.tbs[3],
                        element(0x30, extension("1.2.3.4", true, kUnknownValue))})));
            },
            "invalidRevocationList:revocationListExtensionNotProcessed", "unhandled critical CRL extension", ""},
        {"leaf with critical certificate policies",
            [](Drafts& d) {
                d.leaf.extensions.push_back(
                    extension("2.5.29.32", true, element(0x30, element(0x30, oidDer("1.2.643.100.113.1")))));
            },
            "ok", "OK", ""},
        {"leaf with critical extended key usage",
            [](Drafts& d) {
                // The purpose is client authentication; the extension is known, so being critical
                // does no harm.
                d.leaf.extensions.push_back(extension("2.5.29.37", true, element(0x30, oidDer("1.3.6.1.5.5.7.3.2"))));
            },
            "ok", "OK", ""},
        {"leaf with a critical subject alternative name",
            [](Drafts& d) {
                // Tag 0x82 is choice [2] of GeneralName, a DNS name.
                d.leaf.extensions.push_back(
                    extension("2.5.29.17", true, element(0x30, element(0x82, text("leaf.test")))));
            },
            "ok", "OK", ""},
        // Policy constraints, mappings and inhibitAnyPolicy, processed as
        // RFC 5280 6.1 does with anyPolicy as the initial policy set.
        {"CA requires an explicit policy, the leaf has none",
            [](Drafts& d) {
                // Field [0] is requireExplicitPolicy with a skip count of 0, so the demand holds
                // from the next certificate on, which is the leaf.
                d.inter.extensions.push_back(extension("2.5.29.36", true, element(0x30, {0x80, 0x01, 0x00})));
            },
            "chainInvalid:noExplicitPolicy", "OK",
            "the CA requires an explicit policy that the leaf does not name (RFC 5280 6.1.5); openssl checks "
            "policies only when asked (-policy_check)"},
        {"CA requires an explicit policy, the path has it",
            [](Drafts& d) {
                // One and the same policy goes into the CA and the leaf, since it must be valid
                // along the whole path to satisfy the demand.
                const Bytes policies
                    = extension("2.5.29.32", false, element(0x30, element(0x30, oidDer("1.2.643.100.113.1"))));
                d.inter.extensions.push_back(extension("2.5.29.36", true, element(0x30, {0x80, 0x01, 0x00})));
                d.inter.extensions.push_back(policies);
                d.leaf.extensions.push_back(policies);
            },
            "ok", "OK", ""},
        // Not critical (RFC 5280 has CAs mark it critical): processed all the
        // same.
        {"CA requires an explicit policy, not critical",
            [](Drafts& d) {
                d.inter.extensions.push_back(extension("2.5.29.36", false, element(0x30, {0x80, 0x01, 0x00})));
            },
            "chainInvalid:noExplicitPolicy", "OK",
            "policy constraints count whether critical or not; openssl checks policies only when asked "
            "(-policy_check)"},
        {"CA inhibits anyPolicy",
            [](Drafts& d) { d.inter.extensions.push_back(extension("2.5.29.54", true, element(0x02, {0x00}))); },
            "ok", "OK", ""},
        {"CA maps policies",
            [](Drafts& d) {
                d.inter.extensions.push_back(
                    extension("2.5.29.33", true, element(0x30, element(0x30, oidDer("1.2.3.5") + oidDer("1.2.3.6")))));
            },
            "ok", "OK", ""},
        // The scope of a list.
        {"list of the leaf's distribution point",
            [](Drafts& d) { d.interList.extensions.push_back(issuingPoint({pointName(kPoint)})); }, "ok", "OK", ""},
        {"revoked in the list of the leaf's distribution point",
            [](Drafts& d) {
                // Serial 5 is the leaf's, and the list's scope matches its distribution point, so
                // the entry applies and the answer is "revoked" rather than a missing list.
                d.interList.entries.push_back(element(0x30, element(0x02, {0x05}) + d.interList.tbs[3]));
                d.interList.extensions.push_back(issuingPoint({pointName(kPoint)}));
            },
            "revoked", "certificate revoked", ""},
        {"list of another distribution point",
            [](Drafts& d) { d.interList.extensions.push_back(issuingPoint({pointName("http://ca.test/other.crl")})); },
            "noRevocationList", "different CRL scope", ""},
        {"list of a distribution point, leaf names none",
            [](Drafts& d) {
                // Removes the distribution point, the last extension of the base leaf; the list's
                // scope then has nothing to match.
                d.leaf.extensions.pop_back();
                d.interList.extensions.push_back(issuingPoint({pointName(kPoint)}));
            },
            "noRevocationList", "different CRL scope", ""},
        {"list of CA certificates only, for the leaf",
            [](Drafts& d) { d.interList.extensions.push_back(issuingPoint({element(0x82, {0xff})})); },
            "noRevocationList", "different CRL scope", ""},
        {"list of user certificates only, for the leaf",
            [](Drafts& d) { d.interList.extensions.push_back(issuingPoint({element(0x81, {0xff})})); }, "ok", "OK", ""},
        {"root's list of user certificates only, for the CA",
            [](Drafts& d) { d.rootList.extensions.push_back(issuingPoint({element(0x81, {0xff})})); },
            "noRevocationList", "different CRL scope", ""},
        {"list of some reasons only",
            [](Drafts& d) {
                // Field [3] limits the reasons: 06 40 has six unused bits and sets bit 1,
                // keyCompromise. A list for one reason cannot show that the leaf is not revoked
                // for another, so it does not suffice alone.
                d.interList.extensions.push_back(issuingPoint({element(0x83, {0x06, 0x40})}));
            },
            "noRevocationList", "unable to get certificate CRL", ""},
        {"list of some reasons only, not critical",
            [](Drafts& d) {
                // The same field without the critical flag gives the same answers: the scope
                // counts either way.
                d.interList.extensions.push_back(issuingPoint({element(0x83, {0x06, 0x40})}, false));
            },
            "noRevocationList", "unable to get certificate CRL", ""},
        {"indirect list", [](Drafts& d) { d.interList.extensions.push_back(issuingPoint({element(0x84, {0xff})})); },
            "ok", "unable to get certificate CRL",
            "an indirect list of the CA itself covers the CA's certificates (RFC 5280 6.3.3); openssl takes indirect "
            "lists only when asked (-extended_crl)"},
        {"delta list alone",
            [](Drafts& d) { d.interList.extensions.push_back(extension("2.5.29.27", true, element(0x02, {0x01}))); },
            "noRevocationList", "OK",
            "a delta list names only what changed since its base list; openssl takes it as a whole list"},
        // A list's inner and outer signature algorithms.
        {"list with NULL parameters inside, none outside",
            [](Drafts& d) {
                // Only the inner identifier gains the NULL; signedObject() still writes the outer
                // one without parameters.
                d.interList.tbs[1] = element(0x30, oidDer("1.2.643.7.1.1.3.2") + Bytes{0x05, 0x00});
            },
            "invalidRevocationList:revocationListAlgorithmMismatch", "OK",
            "RFC 5280 5.1.1.2: the two algorithm identifiers must be identical, parameters too; openssl compares "
            "them for certificates only"},
        {"list with an OID parameter inside, none outside",
            [](Drafts& d) { d.interList.tbs[1] = element(0x30, oidDer("1.2.643.7.1.1.3.2") + oidDer("1.2.3")); },
            "unreadable interList; noRevocationList", "OK",
            "RFC 5280 5.1.1.2: the two algorithm identifiers must be identical; openssl does not compare them"},
        {"list with another algorithm inside",
            [](Drafts& d) { d.interList.tbs[1] = element(0x30, oidDer("1.2.643.7.1.1.3.3")); },
            "unreadable interList; noRevocationList", "OK", "as above"},
        // Times of real CAs: a GeneralizedTime before 2050.
        {"root valid in GeneralizedTime up to 2049",
            [](Drafts& d) {
                // Position 4 is the validity. RFC 5280 has dates through 2049 written as UTCTime,
                // but both sides accept the other form.
                d.root.tbs[4]
                    = element(0x30, generalizedTime(::time(nullptr) - 86400) + element(0x18, text("20491231235959Z")));
            },
            "ok", "OK", ""},
        {"leaf valid in GeneralizedTime",
            [](Drafts& d) {
                const time_t now = ::time(nullptr);
                d.leaf.tbs[4] = element(0x30, generalizedTime(now - 86400) + generalizedTime(now + 86400));
            },
            "ok", "OK", ""},
        // Shapes that are not DER.
        {"bytes after the outer element",
            [](Drafts& d) { d.leafBytes = [](const Bytes& der) {
                                // Added after signing, so the signature is not touched; a reader
                                // must stop at the end of the outer element.
                                return der + Bytes{0x00, 0x00};
                            }; }, "ok", "OK", ""},
        {"outer length not minimal",
            [](Drafts& d) {
                d.leafBytes = [](const Bytes& der) {
                    const Bytes content = dertest::contentOf(der);
                    // Length form 0x83 announces three length bytes where two would do. A content
                    // of 500 bytes (0x01f4) gives 30 83 00 01 f4 instead of 30 82 01 f4. The
                    // content stays as signed, and its size must fit 16 bits.
                    return Bytes{0x30, 0x83, 0x00, uint8_t(content.size() >> 8), uint8_t(content.size())} + content;
                };
            },
            "ok", "OK", ""},
        {"BOOLEAN TRUE written 01",
            [](Drafts& d) {
                // Built by hand because extension() writes TRUE as ff, the one value DER allows;
                // BER takes any nonzero byte.
                d.leaf.extensions[0] = element(
                    0x30, oidDer("2.5.29.15") + Bytes{0x01, 0x01, 0x01} + element(0x04, element(0x03, {0x07, 0x80})));
            },
            "ok", "OK", ""},
        {"critical FALSE written out",
            [](Drafts& d) {
                // extension() would leave the default FALSE out, so the three bytes 01 01 00 are
                // written here.
                d.leaf.extensions[1] = element(0x30,
                    oidDer("2.5.29.35") + Bytes{0x01, 0x01, 0x00}
                        + element(0x04, element(0x30, element(0x80, kInterKeyId))));
            },
            "ok", "OK", ""},
        // The profile's rules that a relying party can see, each with its
        // cause.
        {"leaf with NULL parameters inside, none outside",
            [](Drafts& d) { d.leaf.tbs[2] = element(0x30, oidDer("1.2.643.7.1.1.3.2") + Bytes{0x05, 0x00}); },
            "chainInvalid:signatureAlgorithmMismatch", "cert info signature and signature algorithm mismatch", ""},
        {"leaf with a critical authority key identifier",
            [](Drafts& d) {
                d.leaf.extensions[1] = extension("2.5.29.35", true, element(0x30, element(0x80, kInterKeyId)));
            },
            "chainInvalid:extensionCriticalityInvalid", "unhandled critical extension", ""},
        {"CA with a critical subject key identifier",
            [](Drafts& d) { d.inter.extensions[2] = extension("2.5.29.14", true, element(0x04, kInterKeyId)); },
            "chainInvalid:extensionCriticalityInvalid", "unhandled critical extension", ""},
        {"leaf without authority key identifier",
            [](Drafts& d) { d.leaf.extensions.erase(d.leaf.extensions.begin() + 1); },
            "chainInvalid:keyIdentifierMissing", "Missing Authority Key Identifier", ""},
        {"CA without subject key identifier",
            [](Drafts& d) { d.inter.extensions.erase(d.inter.extensions.begin() + 2); },
            "chainInvalid:keyIdentifierMissing", "Missing Subject Key Identifier", ""},
        {"leaf with keyCertSign",
            [](Drafts& d) { d.leaf.extensions[0] = extension("2.5.29.15", true, element(0x03, {0x02, 0x84})); },
            "chainInvalid:keyCertSignWithoutCA", "invalid CA certificate", ""},
        {"leaf with an empty subject, no subject alternative name",
            [](Drafts& d) { d.leaf.tbs[5] = element(0x30, {}); },
            "chainInvalid:emptySubjectInvalid", "Subject name empty", ""},
        {"leaf with an empty subject and a critical subject alternative name",
            [](Drafts& d) {
                // An empty SEQUENCE is a name without parts; the critical alternative name added
                // below then has to identify the subject, and without it the row above is refused.
                d.leaf.tbs[5] = element(0x30, {});
                d.leaf.extensions.push_back(
                    extension("2.5.29.17", true, element(0x30, element(0x82, text("leaf.test")))));
            },
            "ok", "OK", ""},
        {"leaf naming one policy twice",
            [](Drafts& d) {
                const Bytes policy = element(0x30, oidDer("1.2.643.100.113.1"));
                d.leaf.extensions.push_back(extension("2.5.29.32", false, element(0x30, policy + policy)));
            },
            "chainInvalid:policyRepeated", "OK",
            "RFC 5280 4.2.1.4: a policy must not be named twice; openssl does not look"},
        {"list with a critical CRL number",
            [](Drafts& d) { d.interList.extensions[1] = extension("2.5.29.20", true, element(0x02, {0x01})); },
            "invalidRevocationList:revocationListNumberCritical", "unhandled critical CRL extension", ""},
        {"version v1 written out",
            [](Drafts& d) {
                // Version 0 is v1, the default that DER would omit. The extensions must go as
                // well, because only v3 may have them, and sign() then leaves out their field.
                d.leaf.tbs[0] = element(0xa0, element(0x02, {0x00}));
                d.leaf.extensions.clear();
            },
            "ok", "OK", ""},
        {"cA FALSE written out",
            [](Drafts& d) {
                // FALSE is the default of cA and would be omitted in DER; the leaf remains an
                // ordinary end certificate.
                d.leaf.extensions.push_back(basic({0x01, 0x01, 0x00}));
            },
            "ok", "OK", ""},
        {"long tag form of the serial INTEGER",
            [](Drafts& d) {
                // 1f says that the tag number follows, 02 is that number (INTEGER), 01 the length
                // and 05 the value, so it is still serial 5, normally written 02 01 05.
                d.leaf.tbs[1] = Bytes{0x1f, 0x02, 0x01, 0x05};
            },
            "ok", "OK", ""},
        {"SET OF in a name out of order",
            [](Drafts& d) {
                const Bytes o = element(0x30, oidDer("2.5.4.10") + element(0x0c, text("Path")));
                const Bytes cn = element(0x30, oidDer("2.5.4.3") + element(0x0c, text("Path Leaf")));
                // Both attributes share one SET, so the name has a single part with two values,
                // the organization written first.
                d.leaf.tbs[5] = element(0x30, element(0x31, o + cn));
            },
            "ok", "OK", ""},
        {"SET OF in a name in order",
            [](Drafts& d) {
                const Bytes o = element(0x30, oidDer("2.5.4.10") + element(0x0c, text("Path")));
                const Bytes cn = element(0x30, oidDer("2.5.4.3") + element(0x0c, text("Path Leaf")));
                // The same two attributes with the common name written first; the answers do not
                // depend on the order.
                d.leaf.tbs[5] = element(0x30, element(0x31, cn + o));
            },
            "ok", "OK", ""},
        {"pathLen INTEGER not minimal",
            [](Drafts& d) {
                // cA TRUE and then path length 5 as 02 02 00 05, with a needless leading zero. The
                // intermediate is refused on reading, so the leaf has no way up to the root, hence
                // "noRoot" after the note on the object.
                d.inter.extensions[0] = basic({0x01, 0x01, 0xff, 0x02, 0x02, 0x00, 0x05});
            },
            "unreadable inter; chainInvalid:noRoot", "unable to get local issuer certificate", ""},
        {"keyUsage with an unused bit set",
            [](Drafts& d) {
                // Seven bits are declared unused, yet the lowest of them is set in 0x81;
                // digitalSignature is still the only usage that counts.
                d.leaf.extensions[0] = leafUsage({0x07, 0x81});
            },
            "ok", "OK", ""},
        {"keyUsage with its trailing zero bits not unused",
            [](Drafts& d) {
                // Declares no unused bits, although DER wants the seven trailing zeros of 0x80
                // counted as such.
                d.leaf.extensions[0] = leafUsage({0x00, 0x80});
            },
            "ok", "OK", ""},
        {"keyUsage with a trailing zero byte",
            [](Drafts& d) {
                // A second byte of zeros adds no usage; DER would cut it off.
                d.leaf.extensions[0] = leafUsage({0x07, 0x80, 0x00});
            },
            "ok", "OK", ""},
        {"a second value after an extension's value",
            [](Drafts& d) {
                // An Extension ends with its one OCTET STRING, so the second makes the leaf
                // unreadable to both sides, even though the OID is unknown and not critical.
                d.leaf.extensions.push_back(
                    element(0x30, oidDer("1.2.3.4") + element(0x04, kUnknownValue) + element(0x04, kUnknownValue)));
            },
            "unreadable leaf", "unreadable", ""},
        {"version 2 with extensions", [](Drafts& d) { d.leaf.tbs[0] = element(0xa0, element(0x02, {0x01})); },
            "unreadable leaf", "Using cert extension requires at least X509v3", ""},
        {"VisibleString in a name",
            [](Drafts& d) { d.leaf.tbs[5] = name("Path Leaf", 0x1a); },
            "unreadable leaf", "unreadable", ""},
        {"GeneralString in a name",
            [](Drafts& d) { d.leaf.tbs[5] = name("Path Leaf", 0x1b); },
            "unreadable leaf", "unreadable", ""},
        {"GraphicString in a name",
            [](Drafts& d) { d.leaf.tbs[5] = name("Path Leaf", 0x19); },
            "unreadable leaf", "unreadable", ""},
        {"VideotexString in a name",
            [](Drafts& d) { d.leaf.tbs[5] = name("Path Leaf", 0x15); },
            "unreadable leaf", "unreadable", ""},
        {"version 1 with extensions", [](Drafts& d) { d.leaf.tbs.erase(d.leaf.tbs.begin()); }, "unreadable leaf",
            "Using cert extension requires at least X509v3", ""},
        {"INTEGER not minimal in an unknown extension",
            [](Drafts& d) {
                // The overlong 5 lies within the OCTET STRING of an extension nobody knows, so its
                // content is not parsed, unlike the same INTEGER in the path length row.
                d.leaf.extensions.push_back(extension("1.2.3.4", false, {0x02, 0x02, 0x00, 0x05}));
            },
            "ok", "OK", ""},
    };
    return table;
}

}  // namespace pathrows

#endif
