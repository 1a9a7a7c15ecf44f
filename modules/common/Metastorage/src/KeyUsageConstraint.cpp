/*
 * Converts key usage names and extended key usage OIDs between decoded JSON lists and their
 * in-memory form. Each KeyUsageConstraint resolves its name to a bit on construction, and
 * KeyUsageConstraints gathers these objects along with the OR of their bits.
 */
#include "KeyUsageConstraint.h"

#include <easylogging++.h>

#include "Crypto/Names.h"
#include "exceptions/Exceptions.h"

// Both names of the same usage are stored as contentCommitment, so that is also the name written
// back.
KeyUsageConstraint::KeyUsageConstraint(const std::string& name)
    : name_(name == "nonRepudiation" ? std::string("contentCommitment") : name)
{
    const auto found = crypto::keyUsageBits.find(name_);
    if (found == crypto::keyUsageBits.end())
        throw exceptions::NotFound("Key constraint", name_);
    bit = found->second;
    LOG(DEBUG) << name << " -> " << name_ << " -> " << static_cast<uint32_t>(bit);
}

void KeyUsageConstraints::read(const std::any& tree)
{
    const List& list = std::any_cast<const List&>(tree);
    // An empty list is held as an explicit noConstraints entry; to_json() leaves out entries with
    // bit 0.
    if (list.empty()) {
        constraints.insert(KeyUsageConstraint("noConstraints"));
        bits = 0;
        return;
    }
    for (const std::any& element : list) {
        if (element.type() != typeid(String))
            throw CastError("keyUsage", element);
        KeyUsageConstraint constraint(std::any_cast<const String&>(element).text);
        // The bit is read before the object is moved from.
        bits |= static_cast<uint32_t>(constraint.bit);
        constraints.insert(std::move(constraint));
    }
}

std::any KeyUsageConstraints::to_json() const
{
    List names;
    for (const KeyUsageConstraint& constraint : constraints)
        if (constraint.bit != 0)
            names.emplace_back(constraint.name());
    return names;
}

void ExtendedKeyUsageOids::read(const std::any& tree)
{
    // OIDs keep their order and duplicates; only the element type is checked here.
    for (const std::any& element : std::any_cast<const List&>(tree)) {
        if (element.type() != typeid(String))
            throw CastError("extKeyUsage", element);
        oids.push_back(std::any_cast<const String&>(element).text);
    }
}

std::any ExtendedKeyUsageOids::to_json() const
{
    List list;
    for (const std::string& oid : oids)
        list.emplace_back(oid);
    return list;
}
