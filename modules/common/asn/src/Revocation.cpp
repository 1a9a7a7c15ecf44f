// The revocation status of one certificate of a path by lists (RFC 5280
// 6.3.3): each distribution point of the certificate (or the issuer's own
// lists when it names none) is served by the complete lists whose issuer and
// scope take it in, each with the current delta of its scope; the status is
// known when their reasons cover every reason. A list counts once its
// signer's key, with cRLSign, validates to the path's trust anchor.
#include "PathInternal.h"

#include "asn/AsnTime.h"

#include <botan/ber_dec.h>

#include <algorithm>

namespace pathcheck {
namespace detail {

namespace {

using x509cert::GeneralName;
using x509cert::x509Certificate;

// As a reason in a delta list this takes an earlier entry back, so check_revocation does not read
// such an entry as a revocation.
const uint32_t kRemoveFromCrl = 8;

// The names a distribution point name stands for: directory names (a name
// relative to the list's issuer made whole) and the other forms as they are.
struct Names {
    std::vector<Botan::X509_DN> directories;
    // Pairs of name form and raw value, compared byte for byte by meet().
    std::vector<std::pair<int, std::vector<uint8_t>>> others;
};

// Appends to what is already in the target. A directory name that does not decode, or that has
// bytes after its end, is dropped and so can match nothing; it does not fail the certificate or
// the list.
void add_names(const std::vector<GeneralName>& names, Names& into)
{
    for (const GeneralName& name : names) {
        if (name.form == GeneralName::directoryName) {
            Botan::X509_DN dn;
            try {
                Botan::BER_Decoder(name.value).decode(dn).verify_end();
            } catch (const Botan::Exception&) {
                continue;
            }
            into.directories.push_back(dn);
        } else {
            into.others.emplace_back(name.form, name.value);
        }
    }
}

// The caller picks the base, since a relative name hangs below the issuer of the list or the
// certificate, depending on which side is read.
Names names_of(const x509cert::DistributionPointName& point, const Botan::X509_DN& base)
{
    Names names;
    add_names(point.full, names);
    // For example, a relative CN=L1 under the base C=XX, O=Y becomes the directory name C=XX, O=Y,
    // CN=L1.
    if (!point.relative.empty()) {
        Botan::X509_DN whole = base;
        for (const auto& attribute : point.relative) whole.add_attribute(attribute.first, attribute.second);
        names.directories.push_back(whole);
    }
    return names;
}

// One shared name is enough. Directory names go through same_name, while the other forms must
// agree in form and in exact bytes, so two URIs that differ in letter case do not meet.
bool meet(const Names& left, const Names& right)
{
    for (const Botan::X509_DN& a : left.directories)
        for (const Botan::X509_DN& b : right.directories)
            if (same_name(a, b)) return true;
    for (const auto& a : left.others)
        if (std::find(right.others.begin(), right.others.end(), a) != right.others.end()) return true;
    return false;
}

bool names_directory(const std::vector<GeneralName>& names, const Botan::X509_DN& dn)
{
    Names decoded;
    add_names(names, decoded);
    return std::any_of(decoded.directories.begin(), decoded.directories.end(),
                       [&dn](const Botan::X509_DN& name) { return same_name(name, dn); });
}

// 6.3.3 (b)(1): the list's issuer is the point's CRL issuer (an indirect
// list) or the certificate's issuer.
bool issuer_fits(const CRLData& list, const x509cert::CrlDistributionPoint& point, const x509Certificate& certificate)
{
    // A point that names CRL issuers is served by indirect lists alone; a list without that mark
    // is refused here even when its issuer is among the names.
    if (!point.crl_issuers.empty()) return list.indirect && names_directory(point.crl_issuers, list.issuer);
    return same_name(list.issuer, certificate.data().issuer);
}

// 6.3.3 (b)(2): the list's issuing distribution point and scope.
bool scope_fits(const CRLData& list, const x509cert::CrlDistributionPoint& point, const x509Certificate& certificate)
{
    const X509CertificateData& data = certificate.data();
    // A list without a point name skips this block, so its scope flags alone decide whether it
    // fits.
    if (list.point_name.present) {
        const Names listed = names_of(list.point_name, list.issuer);
        Names wanted;
        if (point.name.present) {
            Names issuers;
            add_names(point.crl_issuers, issuers);
            // A relative point name hangs below the first CRL issuer that is a directory name, or
            // below the certificate's issuer when there is none.
            wanted = names_of(point.name, issuers.directories.empty() ? data.issuer : issuers.directories.front());
        } else if (!point.crl_issuers.empty()) {
            add_names(point.crl_issuers, wanted);
        } else {
            // The point has neither a name nor CRL issuers, so there is nothing to hold against
            // the list's own point name and the list does not fit.
            return false;
        }
        if (!meet(listed, wanted)) return false;
    }
    // The test uses the plain cA flag, not ca_certificate, which also depends on key usage; a CA
    // certificate without keyCertSign is therefore still outside a list for user certificates.
    if (list.only_user_certs && data.basic_constraints_ca) return false;
    if (list.only_ca_certs && !data.basic_constraints_ca) return false;
    return !list.only_attribute_certs;
}

// The reasons field counts only when the list says it is limited to some reasons; otherwise the
// list stands for the full mask.
uint16_t reasons_of(const CRLData& list)
{
    return list.only_some_reasons ? list.reasons : x509cert::all_reasons;
}

// Whether the list may be used now; why not, otherwise.
std::optional<Failure> unusable(const CRL& list, const x509Certificate& issuer, Context& context)
{
    const Checks& checks = context.checks;
    // The first check that fails decides the reported code, so faults in the list itself come
    // before any comparison with the validation time.
    if (!list.unusable_reason().empty())
        return Failure{"invalidRevocationList:revocationListExtensionNotProcessed",
                       checks.describe_list(list) + " can not be used: " + list.unusable_reason()};
    if (!list.data().signature_algorithms_identical)
        return Failure{"invalidRevocationList:revocationListAlgorithmMismatch",
                       checks.describe_list(list) + " names its signature algorithm with other parameters inside "
                                                    "than outside"};
    if (list.data().crl_number_critical)
        return Failure{"invalidRevocationList:revocationListNumberCritical",
                       checks.describe_list(list) + " marks its CRL number critical, which must not be"};
    const int64_t this_update = x509cert::asn1_time_seconds(list.this_update());
    const std::optional<std::string> next = list.next_update();
    // Both date comparisons are skipped when the list has no next update, so such a list does not
    // grow too old.
    if (next && x509cert::asn1_time_seconds(*next) < this_update)
        return Failure{"invalidRevocationList:revocationListDatesInvalid",
                       checks.describe_list(list) + " next update earlier then it's this update"};
    if (context.time < this_update)
        return Failure{"futureRevocationList",
                       checks.describe_list(list) + " has this update in future (" + list.this_update() + ")"};
    // Both ends of the interval count as current: with a next update of 1000 the list is usable at
    // time 1000 and refused at 1001.
    if (next && x509cert::asn1_time_seconds(*next) < context.time)
        return Failure{"noNewRevocationList",
                       checks.describe(issuer) + " has some revocation lists but no of them is new"};
    return std::nullopt;
}

bool list_signed(const CRL& list, const x509Certificate& signer, Context& context)
{
    // When the list_signed_by hook is set, its answer replaces the signature check of the context
    // altogether.
    if (context.checks.list_signed_by) return context.checks.list_signed_by(list, signer);
    return context.signed_by(list.tbs_data(), list.signature(), signer);
}

// The order of a list's serial index (CRL.cpp): negative first, then shorter
// magnitudes, then bytewise.
bool serial_before(bool negative_a, const std::vector<uint8_t>& a, bool negative_b, const std::vector<uint8_t>& b)
{
    // This must stay the order by_serial was sorted in, or the binary search in entry_of misses
    // entries. It is not numeric for negative serials: -1 comes before -2, as magnitudes are
    // compared without the sign. The shorter magnitude 7F comes before 01 00.
    if (negative_a != negative_b) return negative_a;
    if (a.size() != b.size()) return a.size() < b.size();
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// The first entry of the list for the certificate (its serial, and its
// issuer as the entry's certificate issuer names it).
const RevokedCertDataStruct* entry_of(const CRL& list, const x509Certificate& certificate)
{
    const CRLData& data = list.data();
    const X509CertificateData& wanted = certificate.data();
    const bool negative = wanted.serial_negative;
    const std::vector<uint8_t>& serial = wanted.serial;
    // by_serial holds indexes into revoked, sorted by serial. The value 0 is a dummy, because the
    // comparison takes the wanted serial from its captures.
    auto first = std::lower_bound(data.by_serial.begin(), data.by_serial.end(), 0, [&](uint32_t entry, int) {
        const RevokedCertDataStruct& e = data.revoked[entry]->data();
        return serial_before(e.serial_negative, e.serial, negative, serial);
    });
    // Different issuers may have used the same serial in an indirect list, so the walk goes on
    // over equal serials until the issuer fits too.
    for (; first != data.by_serial.end(); ++first) {
        const RevokedCertDataStruct& entry = data.revoked[*first]->data();
        if (entry.serial_negative != negative || entry.serial != serial) break;
        // An entry that names no certificate issuer is taken to be for a certificate of the list's
        // own issuer.
        const bool issuer = entry.certificate_issuer.empty() ? same_name(data.issuer, wanted.issuer)
                                                             : names_directory(entry.certificate_issuer, wanted.issuer);
        if (issuer) return &entry;
    }
    return nullptr;
}

// Keeps the first failure seen.
void note(std::optional<Failure>& kept, std::optional<Failure> failure)
{
    if (!kept && failure) kept = std::move(failure);
}

// Ranks how a candidate's subject key identifier fits the one the list names: 0 for equal, 1 when
// either is missing and nothing can be told, 2 for different. It serves as sort key and tells a
// broken signature from a list of another key.
int key_fit(const std::vector<uint8_t>& named, const x509Certificate& candidate)
{
    const std::vector<uint8_t>& own = candidate.data().subject_key_id;
    if (named.empty() || own.empty()) return 1;
    return named == own ? 0 : 2;
}

// 6.3.3 (f), (g): the certificate whose key signed the list, has cRLSign and
// validates to the anchor.
const x509Certificate* signer_of(const CRL& list, const x509Certificate& issuer, const x509Certificate& anchor,
                                 Context& context, std::optional<Failure>& kept)
{
    const Checks& checks = context.checks;
    std::vector<const x509Certificate*> candidates;
    // For an indirect list the certificate's issuer may have another name than the list's issuer;
    // then the candidates come from the pool alone.
    if (same_name(list.data().issuer, issuer.data().subject)) candidates.push_back(&issuer);
    std::vector<const x509Certificate*> others;
    // The issuer is left out here because it already stands first, and trying it twice would
    // repeat the signature check.
    for (const x509Certificate& member : context.pool)
        if (same_name(member.data().subject, list.data().issuer) && !same_certificate(member, issuer))
            others.push_back(&member);
    const std::vector<uint8_t>& named = list.data().authority_key_id;
    // Likely keys are tried first, and the stable sort keeps the pool's order among equal ranks.
    std::stable_sort(others.begin(), others.end(), [&named](const x509Certificate* a, const x509Certificate* b) {
        return key_fit(named, *a) < key_fit(named, *b);
    });
    candidates.insert(candidates.end(), others.begin(), others.end());
    for (const x509Certificate* candidate : candidates) {
        if (checks.key_refusal(*candidate)) continue;
        if (!list_signed(list, *candidate, context)) {
            // A list of the name that another key signed is that key's.
            if (key_fit(named, *candidate) != 2)
                note(kept, Failure{"invalidRevocationList:revocationListSignatureInvalid",
                                   checks.describe_list(list) + " issued by " + checks.describe(*candidate) +
                                       " has invalid signature"});
            continue;
        }
        // Asked after the signature, so that the noted failure concerns a certificate whose key
        // really signed the list.
        if (!crl_sign(candidate->data())) {
            note(kept, Failure{"invalidRevocationList:revocationListSignerKeyUsageInvalid",
                               checks.describe_list(list) + " is signed by the key of " + checks.describe(*candidate) +
                                   ", whose key usage lacks cRLSign"});
            continue;
        }
        // The certificate's issuer and the anchor are accepted without building a path of their
        // own.
        if (same_certificate(*candidate, issuer) || same_certificate(*candidate, anchor)) return candidate;
        // A list that its signer's own certificate is checked by: that
        // certificate's path is the one being validated.
        if (same_certificate(*candidate, context.open.back())) return candidate;
        // Certificates in open are already being checked further up the call chain. If A's list is
        // signed by B and B's list by A, open holds A and B when A comes up as a candidate again;
        // skipping it ends the circle.
        if (std::any_of(context.open.begin(), context.open.end(),
                        [candidate](const x509Certificate& open) { return same_certificate(open, *candidate); }))
            continue;
        std::optional<Failure> first;
        bool valid = false;
        std::vector<x509Certificate> longest;
        build_paths(
            *candidate, &anchor, context,
            [&](const std::vector<x509Certificate>& path) {
                // valid is overwritten for each path, so the search has to end at the first path
                // for which this returns true. The failure of the first bad path is kept for the
                // message.
                std::optional<Failure> result = process(path, context);
                valid = !result;
                if (result && !first) first = result;
                return valid;
            },
            longest);
        if (valid) return candidate;
        note(kept, Failure{"invalidRevocationList:revocationListSignerInvalid",
                           checks.describe_list(list) + " is signed by the key of " + checks.describe(*candidate) +
                               ", whose path to the trust anchor does not validate" +
                               (first ? " (" + first->code + ": " + first->reason + ")" : std::string())});
    }
    return nullptr;
}

// The key identifier is part of the comparison, so a delta for another key of the same issuer does
// not match.
bool same_scope(const CRLData& a, const CRLData& b)
{
    return a.point_keys == b.point_keys && a.only_user_certs == b.only_user_certs &&
           a.only_ca_certs == b.only_ca_certs && a.only_attribute_certs == b.only_attribute_certs &&
           a.only_some_reasons == b.only_some_reasons && a.reasons == b.reasons && a.indirect == b.indirect &&
           a.authority_key_id == b.authority_key_id;
}

// 6.3.3 (c): the current delta of the complete list's scope, signed by the
// same key, whose base the complete list reaches.
const CRL* delta_of(const CRL& complete, const x509Certificate& issuer, const x509Certificate& signer,
                    Context& context, std::optional<Failure>& kept)
{
    const CRL* found = nullptr;
    for (const CRL& delta : context.lists) {
        const CRLData& data = delta.data();
        if (!data.delta || !same_name(data.issuer, complete.data().issuer) || !same_scope(data, complete.data()))
            continue;
        // With a complete list number 10, a delta with base 8 and number 12 applies. Base 11 is
        // refused, since changes between 10 and 11 would be lost, and a delta numbered 10 or lower
        // brings nothing newer.
        if (data.delta_base > complete.crl_number() || data.crl_number <= complete.crl_number()) continue;
        // A bad delta does not spoil the complete list: its failure is noted and the search goes
        // on, possibly ending with no delta at all.
        if (auto failure = unusable(delta, issuer, context)) {
            note(kept, failure);
            continue;
        }
        if (!list_signed(delta, signer, context)) continue;
        // The highest number wins; between equal numbers the earlier one in the store stays.
        if (!found || found->crl_number() < data.crl_number) found = &delta;
    }
    return found;
}

}  // namespace

// Returns nothing when the certificate is not revoked and all reasons are covered. A revoking
// entry returns at once and outranks the other failures.
std::optional<Failure> check_revocation(const x509Certificate& certificate, const x509Certificate& issuer,
                                        const x509Certificate& anchor, Context& context)
{
    const Checks& checks = context.checks;
    std::vector<x509cert::CrlDistributionPoint> points = certificate.data().distribution_points;
    // A certificate without points gets one empty point, so the same loop serves it; with no CRL
    // issuers there, issuer_fits compares the list's issuer with the certificate's.
    if (points.empty()) points.emplace_back();
    // signer_of reads the last element of open as the certificate under check, so this push must
    // come before the loop.
    context.open.push_back(certificate);
    struct Close {
        Context& context;
        // Runs on each return and on exceptions, so open is balanced again for the caller, which
        // may itself be in the middle of a check.
        ~Close() { context.open.pop_back(); }
    } close{context};

    uint16_t covered = 0;
    std::optional<Failure> kept;
    bool seen = false;
    for (const x509cert::CrlDistributionPoint& point : points) {
        // Every list that serves the point is read, not only until the
        // reasons are covered: an entry in any of them revokes, whatever
        // the order of the store.
        for (const CRL& list : context.lists) {
            const CRLData& data = list.data();
            if (data.delta || !issuer_fits(data, point, certificate) || !scope_fits(data, point, certificate))
                continue;
            // Only reasons that both the list and the point stand for count: masks 0x06 and 0x0C
            // give 0x04.
            const uint16_t interim = reasons_of(data) & point.reasons;
            if (interim == 0) continue;
            // Set before the list is judged, so a list that fits but fails is not reported as a
            // missing one.
            seen = true;
            if (auto failure = unusable(list, issuer, context)) {
                note(kept, failure);
                continue;
            }
            const x509Certificate* signer = signer_of(list, issuer, anchor, context, kept);
            if (!signer) continue;
            const CRL* delta = context.inputs.use_deltas ? delta_of(list, issuer, *signer, context, kept) : nullptr;
            // The delta is asked first because it is newer: a certificate on hold in the complete
            // list and removed from it by the delta is found here, and the complete list's entry
            // is not consulted.
            const RevokedCertDataStruct* entry = delta ? entry_of(*delta, certificate) : nullptr;
            const CRL* where = delta;
            if (!entry) {
                entry = entry_of(list, certificate);
                where = &list;
            }
            if (entry && entry->reason != kRemoveFromCrl)
                return Failure{"revoked", "serial number of " + checks.describe(certificate) + " found in " +
                                              checks.describe_list(*where)};
            // Reached only with an accepted signer and no revoking entry; a list that failed above
            // adds no reasons.
            covered |= interim;
        }
    }
    // Full coverage outranks noted failures, so one outdated list does no harm when others cover
    // all reasons.
    if (covered == x509cert::all_reasons) return std::nullopt;
    if (kept) return kept;
    if (!seen)
        return Failure{"noRevocationList", checks.describe(issuer) + " has no revocation list for " +
                                               checks.describe(certificate)};
    return Failure{"noRevocationList", "the revocation lists of " + checks.describe(issuer) +
                                           " do not cover every reason for " + checks.describe(certificate)};
}

}  // namespace detail
}  // namespace pathcheck
