// Parameter records of the XML operations, built from the JSON object a
// client posts in the first step of each operation. A missing required key
// throws hoardix::Json::KeyError, a member of another JSON kind
// hoardix::Json::CastError; unknown keys are ignored.
#ifndef TALVEX_XML_PARAMS_H
#define TALVEX_XML_PARAMS_H

#include <any>
#include <optional>
#include <string>
#include <vector>

#include "hoardix/Json.h"
#include "hoardix/Usi.h"

namespace xmlsec {

// One element reference of the records below. It alone keeps a default constructor, because a
// record that holds a Reference by value can then be created first and filled in afterwards.
struct Reference : public hoardix::Json {
    Reference() = default;
    template <class Tree, hoardix::Json::FromTree<Tree> = 0>
    explicit Reference(const Tree& tree) : Reference(hoardix::Json::get<hoardix::Json::Dict>(tree, "Reference"), 0) {}
    std::any to_json() const override;
    // The unnamed int carries no value; it only keeps this overload apart from the one-argument
    // template constructor, which delegates to it with 0.
    Reference(const hoardix::Json::Dict& object, int);

    std::string location;
    std::vector<std::string> transformations;
};

// Declaring the two constructors suppresses the default one, so a SignParams exists only if it was
// built from an object.
struct SignParams : public hoardix::Json {
    template <class Tree, hoardix::Json::FromTree<Tree> = 0>
    explicit SignParams(const Tree& tree) : SignParams(hoardix::Json::get<hoardix::Json::Dict>(tree, "SignParams"), 0) {}
    std::any to_json() const override;
    SignParams(const hoardix::Json::Dict& object, int);

    // nullopt means no pin was stored, which is distinct from an empty one.
    std::optional<std::string> pin;
    // The trailing underscore is needed because namespace is a C++ keyword.
    std::string namespace_;
    std::vector<std::string> signers;
    std::vector<Reference> references;
    // Stays true unless the constructor overwrites it.
    bool showPreview = true;
};

// Differs from SignParams in holding exactly one reference and in letting the namespace be absent.
struct EncryptParams : public hoardix::Json {
    template <class Tree, hoardix::Json::FromTree<Tree> = 0>
    explicit EncryptParams(const Tree& tree) : EncryptParams(hoardix::Json::get<hoardix::Json::Dict>(tree, "EncryptParams"), 0) {}
    std::any to_json() const override;
    EncryptParams(const hoardix::Json::Dict& object, int);

    std::optional<std::string> namespace_;
    hoardix::Usi receiver;
    std::optional<std::string> pin;
    Reference reference;
};

struct DecryptParameters : public hoardix::Json {
    template <class Tree, hoardix::Json::FromTree<Tree> = 0>
    explicit DecryptParameters(const Tree& tree) : DecryptParameters(hoardix::Json::get<hoardix::Json::Dict>(tree, "DecryptParameters"), 0) {}
    std::any to_json() const override;
    DecryptParameters(const hoardix::Json::Dict& object, int);

    std::optional<std::string> pin;
    std::string encryptedDataUri;
};

struct ValidateSignParams : public hoardix::Json {
    template <class Tree, hoardix::Json::FromTree<Tree> = 0>
    explicit ValidateSignParams(const Tree& tree) : ValidateSignParams(hoardix::Json::get<hoardix::Json::Dict>(tree, "ValidateSignParams"), 0) {}
    std::any to_json() const override;
    ValidateSignParams(const hoardix::Json::Dict& object, int);

    std::string signatureUri;
};

}  // namespace xmlsec

#endif
