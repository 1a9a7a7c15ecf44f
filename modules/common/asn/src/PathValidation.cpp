// The path builder and the processing of one path (RFC 5280 6.1).
#include "PathInternal.h"

#include "asn/AsnTime.h"

#include <botan/key_constraint.h>

#include <algorithm>

namespace pathcheck {

// Policies are compared as dotted text here and in the policy tree, so this must stay the exact
// text that OID::to_string gives for anyPolicy.
const char* const any_policy = "2.5.29.32.0";

namespace {

using x509cert::x509Certificate;
using Path = std::vector<x509Certificate>;

// Bounds of the search: a path is at most this long, and one validation
// processes at most this many paths and tries at most this many candidates,
// lists' signers' included (trusted CAs that certify each other in many
// ways stay a bounded search).
const size_t kLongestPath = 32;
// Counts the paths that reach an anchor and are handed to the visitor, not the dead ends.
const size_t kMostPaths = 256;
const size_t kMostTries = 4096;

Failure failure(const std::string& code, const std::string& reason) { return Failure{code, reason}; }

bool trusted_as_is(const x509Certificate& target, const std::vector<x509Certificate>& pool)
{
    return std::any_of(pool.begin(), pool.end(),
                       [&target](const x509Certificate& member) { return same_certificate(member, target); });
}

// A self-issued certificate of the pool that its own key signed, or whose
// key can not be used at all (the path to it then names that key).
bool anchor(const x509Certificate& certificate, detail::Context& context)
{
    if (!self_issued(certificate)) return false;
    // Tested before the signature, since an unusable key verifies nothing: without this line the
    // search would report a missing root instead of the refusal that process gives for the key.
    if (context.checks.key_refusal(certificate)) return true;
    return context.signed_by(certificate.tbs_data(), certificate.signature(), certificate);
}

// How well `candidate`'s subject key identifier fits the authority key
// identifier of `certificate`: 0 equal, 1 one of them absent, 2 different.
int key_fit(const x509Certificate& certificate, const x509Certificate& candidate)
{
    // A different identifier only moves the candidate to the back and does not rule it out. For an
    // authority identifier 0A, candidates with 0B, none and 0A get 2, 1 and 0, so they are tried
    // in the order 0A, none, 0B.
    const std::vector<uint8_t>& named = certificate.data().authority_key_id;
    const std::vector<uint8_t>& own = candidate.data().subject_key_id;
    if (named.empty() || own.empty()) return 1;
    return named == own ? 0 : 2;
}

bool within_validity(const x509Certificate& certificate, int64_t time)
{
    const X509CertificateData& data = certificate.data();
    // Both ends belong to the period: a certificate is still valid in the very second of its
    // notAfter.
    return x509cert::asn1_time_seconds(data.not_before) <= time && time <= x509cert::asn1_time_seconds(data.not_after);
}

std::optional<Failure> check_validity(const x509Certificate& certificate, detail::Context& context)
{
    if (within_validity(certificate, context.time)) return std::nullopt;
    return failure("validityPeriodInvalid",
                   context.checks.describe(certificate) +
                       " validity period end earlier then now or validity period start later then now");
}

std::optional<Failure> check_extensions(const x509Certificate& certificate, detail::Context& context)
{
    const std::string& oid = certificate.data().unprocessed_critical_extension;
    if (oid.empty()) return std::nullopt;
    return failure("chainInvalid:criticalExtensionNotProcessed",
                   context.checks.describe(certificate) + " has the critical extension " + oid +
                       ", which is not processed here");
}

// cA, and keyCertSign where the key usage is given (6.1.4 (k), (n)).
std::optional<Failure> check_issuer(const x509Certificate& certificate, detail::Context& context)
{
    const X509CertificateData& data = certificate.data();
    if (!data.basic_constraints_ca)
        return failure("chainInvalid:issuerNotCA", context.checks.describe(certificate) +
                                                       " issues a certificate of the path but is no CA "
                                                       "(basicConstraints without cA)");
    if (!detail::key_cert_sign(data))
        return failure("chainInvalid:issuerKeyUsageInvalid",
                       context.checks.describe(certificate) +
                           " issues a certificate of the path but its key usage lacks keyCertSign");
    return std::nullopt;
}

// The name constraints in force applied to the names of `certificate`.
std::optional<Failure> check_names(const x509Certificate& certificate,
                                   const std::vector<const x509Certificate*>& constraining, detail::Context& context)
{
    for (const x509Certificate* issuer : constraining) {
        // An outcome other than within ends the path: a constraint that can not be judged refuses
        // the certificate just as a violated one does, only under another code.
        const x509cert::NameCheck check = x509cert::check_names(issuer->data().name_constraints, certificate);
        if (check.outcome == x509cert::NameCheck::Outcome::within) continue;
        const char* code = check.outcome == x509cert::NameCheck::Outcome::violated
                               ? "chainInvalid:nameConstraintsViolated"
                               : "chainInvalid:nameConstraintsUnsupported";
        return failure(code, context.checks.describe(certificate) + ": " + check.reason + "; name constraints of " +
                                 context.checks.describe(*issuer));
    }
    return std::nullopt;
}

const Botan::OID kAuthorityKeyId("2.5.29.35");
const Botan::OID kSubjectKeyId("2.5.29.14");
const Botan::OID kAuthorityInfoAccess("1.3.6.1.5.5.7.1.1");
const Botan::OID kSubjectAltName("2.5.29.17");

// The profile's rules that a relying party can see (RFC 5280 4.1, 4.2), each
// with its cause. A CA's basicConstraints that is not critical is taken:
// the processing of a path reads only cA (6.1.4 (k)).
std::optional<Failure> check_profile(const x509Certificate& certificate, bool self_signed, detail::Context& context)
{
    const X509CertificateData& data = certificate.data();
    const std::string who = context.checks.describe(certificate);
    const auto raw = data.extensions.extensions_raw();
    const auto critical = [&raw](const Botan::OID& oid) {
        const auto found = raw.find(oid);
        return found != raw.end() && found->second.second;
    };
    if (!data.signature_algorithms_identical)
        return failure("chainInvalid:signatureAlgorithmMismatch",
                       who + " names its signature algorithm with other parameters inside than outside");
    for (const auto& [oid, name] : {std::make_pair(kAuthorityKeyId, "authorityKeyIdentifier"),
                                    std::make_pair(kSubjectKeyId, "subjectKeyIdentifier"),
                                    std::make_pair(kAuthorityInfoAccess, "authorityInfoAccess")})
        if (critical(oid))
            return failure("chainInvalid:extensionCriticalityInvalid",
                           who + " marks its " + name + " critical, which must not be");
    // Key identifiers are extensions: a version 1 or 2 certificate has none.
    const bool v3 = data.version >= 2;
    // The issuer's key of a self-signed certificate is its own, so the authority identifier may be
    // left out there; callers pass self_signed for the root and for a trusted certificate standing
    // alone.
    if (v3 && !self_signed && data.authority_key_id.empty())
        return failure("chainInvalid:keyIdentifierMissing", who + " has no authorityKeyIdentifier");
    if (v3 && data.basic_constraints_ca && data.subject_key_id.empty())
        return failure("chainInvalid:keyIdentifierMissing", who + " is a CA without subjectKeyIdentifier");
    if (data.key_usage_present && (data.key_constraints & Botan::KEY_CERT_SIGN) != 0 && !data.basic_constraints_ca)
        return failure("chainInvalid:keyCertSignWithoutCA", who + " has keyCertSign in its key usage but is no CA");
    // An empty Name is encoded as the two bytes 30 00, so a length of at most 2 means that no
    // attribute is present. The subject then has to be in the alternative name, and that must be
    // critical.
    if (data.subject_dn_bits.size() <= 2 && !critical(kSubjectAltName))
        return failure("chainInvalid:emptySubjectInvalid",
                       who + " has an empty subject without a critical subjectAltName");
    if (data.policies_repeated)
        return failure("chainInvalid:policyRepeated", who + " names one policy twice in its certificatePolicies");
    return std::nullopt;
}

// A counter stays at 0 once it is there, since 0 is the state in which the restriction is in
// force.
void decrement(long& counter)
{
    if (counter > 0) --counter;
}

// Limits only tighten, and a negative value stands for an absent constraint: with a counter of 3,
// a value of 1 gives 1, while 5 and -1 both leave 3.
void lower_to(long& counter, long value)
{
    if (value >= 0 && value < counter) counter = value;
}

}  // namespace

// Botan's comparison of names ignores case and surplus white space in the values, so names need
// not be equal byte for byte.
bool same_name(const Botan::X509_DN& left, const Botan::X509_DN& right) { return left == right; }

bool self_issued(const x509Certificate& certificate)
{
    return same_name(certificate.data().subject, certificate.data().issuer);
}

bool same_certificate(const x509Certificate& left, const x509Certificate& right)
{
    return &left.data() == &right.data() ||
           (left.tbs_data() == right.tbs_data() && left.signature() == right.signature());
}

namespace detail {

bool key_cert_sign(const X509CertificateData& data)
{
    return !data.key_usage_present || (data.key_constraints & Botan::KEY_CERT_SIGN) != 0;
}

bool crl_sign(const X509CertificateData& data)
{
    return !data.key_usage_present || (data.key_constraints & Botan::CRL_SIGN) != 0;
}

// Remembers each outcome, good or bad, for the life of the Context, because the search can meet
// the same certificate and issuer on many paths. Of the signer only the public key is part of the
// entry, so certificates that share a key share the outcome, and no other field of the signer may
// influence Checks::signed_by.
bool Context::signed_by(const std::vector<uint8_t>& data, const std::vector<uint8_t>& signature,
                        const x509Certificate& signer)
{
    auto key = std::make_pair(signature, signer.data().public_key_info);
    key.first.insert(key.first.end(), data.begin(), data.end());
    const auto known = signatures.find(key);
    if (known != signatures.end()) return known->second;
    const bool outcome = checks.signed_by(data, signature, signer);
    signatures.emplace(std::move(key), outcome);
    return outcome;
}

// Searches depth first from the target towards an anchor. Each chain that ends in an anchor goes
// to visit, whose true stops the search; with wanted set, chains to other anchors are passed over.
// The longest chain met is left in longest, for the message when no anchor is found.
void build_paths(const x509Certificate& target, const x509Certificate* wanted, Context& context,
                 const std::function<bool(const Path&)>& visit, Path& longest)
{
    Path chain{target};
    bool done = false;
    std::function<void()> extend = [&] {
        // This reference is good only until the first push_back below, which may move the chain's
        // elements; the loop therefore works from candidates, which point into the pool.
        const x509Certificate& current = chain.back();
        std::vector<const x509Certificate*> candidates;
        for (const x509Certificate& member : context.pool)
            if (same_name(member.data().subject, current.data().issuer) && !same_certificate(member, current))
                candidates.push_back(&member);
        std::stable_sort(candidates.begin(), candidates.end(),
                         [&current](const x509Certificate* a, const x509Certificate* b) {
                             return key_fit(current, *a) < key_fit(current, *b);
                         });
        for (const x509Certificate* candidate : candidates) {
            // Returning here leaves the chain balanced, because this level has nothing pushed at
            // this point. As tried keeps growing past its limit, the outer levels stop at their
            // next candidate as well.
            if (done || context.processed >= kMostPaths || ++context.tried > kMostTries) return;
            const auto repeated = [candidate](const x509Certificate& member) {
                return same_certificate(member, *candidate);
            };
            // Cross-certificates can lead back to a certificate already in the chain; without this
            // the search would go round until the length limit.
            if (std::any_of(chain.begin(), chain.end(), repeated)) continue;
            chain.push_back(*candidate);
            if (chain.size() > longest.size()) longest = chain;
            if (anchor(*candidate, context)) {
                if (!wanted || same_certificate(*candidate, *wanted)) {
                    ++context.processed;
                    done = visit(chain);
                }
            } else if (chain.size() < kLongestPath) {
                extend();
            }
            chain.pop_back();
        }
    };
    if (longest.empty()) longest = chain;
    extend();
}

// Walks from the root, path.back(), down to the target, path.front(), and returns the first
// failure, or nothing for a valid path. The path must not be empty. The state carried down is the
// working issuer, the counters, the collected name constraints and the policy tree.
std::optional<Failure> process(const Path& path, Context& context)
{
    const Checks& checks = context.checks;
    const x509Certificate& root = path.back();
    const size_t n = path.size() - 1;
    if (auto failure = check_validity(root, context)) return failure;
    if (auto failure = check_extensions(root, context)) return failure;
    if (auto failure = check_profile(root, true, context)) return failure;
    if (auto failure = check_issuer(root, context)) return failure;

    const Inputs& inputs = context.inputs;
    // A counter that starts at length + 1 can not reach 0 by counting alone. For root, one CA and
    // target, n is 2: explicit_policy starts at 3, a CA that is not self-issued takes it to 2 and
    // the wrap-up to 1, so only a constraint in a certificate can bring the requirement in force.
    const long length = static_cast<long>(n);
    long explicit_policy = inputs.initial_explicit_policy ? 0 : length + 1;
    long inhibit_any = inputs.initial_any_policy_inhibit ? 0 : length + 1;
    long policy_mapping = inputs.initial_policy_mapping_inhibit ? 0 : length + 1;
    long max_path_length = length;
    lower_to(max_path_length, root.data().path_limit);
    detail::PolicyTree tree;
    std::vector<const x509Certificate*> constraining;
    if (root.data().name_constraints.present) constraining.push_back(&root);
    const x509Certificate* working = &root;

    for (size_t i = 1; i <= n; ++i) {
        // With n = 2, i = 1 gives path[1], the CA below the root, and i = 2 gives path[0], the
        // target.
        const x509Certificate& certificate = path[n - i];
        const X509CertificateData& data = certificate.data();
        const bool last = i == n;
        // A self-issued CA inside the path skips the name constraints, may still use an inhibited
        // anyPolicy and uses up no counter. A self-issued target has none of these exemptions.
        const bool self = self_issued(certificate);
        // (a) signature, validity, issuer name.
        if (auto refusal = checks.key_refusal(*working)) return refusal;
        if (!context.signed_by(certificate.tbs_data(), certificate.signature(), *working))
            return failure("chainInvalid:certificateSignatureInvalid",
                           checks.describe(certificate) + " presumably signed by " + checks.describe(*working) +
                               " but has invalid signature");
        if (auto failure = check_validity(certificate, context)) return failure;
        if (!same_name(data.issuer, working->data().subject))
            return failure("chainInvalid:nameChainingInvalid",
                           checks.describe(certificate) + " does not name " + checks.describe(*working) +
                               " as its issuer");
        // (b), (c) names; a self-issued CA inside the path is exempt.
        if (last || !self)
            if (auto failure = check_names(certificate, constraining, context)) return failure;
        // (d)-(f) policies.
        tree.process_certificate(data, i, inhibit_any > 0 || (!last && self));
        if (explicit_policy == 0 && tree.null())
            return failure("chainInvalid:noExplicitPolicy",
                           checks.describe(certificate) + " leaves the path without a valid policy, which "
                                                          "an explicit policy requirement demands");
        if (auto failure = check_extensions(certificate, context)) return failure;
        if (last) {
            if (auto failure = check_profile(certificate, false, context)) return failure;
            break;
        }

        // 6.1.4: the next certificate's state.
        for (const auto& mapping : data.policy_mappings)
            if (mapping.first == any_policy || mapping.second == any_policy)
                return failure("chainInvalid:policyMappingInvalid",
                               checks.describe(certificate) + " maps anyPolicy, which a mapping must not");
        // Uses policy_mapping as the certificates above left it; this certificate's own
        // inhibitPolicyMapping is taken in further down and binds the ones below.
        tree.map(data.policy_mappings, i, policy_mapping > 0);
        working = &certificate;
        // Added only after the certificate's own names were checked, so constraints bind what lies
        // below and not their owner.
        if (data.name_constraints.present) constraining.push_back(&certificate);
        if (!self) {
            decrement(explicit_policy);
            decrement(policy_mapping);
            decrement(inhibit_any);
        }
        // Lowered after the decrement, so a value counts from this certificate on: with
        // requireExplicitPolicy 1, the next CA that is not self-issued is still processed without
        // the requirement and takes the counter to 0 for the one after it.
        lower_to(explicit_policy, data.require_explicit_policy);
        lower_to(policy_mapping, data.inhibit_policy_mapping);
        lower_to(inhibit_any, data.inhibit_any_policy);
        if (auto failure = check_issuer(certificate, context)) return failure;
        if (!self) {
            // Tested before the decrement: under a root with limit 0, a first CA that is not
            // self-issued fails, while a target directly below the root does not get here.
            if (max_path_length == 0)
                return failure("chainInvalid:pathLengthExceeded",
                               checks.describe(certificate) + " is one CA more than a pathLenConstraint above it "
                                                              "allows");
            --max_path_length;
        }
        // The certificate's own limit speaks of the CAs below it, so it comes in after the
        // certificate itself has been counted.
        lower_to(max_path_length, data.path_limit);
        if (auto failure = check_profile(certificate, false, context)) return failure;
    }

    // 6.1.5 wrap-up.
    const x509Certificate& target = path.front();
    decrement(explicit_policy);
    // Of the target's own requirement only the value 0 matters, as no certificate follows it. The
    // test of n keeps policy demands away from a path that is the root alone.
    if (n > 0 && target.data().require_explicit_policy == 0) explicit_policy = 0;
    // Has to come before the next test: a tree with only policies outside the caller's set becomes
    // null here.
    tree.intersect(inputs.initial_policies, n);
    if (n > 0 && explicit_policy == 0 && tree.null())
        return failure("chainInvalid:noExplicitPolicy",
                       checks.describe(target) + " has no valid policy at the end of its path, which an explicit "
                                                 "policy requirement demands");

    // Revocation comes last, so it is looked at only for a path that is otherwise valid.
    if (!inputs.check_revocation) return std::nullopt;
    return revocation(path, context);
}

std::optional<Failure> revocation(const Path& path, Context& context)
{
    // Starts at the target, so its revocation is reported before that of a CA. The root has no
    // issuer in the path and is not looked up; a path of one certificate passes.
    for (size_t i = 0; i + 1 < path.size(); ++i)
        if (auto failure = check_revocation(path[i], path[i + 1], path.back(), context)) return failure;
    return std::nullopt;
}

}  // namespace detail

std::optional<Failure> process_path(const Path& path, const std::vector<x509Certificate>& pool,
                                    const std::vector<CRL>& lists, int64_t time, const Inputs& inputs,
                                    const Checks& checks)
{
    detail::Context context{pool, lists, time, inputs, checks, {}, {}, 0, 0};
    return detail::process(path, context);
}

std::optional<Failure> check_path_revocation(const Path& path, const std::vector<x509Certificate>& pool,
                                             const std::vector<CRL>& lists, int64_t time, const Inputs& inputs,
                                             const Checks& checks)
{
    detail::Context context{pool, lists, time, inputs, checks, {}, {}, 0, 0};
    return detail::revocation(path, context);
}

Outcome validate(const x509Certificate& target, const std::vector<x509Certificate>& pool,
                 const std::vector<CRL>& lists, int64_t time, const Inputs& inputs, const Checks& checks)
{
    detail::Context context{pool, lists, time, inputs, checks, {}, {}, 0, 0};
    // A trusted certificate under test stands alone: its own key, signature,
    // time and extensions. One that its own key did not sign (a roll-over
    // link) may still have a path through its issuer.
    std::optional<Outcome> alone;
    if (self_issued(target) && trusted_as_is(target, pool)) {
        alone = Outcome{std::nullopt, {target}};
        if (auto refusal = checks.key_refusal(target))
            alone->failure = refusal;
        else if (!context.signed_by(target.tbs_data(), target.signature(), target))
            alone->failure = failure("chainInvalid:certificateSignatureInvalid",
                                     checks.describe(target) + " has an invalid signature of its own key");
        else if (auto invalid = check_validity(target, context))
            alone->failure = invalid;
        else if (auto profile = check_profile(target, true, context))
            alone->failure = profile;
        else
            alone->failure = check_extensions(target, context);
        // Success and any other failure are final. Only a signature that its own key does not
        // verify lets the search below run, with this result kept in case no path is valid.
        if (!alone->failure || alone->failure->code != "chainInvalid:certificateSignatureInvalid") return *alone;
    }
    std::optional<Outcome> first;
    std::optional<Outcome> valid;
    Path longest;
    detail::build_paths(
        target, nullptr, context,
        [&](const Path& path) {
            std::optional<Failure> result = detail::process(path, context);
            if (!result) {
                valid = Outcome{std::nullopt, path};
                return true;
            }
            // Candidates are tried best fit first, so the first failure is the one kept for the
            // report.
            if (!first) first = Outcome{result, path};
            return false;
        },
        longest);
    // The order decides what is reported: a valid path comes before any failure, then the trusted
    // certificate's own bad signature, then the first failed path, and last the missing root.
    if (valid) return *valid;
    if (alone) return *alone;
    if (first) return *first;
    // A self-issued certificate without issuer: its own key is named when
    // it can not be used.
    if (longest.size() == 1 && self_issued(target))
        if (auto refusal = checks.key_refusal(target)) return Outcome{refusal, longest};
    return Outcome{failure("chainInvalid:noRoot", "has no root certificate at it's end, instead it is " +
                                                      checks.describe(longest.back()) + " at it's end"),
                   longest};
}

}  // namespace pathcheck
