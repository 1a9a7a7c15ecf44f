// Key usages and extended key usages of a certificate request, between JSON
// and the request builder.
#ifndef TALVEX_METASTORAGE_KEY_USAGE_CONSTRAINT_H
#define TALVEX_METASTORAGE_KEY_USAGE_CONSTRAINT_H

#include <any>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "hoardix/Json.h"

// One X.509 key usage by name; "nonRepudiation" is kept as "contentCommitment".
class KeyUsageConstraint : public hoardix::Json {
public:
    // exceptions::NotFound ("Key constraint", name) for an unknown name.
    explicit KeyUsageConstraint(const std::string& name);

    std::any to_json() const override { return name_; }
    const std::string& name() const { return name_; }

    int32_t bit;

private:
    std::string name_;
};

// Usages ordered and made unique by bit value; `bits` is their OR.
class KeyUsageConstraints : public hoardix::Json {
public:
    struct ByBit {
        bool operator()(const KeyUsageConstraint& a, const KeyUsageConstraint& b) const { return a.bit < b.bit; }
    };

    KeyUsageConstraints() = default;
    // A JSON array of names (else std::bad_any_cast); [] means "noConstraints".
    template <class Tree, FromTree<Tree> = 0>
    explicit KeyUsageConstraints(const Tree& tree)
    {
        read(tree);
    }

    // The names of the usages with a bit, ascending.
    std::any to_json() const override;

    std::set<KeyUsageConstraint, ByBit> constraints;
    uint32_t bits = 0;

private:
    void read(const std::any& tree);
};

// Extended key usage OIDs in the order given, duplicates kept, unchecked.
class ExtendedKeyUsageOids : public hoardix::Json {
public:
    ExtendedKeyUsageOids() = default;
    // A JSON array (else std::bad_any_cast) of strings (else CastError).
    template <class Tree, FromTree<Tree> = 0>
    explicit ExtendedKeyUsageOids(const Tree& tree)
    {
        read(tree);
    }

    std::any to_json() const override;

    std::vector<std::string> oids;

private:
    void read(const std::any& tree);
};

#endif
