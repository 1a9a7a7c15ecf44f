// What the steps of path validation share: the context of one validation,
// the policy tree and the revocation check.
#ifndef TALVEX_ASN_PATH_INTERNAL_H
#define TALVEX_ASN_PATH_INTERNAL_H

#include "asn/PathValidation.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pathcheck {
namespace detail {

struct Context {
    const std::vector<x509cert::x509Certificate>& pool;
    const std::vector<CRL>& lists;
    int64_t time;
    const Inputs& inputs;
    const Checks& checks;
    // The certificates whose revocation is being decided, innermost last:
    // the path of a list's signer never runs through one of them again.
    std::vector<x509cert::x509Certificate> open;
    // Outcomes of signature checks by (signature, signer's key).
    std::map<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>, bool> signatures;
    // Paths processed, and candidates tried, in this validation (lists'
    // signers' included).
    size_t processed = 0;
    size_t tried = 0;

    bool signed_by(const std::vector<uint8_t>& data, const std::vector<uint8_t>& signature,
                   const x509cert::x509Certificate& signer);
};

// The paths from `target` up to an anchor of the pool (to `anchor` alone when
// given), best candidates first, each handed to `visit` until it returns
// true. The longest chain seen goes to `longest`.
void build_paths(const x509cert::x509Certificate& target, const x509cert::x509Certificate* anchor, Context& context,
                 const std::function<bool(const std::vector<x509cert::x509Certificate>&)>& visit,
                 std::vector<x509cert::x509Certificate>& longest);

// process_path within a context.
std::optional<Failure> process(const std::vector<x509cert::x509Certificate>& path, Context& context);
// The revocation checks of the path, target first.
std::optional<Failure> revocation(const std::vector<x509cert::x509Certificate>& path, Context& context);

// The valid_policy_tree of RFC 5280 6.1.2 (a) and its steps.
class PolicyTree {
public:
    PolicyTree();
    bool null() const { return levels_.empty() || alive_at(0) == 0; }
    // 6.1.3 (d) and (e) for certificate `depth` of the path.
    void process_certificate(const X509CertificateData& certificate, size_t depth, bool any_allowed);
    // 6.1.4 (b): the mappings of certificate `depth`, applied or (when
    // mapping is inhibited) deleting the mapped policies.
    void map(const std::vector<std::pair<std::string, std::string>>& mappings, size_t depth, bool allowed);
    // 6.1.5 (g) with the user-initial-policy-set.
    void intersect(const std::set<std::string>& initial, size_t depth);

private:
    struct Node {
        std::string policy;
        std::set<std::string> expected;
        size_t parent = 0;
        bool alive = true;
    };
    size_t alive_at(size_t depth) const;
    bool has_children(size_t depth, size_t index) const;
    // Deletes childless nodes above `depth`, from there up.
    void prune(size_t depth);
    void kill(size_t depth, size_t index);

    std::vector<std::vector<Node>> levels_;
};

// The revocation status of `certificate` (RFC 5280 6.3.3), issued by
// `issuer` on a path that ends at `anchor`: nothing when not revoked.
std::optional<Failure> check_revocation(const x509cert::x509Certificate& certificate,
                                        const x509cert::x509Certificate& issuer,
                                        const x509cert::x509Certificate& anchor, Context& context);

bool key_cert_sign(const X509CertificateData& data);
bool crl_sign(const X509CertificateData& data);

}  // namespace detail
}  // namespace pathcheck

#endif
