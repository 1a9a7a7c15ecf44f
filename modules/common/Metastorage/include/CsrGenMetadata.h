// Certificate request records: the request body kept with a stored request
// (`CsrGenMetadata`), its listing summary (`CsrInfo`) and the one extra
// attribute a request may carry (`Attribute`).
#ifndef TALVEX_METASTORAGE_CSR_GEN_METADATA_H
#define TALVEX_METASTORAGE_CSR_GEN_METADATA_H

#include <any>
#include <optional>
#include <string>

#include "Crypto/Algorithm.h"
#include "KeyUsageConstraint.h"
#include "hoardix/Json.h"
#include "hoardix/Usi.h"

class Attribute : public hoardix::Json {
public:
    Attribute(std::string oid, std::string value) : oid(std::move(oid)), value(std::move(value)) {}
    template <class Tree, FromTree<Tree> = 0>
    explicit Attribute(const Tree& tree)
    {
        read(Json::get<Dict>(tree, "Attribute"));
    }

    std::any to_json() const override { return Dict{{"oid", oid}, {"value", value}}; }

    std::string oid;
    std::string value;

private:
    void read(const Dict& object);
};

class CsrGenMetadata : public hoardix::Json {
public:
    // From a request body; "subjectName" is the one required key. The PINs,
    // "algorithm" and "algorithmParamset" are read but never written.
    template <class Tree, FromTree<Tree> = 0>
    explicit CsrGenMetadata(const Tree& tree)
    {
        read(Json::get<Dict>(tree, "CsrGenMetadata"));
    }

    std::any to_json() const override;

    std::optional<std::string> newPin;
    std::optional<Attribute> attribute;
    std::string algorithmParamset = "gostr34102012-256-cryptoProAParamSet";
    std::string created;
    std::optional<hoardix::Usi> keyUsi;
    std::optional<std::string> keyName;
    std::string subjectName;
    crypto::Algorithm algorithm;
    KeyUsageConstraints keyUsage;
    std::optional<hoardix::Usi> currentCert;
    std::optional<std::string> signerSubjectName;
    std::optional<std::string> currentCertKeyPin;
    ExtendedKeyUsageOids extKeyUsage;

private:
    void read(const Dict& object);
};

// A stored request as listings show it, its time in local wall-clock time.
class CsrInfo : public hoardix::Json {
public:
    CsrInfo(const std::string& usi, const CsrGenMetadata& metadata);

    std::any to_json() const override;

    std::string usi;
    std::optional<std::string> key;
    std::string addDateTime;
    std::string subjectName;
    std::optional<std::string> signerSubjectName;
    KeyUsageConstraints keyUsage;
    ExtendedKeyUsageOids extKeyUsage;
};

#endif
