/*
 * Maps algorithm names to signature OIDs through a fixed table.
 */
#include "CsrAlgorithm.h"

#include <unordered_map>

namespace {

const std::unordered_map<std::string, std::string>& algorithmOids()
{
    // Built on first use, so static objects elsewhere may rely on it. Two 256-bit names share one
    // OID, so an OID does not identify its name.
    static const std::unordered_map<std::string, std::string> oids{
        {"gostr34102001-gostr3411", "1.2.643.2.2.3"},
        {"gostr34102012-gostr34112012-256", "1.2.643.7.1.1.3.2"},
        {"gostr34102012-gostr34112012-256-sign", "1.2.643.7.1.1.3.2"},
        {"gostr34102012-gostr34112012-256-exch", "1.2.643.7.1.1.6.1"}};
    return oids;
}

}  // namespace

CsrAlgorithm::CsrAlgorithm() : CsrAlgorithm("gostr34102012-gostr34112012-256") {}

CsrAlgorithm::CsrAlgorithm(const std::string& name) : name(name), oid(algorithmOids().at(name)) {}
