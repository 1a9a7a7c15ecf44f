// The record kept beside a stored certificate, so that listings and searches
// need not parse the certificate.
#ifndef TALVEX_METASTORAGE_CERTIFICATE_METADATA_H
#define TALVEX_METASTORAGE_CERTIFICATE_METADATA_H

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hoardix/Json.h"
#include "hoardix/Usi.h"

class CertificateMetadata : public hoardix::Json {
public:
    CertificateMetadata() = default;
    // From a decoded object; "created" defaults to now (UTC, whole seconds).
    template <class Tree, FromTree<Tree> = 0>
    explicit CertificateMetadata(const Tree& tree)
    {
        read(Json::get<Dict>(tree, "CertificateMetadata"));
    }

    std::any to_json() const override;

    std::string usi;
    std::string created;
    Bytes public_key;
    hoardix::Usi secret_key_usi;
    std::optional<std::string> secret_key_name;
    std::string issuer_name;
    std::string subject_name;
    std::optional<Bytes> authority_key_id;
    std::optional<Bytes> subject_key_id;

private:
    void read(const Dict& object);
};

#endif
