// A stored certificate in memory: the parsed certificate with its stored item.
#ifndef TALVEX_METASTORAGE_CERTIFICATE_H
#define TALVEX_METASTORAGE_CERTIFICATE_H

#include <cstdint>
#include <optional>
#include <string>

#include "CertificateMetadata.h"
#include "Utils.h"
#include "asn/x509Certificate.h"
#include "hoardix/Storage.h"

class Certificate : public x509cert::x509Certificate, public hoardix::Item<CertificateMetadata> {
public:
    // Parses the item's data (PEM or DER; the parser's errors pass through)
    // and logs a warning when the certificate has expired or expires within
    // 30 days.
    explicit Certificate(const hoardix::Item<CertificateMetadata>& item);

    // `data` is the stored bytes; the parsed fields are x509Certificate::data().
    using hoardix::Item<CertificateMetadata>::data;

    // Whether now is not earlier than the not-after time.
    bool is_expired() const;
    // Not-after time less now, in 100 ns ticks; negative once expired.
    int64_t expires_in() const;

    // The not-after time; UTCTime and GeneralizedTime alike.
    TimePoint notAfter() const;
    // The warning for a not-after time (ASN.1 time text) seen at `now`.
    static std::optional<std::string> expiryWarning(const std::string& usi, const std::string& notAfterText,
                                                    const TimePoint& now);
};

#endif
