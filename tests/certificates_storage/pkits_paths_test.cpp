// Path validation called on its own (asn/PathValidation.h), without a
// service: the suite's rows (tests/data/pkits-gost) at their defaults, and
// the sub-tests that the suite runs with other inputs (an initial policy set,
// initial-explicit-policy, initial-policy-mapping-inhibit,
// initial-inhibit-any-policy), which the service does not take. Signatures
// are checked by the engine; the time is the rows' own.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "PkitsRows.h"
#include "VerifierHome.h"
#include "asn/AsnTime.h"
#include "asn/PathValidation.h"

namespace {

using x509cert::x509Certificate;

// Drives the path validator with rows of the suite's table and compares the outcome with a stated
// verdict. caseOf turns the text of a sub-test into inputs and a verdict; the fixture's validate
// loads the files a row names and passes them on with the callbacks built by checks. An empty
// optional coming back means the path is valid, so the tests compare !failure with the expected
// verdict. One test keeps the default inputs, one takes them from the sub-test texts, and one
// moves the time instead.
const char* const policyPrefix = "2.16.840.1.101.3.2.1.48.";

struct Case {
    std::string name;
    pathcheck::Inputs inputs;
    bool valid = false;
};

// "4.8.1.2 initial-policy-set {P1} + explicit: valid" as inputs.
Case caseOf(const std::string& text)
{
    Case c;
    const size_t colon = text.rfind(':');
    c.name = text.substr(0, colon);
    // Searches for "invalid", because "valid" is a part of both verdicts and would match either.
    c.valid = text.substr(colon + 1).find("invalid") == std::string::npos;
    const std::string settings = c.name;
    // The short word matches both "explicit" and the full "initial-explicit-policy".
    if (settings.find("explicit") != std::string::npos)
        c.inputs.initial_explicit_policy = true;
    if (settings.find("initial-policy-mapping-inhibit") != std::string::npos)
        c.inputs.initial_policy_mapping_inhibit = true;
    if (settings.find("initial-inhibit-any-policy") != std::string::npos)
        c.inputs.initial_any_policy_inhibit = true;
    const size_t open = settings.find('{');
    if (open != std::string::npos) {
        // Named policies replace the default set instead of joining it; without braces the default
        // stays.
        c.inputs.initial_policies.clear();
        // For "{P1}" the braces stand 3 apart, so the length is 3 - 0 - 1 = 2 and the set is "P1".
        const std::string set = settings.substr(open + 1, settings.find('}') - open - 1);
        // substr(1) drops the leading letter, so "P1" becomes 2.16.840.1.101.3.2.1.48.1.
        for (const std::string& policy : pkits::split(set, ','))
            c.inputs.initial_policies.insert(policyPrefix + policy.substr(1));
    }
    return c;
}

class PkitsPaths : public storagetest::VerifierHome {
protected:
    pathcheck::Checks checks()
    {
        pathcheck::Checks checks;
        // The callback captures the fixture to reach its engine holder, so the returned checks
        // must not outlive the test object.
        checks.signed_by = [this](const std::vector<uint8_t>& data, const std::vector<uint8_t>& signature,
                               const x509Certificate& signer) {
            const std::vector<uint8_t> key = public_key_point(signer);
            const crypto::Curve curve = key_curve(signer);
            // A GOST signature is as long as the public key point (64 bytes for a 256-bit key, 128
            // for a 512-bit one); another length counts as not signed and never reaches the
            // engine.
            return signature.size() == key.size() &&
                   holder->get()->verifySign(data, signature, key, crypto::Algorithm::forCurve(curve), curve, "path");
        };
        // An empty result lets the signer's key be used; a refusal's text becomes the reason of
        // the failure.
        checks.key_refusal = [](const x509Certificate& signer) -> std::optional<pathcheck::Failure> {
            if (auto refusal = key_curve_refusal(signer))
                return pathcheck::Failure{"chainInvalid:curveUnsupported", *refusal};
            return std::nullopt;
        };
        checks.describe = [](const x509Certificate& certificate) { return describe_certificate(certificate); };
        checks.describe_list = [](const CRL& list) { return describe_revocation_list(list); };
        return checks;
    }

