// The valid_policy_tree of RFC 5280 6.1: one level per depth, each node
// naming its parent on the level above.
#include "PathInternal.h"

namespace pathcheck {
namespace detail {

// Level 0 holds one anyPolicy node, the state before the first certificate. A node's parent is its
// index in the level above, so single nodes are marked dead and not erased, which would shift the
// indexes.
PolicyTree::PolicyTree() { levels_.push_back({Node{any_policy, {any_policy}, 0, true}}); }

size_t PolicyTree::alive_at(size_t depth) const
{
    size_t alive = 0;
    if (depth < levels_.size())
        for (const Node& node : levels_[depth]) alive += node.alive;
    return alive;
}

bool PolicyTree::has_children(size_t depth, size_t index) const
{
    if (depth + 1 >= levels_.size()) return false;
    for (const Node& child : levels_[depth + 1])
        if (child.alive && child.parent == index) return true;
    return false;
}

// Takes the living descendants along, so that no living node is left under a dead parent.
void PolicyTree::kill(size_t depth, size_t index)
{
    levels_[depth][index].alive = false;
    if (depth + 1 < levels_.size())
        for (size_t i = 0; i < levels_[depth + 1].size(); ++i)
            if (levels_[depth + 1][i].alive && levels_[depth + 1][i].parent == index) kill(depth + 1, i);
}

void PolicyTree::prune(size_t depth)
{
    // Goes upwards from the level above depth: with depth 2 it looks at level 1, then 0, so a node
    // that has just lost its last child can also cost its parent.
    for (size_t level = depth; level-- > 0;)
        for (size_t i = 0; i < levels_[level].size(); ++i)
            if (levels_[level][i].alive && !has_children(level, i)) levels_[level][i].alive = false;
}

void PolicyTree::process_certificate(const X509CertificateData& certificate, size_t depth, bool any_allowed)
{
    if (null()) return;
    // (e): no certificatePolicies, no tree.
    if (!certificate.policies_present) {
        levels_.clear();
        return;
    }
    // Resized before the two references are taken, since growing levels_ could leave them
    // dangling. The depth must be at least 1 and rise by one with each certificate.
    levels_.resize(depth + 1);
    std::vector<Node>& above = levels_[depth - 1];
    std::vector<Node>& level = levels_[depth];
    bool any_named = false;
    for (const Botan::OID& oid : certificate.certificate_policies) {
        const std::string policy = oid.to_string();
        if (policy == any_policy) {
            // Held back until the named policies have their nodes, because anyPolicy only fills in
            // what is still absent.
            any_named = true;
            continue;
        }
        bool matched = false;
        for (size_t i = 0; i < above.size(); ++i) {
            if (above[i].alive && above[i].expected.count(policy) != 0) {
                level.push_back(Node{policy, {policy}, i, true});
                matched = true;
            }
        }
        // With only an anyPolicy node above, a named policy matches no expected set and becomes a
        // child of that node below.
        if (matched) continue;
        for (size_t i = 0; i < above.size(); ++i)
            if (above[i].alive && above[i].policy == any_policy) level.push_back(Node{policy, {policy}, i, true});
    }
    if (any_named && any_allowed) {
        for (size_t i = 0; i < above.size(); ++i) {
            if (!above[i].alive) continue;
            // An anyPolicy node expects anyPolicy itself, so this is also how it passes down to
            // the next level.
            for (const std::string& policy : above[i].expected) {
                bool present = false;
                for (const Node& child : level) present = present || (child.parent == i && child.policy == policy);
                if (!present) level.push_back(Node{policy, {policy}, i, true});
            }
        }
    }
    prune(depth);
    // No living node at the deepest level means that no policy is valid, so the whole tree goes.
    if (alive_at(depth) == 0) levels_.clear();
}

void PolicyTree::map(const std::vector<std::pair<std::string, std::string>>& mappings, size_t depth, bool allowed)
{
    if (null() || mappings.empty() || depth >= levels_.size()) return;
    std::set<std::string> issuer_policies;
    for (const auto& mapping : mappings) issuer_policies.insert(mapping.first);
    std::vector<Node>& level = levels_[depth];
    for (const std::string& policy : issuer_policies) {
        std::set<std::string> mapped;
        for (const auto& mapping : mappings)
            if (mapping.first == policy) mapped.insert(mapping.second);
        if (!allowed) {
            for (size_t i = 0; i < level.size(); ++i)
                if (level[i].alive && level[i].policy == policy) kill(depth, i);
            continue;
        }
        bool found = false;
        for (Node& node : level) {
            if (node.alive && node.policy == policy) {
                // The node keeps its policy and only changes what it expects: after mapping A to
                // B, a next certificate naming B gets a child under the node A.
                node.expected = mapped;
                found = true;
            }
        }
        if (found) continue;
        for (size_t i = 0; i < level.size(); ++i) {
            if (level[i].alive && level[i].policy == any_policy) {
                // The new node is a sibling of the anyPolicy node, under the same parent. The
                // push_back may move the elements, and the loop ends right after it.
                level.push_back(Node{policy, mapped, level[i].parent, true});
                break;
            }
        }
    }
    if (!allowed) {
        prune(depth);
        if (alive_at(depth) == 0) levels_.clear();
    }
}

void PolicyTree::intersect(const std::set<std::string>& initial, size_t depth)
{
    if (null() || initial.count(any_policy) != 0) return;
    // The valid_policy_node_set: nodes whose parent is an anyPolicy node
    // (every node above being anyPolicy); each not of the initial set goes.
    std::set<std::string> kept;
    for (size_t level = 1; level < levels_.size(); ++level) {
        for (size_t i = 0; i < levels_[level].size(); ++i) {
            Node& node = levels_[level][i];
            if (!node.alive || levels_[level - 1][node.parent].policy != any_policy) continue;
            if (node.policy == any_policy) continue;
            if (initial.count(node.policy) == 0)
                kill(level, i);
            else
                kept.insert(node.policy);
        }
    }
    // An anyPolicy leaf stands for the initial policies not named.
    if (depth < levels_.size()) {
        std::vector<Node>& leaves = levels_[depth];
        // The count is fixed beforehand, so leaves added in the loop are not visited. With an
        // initial set of A and B and a node for A kept, an anyPolicy leaf is replaced by a leaf
        // for B.
        const size_t count = leaves.size();
        for (size_t i = 0; i < count; ++i) {
            if (!leaves[i].alive || leaves[i].policy != any_policy) continue;
            const size_t parent = leaves[i].parent;
            for (const std::string& policy : initial)
                if (kept.count(policy) == 0) leaves.push_back(Node{policy, {policy}, parent, true});
            leaves[i].alive = false;
        }
    }
    prune(depth);
    if (alive_at(depth) == 0) levels_.clear();
}

}  // namespace detail
}  // namespace pathcheck
