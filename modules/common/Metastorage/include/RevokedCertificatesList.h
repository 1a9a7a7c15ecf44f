// The record kept beside a stored CRL: issuer and validity dates.
#ifndef TALVEX_METASTORAGE_REVOKED_CERTIFICATES_LIST_H
#define TALVEX_METASTORAGE_REVOKED_CERTIFICATES_LIST_H

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hoardix/Json.h"

class RevokedCertificatesList : public hoardix::Json {
public:
    // From a CRL (PEM or DER; the parser's errors pass through): its issuer,
    // thisUpdate and nextUpdate (UTCTime or GeneralizedTime) and now as the
    // time added, all "%FT%TZ" in UTC.
    explicit RevokedCertificatesList(const std::vector<uint8_t>& crl);
    // From the time texts as they stand (no time parsing).
    template <class Tree, FromTree<Tree> = 0>
    explicit RevokedCertificatesList(const Tree& tree)
    {
        read(Json::get<Dict>(tree, "RevokedCertificatesList"));
    }

    // The stored form (UTC texts).
    std::any to_json() const override { return _structure(true); }
    // With utc false, the three times as local wall-clock texts of the same form.
    std::any _structure(bool utc) const;

    std::string addDateTime;
    std::string notBefore;
    std::optional<std::string> nextUpdate;
    std::string issuerName;

private:
    void read(const Dict& object);
};

#endif