    // Certificates and lists are parsed anew from their files on each call, so no state passes
    // from one row to the next here.
    std::optional<pathcheck::Failure> validate(const pkits::Row& row, const pathcheck::Inputs& inputs,
        int64_t time = pkits::rowTime)
    {
        std::vector<x509Certificate> pool;
        for (const std::string& name : row.certificates)
            pool.emplace_back(pkits::fileBytes("certs/" + name));
        std::vector<CRL> lists;
        for (const std::string& name : row.lists)
            lists.emplace_back(pkits::fileBytes("crls/" + name));
        const x509Certificate target(pkits::fileBytes("certs/" + row.target));
        return pathcheck::validate(target, pool, lists, time, inputs, checks()).failure;
    }
};

TEST_F(PkitsPaths, EveryRowAtTheDefaults)
{
    for (const pkits::Row& row : pkits::rows()) {
        SCOPED_TRACE(row.number + " " + row.name);
        const std::optional<pathcheck::Failure> failure = validate(row, pathcheck::Inputs{});
        EXPECT_EQ(!failure, row.expected == "valid") << (failure ? failure->code + ": " + failure->reason : "valid");
    }
}

TEST_F(PkitsPaths, SubTestsWithOtherInputs)
{
    for (const pkits::Row& row : pkits::rows()) {
        for (const std::string& text : pkits::split(row.otherSettings, ';')) {
            // A piece without a colon states no verdict; caseOf would read it as valid.
            if (text.find(':') == std::string::npos)
                continue;
            // Pieces after a ';' may start with spaces, which would otherwise end up in the case's
            // name. The colon found above guarantees a character that is not a space.
            const Case c = caseOf(text.substr(text.find_first_not_of(' ')));
            SCOPED_TRACE(row.name + ": " + c.name);
            const std::optional<pathcheck::Failure> failure = validate(row, c.inputs);
            std::printf("| %s | %s | %s |\n", c.name.c_str(), c.valid ? "valid" : "invalid",
                failure ? failure->code.c_str() : "valid");
            EXPECT_EQ(!failure, c.valid) << (failure ? failure->code + ": " + failure->reason : "valid");
        }
    }
}

// A certificate is valid from its notBefore through its notAfter second,
// both included (RFC 5280 4.1.2.5): the target of 4.1.1 at the edges of its
// validity, revocation left out (the lists end before it).
TEST_F(PkitsPaths, ValidityIncludesBothEnds)
{
    pkits::Row row;
    for (const pkits::Row& each : pkits::rows())
        if (each.number == "4.1.1")
            row = each;
    // If no row is numbered 4.1.1, row stays empty and the test stops here, before a file is read.
    ASSERT_EQ(row.target, "ValidCertificatePathTest1EE.crt");
    const X509CertificateData& target = x509Certificate(pkits::fileBytes("certs/" + row.target)).data();
    const int64_t notBefore = x509cert::asn1_time_seconds(target.not_before);
    const int64_t notAfter = x509cert::asn1_time_seconds(target.not_after);
    pathcheck::Inputs inputs;
    inputs.check_revocation = false;
    const struct {
        const char* name;
        int64_t time;
        bool valid;
    } cases[] = {
        {"a second before notBefore", notBefore - 1, false},
        {"at notBefore", notBefore, true},
        {"at notAfter", notAfter, true},
        {"a second after notAfter", notAfter + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<pathcheck::Failure> failure = validate(row, inputs, c.time);
        EXPECT_EQ(!failure, c.valid) << (failure ? failure->code + ": " + failure->reason : "valid");
        // A refusal must come from the validity period; another failure would also make the path
        // invalid and hide a wrong boundary.
        if (failure) {
            EXPECT_EQ(failure->code, "validityPeriodInvalid");
        }
    }
}

}  // namespace
