// The records the crypto operations read from request bodies, the records
// kept between requests in the engine module's stores, and the one-object
// records of the certificate storage module. Every reader takes a decoded
// JSON tree that must be an object; required members absent throw
// hoardix::Json::KeyError (the first absent one in reading order), members
// that are not strings std::bad_any_cast, byte members bad base64 the
// decoder's error.
#ifndef TALVEX_PARAMS_REQUEST_PARAMS_H
#define TALVEX_PARAMS_REQUEST_PARAMS_H

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Crypto/Algorithm.h"
#include "Crypto/Digest.h"
#include "hoardix/Json.h"

namespace params {

using Bytes = std::vector<uint8_t>;

// The tree as an object (CastError "something" else).
const hoardix::Json::Dict& object(const std::any& tree);
std::string text(const hoardix::Json::Dict& object, const std::string& key);
Bytes bytes(const hoardix::Json::Dict& object, const std::string& key);
std::optional<std::string> optionalText(const hoardix::Json::Dict& object, const std::string& key);

}  // namespace params

// "name", "key" (bytes), optional "pin".
struct KeyImportParameters : public hoardix::Json {
    template <class Tree, FromTree<Tree> = 0>
    explicit KeyImportParameters(const Tree& tree)
    {
        read(params::object(tree));
    }
    // {"name", "key"} and "pin" when present: never logged or answered.
    std::any to_json() const override;

    std::optional<std::string> pin;
    std::string name;
    Bytes key;

private:
    void read(const Dict& object);
};

// "data", "signature" (bytes).
struct VerifyDataParams : public hoardix::Json {
    template <class Tree, FromTree<Tree> = 0>
    explicit VerifyDataParams(const Tree& tree)
    {
        read(params::object(tree));
    }
    std::any to_json() const override;

    Bytes data;
    Bytes signature;

private:
    void read(const Dict& object);
};

// "curve" (a name, checked only when its OID is looked up), "data",
// "signature", "publicKey" (x then y, as a certificate carries it).
struct VerifyDataPKResourceParams : public hoardix::Json {
    template <class Tree, FromTree<Tree> = 0>
    explicit VerifyDataPKResourceParams(const Tree& tree)
    {
        read(params::object(tree));
    }
    // No JSON at all (an empty tree).
    std::any to_json() const override { return {}; }

    Bytes data;
    crypto::Curve curve;
    Bytes signature;
    Bytes publicKey;

private:
    void read(const Dict& object);
};

// Optional "pin", then "usi" (a certificate of "current") and "data".
struct UtmSignDataParams : public hoardix::Json {
    template <class Tree, FromTree<Tree> = 0>
    explicit UtmSignDataParams(const Tree& tree)
    {
        read(params::object(tree));
    }
    std::any to_json() const override { return Dict{}; }

    std::optional<std::string> pin;
    std::string usi;
    Bytes data;

private:
    void read(const Dict& object);
};

// "data", "signature", "cert" (PEM or DER), all bytes.
struct UtmVerifyDataParams : public hoardix::Json {
    template <class Tree, FromTree<Tree> = 0>
    explicit UtmVerifyDataParams(const Tree& tree)
    {
        read(params::object(tree));
    }
    std::any to_json() const override { return Dict{}; }

    Bytes data;
    Bytes signature;
    Bytes certificate;

private:
    void read(const Dict& object);
};

// One DER object under a USI: {"usi", "value" (base64)}.
struct DerObject : public hoardix::Json {
    DerObject(std::string usi, Bytes value) : usi(std::move(usi)), value(std::move(value)) {}
    std::any to_json() const override;

    std::string usi;
    Bytes value;
};

// "value" (bytes).
struct DerObjectValue : public hoardix::Json {
    template <class Tree, FromTree<Tree> = 0>
    explicit DerObjectValue(const Tree& tree) : value(params::bytes(params::object(tree), "value"))
    {
    }
    std::any to_json() const override;

    Bytes value;
};

// The PIN kept for a key: the optional member "pin", nothing else read.
struct KeyParams : public hoardix::Json {
    template <class Tree, FromTree<Tree> = 0>
    explicit KeyParams(const Tree& tree) : pin(params::optionalText(params::object(tree), "pin"))
    {
    }
    // {"pin"} when there is one.
    std::any to_json() const override;

    std::optional<std::string> pin;
};

// A running GOST R 34.11-2012-256 digest and its final value once taken.
// Copies share the running state and copy the final value, so a changed copy
// goes back into its store.
struct HashParams : public hoardix::Json {
    explicit HashParams(crypto::Digest digest = crypto::Digest(crypto::Digest::Algorithm(0)))
        : digest(std::move(digest))
    {
    }
    // A fresh digest, whatever the tree holds.
    template <class Tree, FromTree<Tree> = 0>
    explicit HashParams(const Tree&) : HashParams()
    {
    }
    std::any to_json() const override { return Dict{}; }

    bool finished() const { return !value.empty(); }

    crypto::Digest digest;
    // The final value; empty until it has been taken.
    Bytes value;
};

#endif
