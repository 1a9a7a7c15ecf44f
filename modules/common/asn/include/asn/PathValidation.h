// Certification path validation (RFC 5280 6.1, revocation by 6.3.3) over
// parsed certificates and lists: a path builder that tries every issuer
// candidate by name (the authority key identifier orders them) and
// backtracks, and one routine that processes a built path. A function of
// the candidates, the lists, the time and the inputs; the signature checks
// are the caller's.
#ifndef TALVEX_ASN_PATH_VALIDATION_H
#define TALVEX_ASN_PATH_VALIDATION_H

#include "asn/CRL.h"
#include "asn/x509Certificate.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pathcheck {

extern const char* const any_policy;

// The validation inputs of RFC 5280 6.1.1 that a caller may set.
struct Inputs {
    std::set<std::string> initial_policies{any_policy};
    bool initial_explicit_policy = false;
    bool initial_policy_mapping_inhibit = false;
    bool initial_any_policy_inhibit = false;
    // Revocation of every certificate of the path by lists (6.3.3).
    bool check_revocation = true;
    // Delta lists used with their complete base.
    bool use_deltas = true;
};

struct Failure {
    std::string code;    // the verifier's result code
    std::string reason;  // for the log
};

// What validation asks of its caller.
struct Checks {
    // Whether the key of `signer` verifies `signature` over `data`.
    std::function<bool(const std::vector<uint8_t>& data, const std::vector<uint8_t>& signature,
                       const x509cert::x509Certificate& signer)>
        signed_by;
    // The same for a list; signed_by over its to-be-signed bytes when unset.
    std::function<bool(const CRL& list, const x509cert::x509Certificate& signer)> list_signed_by;
    // Why the key of `signer` can not be used to check signatures, or nothing.
    std::function<std::optional<Failure>(const x509cert::x509Certificate& signer)> key_refusal;
    // A certificate and a list in words, for the reasons.
    std::function<std::string(const x509cert::x509Certificate&)> describe;
    std::function<std::string(const CRL&)> describe_list;
};

struct Outcome {
    std::optional<Failure> failure;
    // The path the outcome is of: the target first, the trust anchor last
    // (the target alone when it is a trusted certificate itself); the
    // longest chain found when none reached an anchor.
    std::vector<x509cert::x509Certificate> path;
};

// Validates `target` against the trusted certificates `pool`: the
// self-signed ones are the trust anchors, the others intermediates. A target
// that is itself a self-signed certificate of the pool is trusted as it is
// (its own signature, validity and extensions checked). Otherwise each path
// the pool gives, from the best candidates down, is processed until one
// validates; the outcome is that path's, or the first complete path's
// failure, or "chainInvalid:noRoot" when no path reaches an anchor.
// `time` is in seconds since 1970.
Outcome validate(const x509cert::x509Certificate& target, const std::vector<x509cert::x509Certificate>& pool,
                 const std::vector<CRL>& lists, int64_t time, const Inputs& inputs, const Checks& checks);

// The processing of one path (RFC 5280 6.1.2-6.1.5), its revocation checks
// included: `path` from the target up to the trust anchor (last).
std::optional<Failure> process_path(const std::vector<x509cert::x509Certificate>& path,
                                    const std::vector<x509cert::x509Certificate>& pool,
                                    const std::vector<CRL>& lists, int64_t time, const Inputs& inputs,
                                    const Checks& checks);

// The revocation checks of a path alone (process_path's last step): every
// certificate but the anchor, each by the lists of its issuer's name.
std::optional<Failure> check_path_revocation(const std::vector<x509cert::x509Certificate>& path,
                                             const std::vector<x509cert::x509Certificate>& pool,
                                             const std::vector<CRL>& lists, int64_t time, const Inputs& inputs,
                                             const Checks& checks);

// Names equal by RFC 5280 7.1 (attribute values without case and with
// white space collapsed, as Botan compares them).
bool same_name(const Botan::X509_DN& left, const Botan::X509_DN& right);
bool self_issued(const x509cert::x509Certificate& certificate);
bool same_certificate(const x509cert::x509Certificate& left, const x509cert::x509Certificate& right);

}  // namespace pathcheck

#endif
