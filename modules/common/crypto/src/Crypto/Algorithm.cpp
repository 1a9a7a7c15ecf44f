/*
 * Translates between the names and OIDs of algorithms and curves by table lookup, and moves a
 * key's fields in and out of JSON. An Algorithm holds a name and an OID that were both found in
 * the tables when it was built, while a curve's OID is looked up only when asked for. Most lookups
 * throw on an unknown entry; engineCurveOid instead hands its input back.
 */
#include "Crypto/Algorithm.h"

#include <stdexcept>

#include "Crypto/Names.h"
#include "exceptions/Exceptions.h"

namespace crypto {

namespace {

const char* const defaultAlgorithm = "gostr34102012-gostr34112012-256";
const char* const wideAlgorithm = "gostr34102012-gostr34112012-512";
const char* const defaultCurve = "gostr34102012-256-cryptoProAParamSet";
const std::string wideCurvePrefix = "gostr34102012-512-";

const std::string& knownOid(const std::string& name)
{
    const auto found = algorithmOids.find(name);
    if (found == algorithmOids.end())
        throw exceptions::NotSupported("Algorithm with name '" + name + "' is not supported");
    return found->second;
}

}  // namespace

Algorithm::Algorithm() : Algorithm(std::string(defaultAlgorithm)) {}

Algorithm::Algorithm(const std::string& name) : name_(name), oid_(knownOid(name)) {}

// Keeps the OID it was given instead of looking up the name's own, so the caller gets back the
// same text.
Algorithm Algorithm::fromOid(const std::string& oid)
{
    const auto found = algorithmNames.find(oid);
    if (found == algorithmNames.end())
        throw exceptions::NotSupported("Algorithm with OID '" + oid + "' is not supported");
    return Algorithm(found->second, oid);
}

Algorithm Algorithm::forCurve(const Curve& curve)
{
    // The prefix is 18 characters long; a shorter name compares unequal without throwing, and
    // "gostr34102012-256-cryptoProAParamSet" differs at the "2" after the first dash, giving the
    // 256 algorithm.
    const bool wide = curve.name().compare(0, wideCurvePrefix.size(), wideCurvePrefix) == 0;
    return Algorithm(std::string(wide ? wideAlgorithm : defaultAlgorithm));
}

uint32_t Algorithm::keyType() const
{
    const auto found = algorithmKeyTypes.find(name_);
    if (found == algorithmKeyTypes.end())
        throw std::runtime_error("Key type for algorithm with name '" + name_ + "' is not supported");
    return found->second;
}

Curve::Curve() : name_(defaultCurve) {}

std::string Curve::oid() const
{
    const auto found = curveOids.find(name_);
    if (found == curveOids.end())
        throw std::runtime_error("OID for curve with name '" + name_ + "' is not supported");
    return found->second;
}

std::string curveNameByOid(const std::string& oid)
{
    const auto found = curveNames.find(oid);
    if (found == curveNames.end())
        throw std::runtime_error("Curve with OID '" + oid + "' is not supported");
    return found->second;
}

// Goes from OID to name to the name's OID, so different OIDs of one curve end at the same value.
// Key transport compares input and result to decide whether the curve must be renamed.
std::string engineCurveOid(const std::string& oid)
{
    const auto name = curveNames.find(oid);
    if (name == curveNames.end())
        return oid;
    const auto own = curveOids.find(name->second);
    return own == curveOids.end() ? oid : own->second;
}

void Key::read(const Dict& object)
{
    // Without a "pin" member the field keeps its earlier value.
    if (object.count("pin"))
        pin = Json::plainText("pin", Json::get(object, "pin").text);
    params = Json::plainText("params", Json::get(object, "params").text);
    algorithm = Json::plainText("algorithm", Json::get(object, "algorithm").text);
    name = Json::plainText("name", Json::get(object, "name").text);
}

std::any Key::to_json() const
{
    // The pin is left out, and "usi" repeats the name.
    return Dict{{"name", name},
                {"algorithm", algorithm},
                {"usi", name},
                {"creationDateTime", creationDateTime},
                {"params", params},
                {"notAfter", notAfter}};
}

}  // namespace crypto
