// A signature algorithm (name and OID), a curve parameter set, and the record
// of a key-generation request.
#ifndef TALVEX_CRYPTO_ALGORITHM_H
#define TALVEX_CRYPTO_ALGORITHM_H

#include <any>
#include <cstdint>
#include <optional>
#include <string>

#include "hoardix/Json.h"

namespace crypto {

class Curve;

class Algorithm {
public:
    // "gostr34102012-gostr34112012-256".
    Algorithm();
    // The OID from algorithmOids; an unknown name throws exceptions::NotSupported.
    explicit Algorithm(const std::string& name);
    // The name from algorithmNames; an unknown OID throws exceptions::NotSupported.
    static Algorithm fromOid(const std::string& oid);
    // The signature algorithm of a key on the curve: the 512-bit one for a
    // 512-bit curve, else the 256-bit one.
    static Algorithm forCurve(const Curve& curve);

    const std::string& name() const { return name_; }
    const std::string& oid() const { return oid_; }
    // The engine's KeyTypes value; an unknown name throws std::runtime_error.
    uint32_t keyType() const;

private:
    Algorithm(std::string name, std::string oid) : name_(std::move(name)), oid_(std::move(oid)) {}

    std::string name_;
    std::string oid_;
};

class Curve {
public:
    // "gostr34102012-256-cryptoProAParamSet".
    Curve();
    // Kept as given; only oid() checks it.
    explicit Curve(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    // The OID from curveOids; an unknown name throws std::runtime_error.
    std::string oid() const;

private:
    std::string name_;
};

// The curve name of an OID; an unknown OID throws std::runtime_error.
std::string curveNameByOid(const std::string& oid);
// The engine's OID of the curve an OID names, through curveNames and
// curveOids: the OID itself for the engine's own, the tc26 OID for an older
// name of the same parameters; an OID of no known curve as it is.
std::string engineCurveOid(const std::string& oid);

// A key-generation request.
class Key : public hoardix::Json {
public:
    // Members "pin" (optional), then "params", "algorithm" and "name", each required.
    template <class Tree, FromTree<Tree> = 0>
    explicit Key(const Tree& tree)
    {
        read(Json::get<Dict>(tree, "Key"));
    }

    // "name", "algorithm", "usi" (the name again), "creationDateTime",
    // "params" and "notAfter"; never the PIN.
    std::any to_json() const override;

    std::string name;
    std::string algorithm;
    std::string params;
    std::string creationDateTime;
    std::string notAfter;
    std::optional<std::string> pin;

private:
    void read(const Dict& object);
};

}  // namespace crypto

#endif
