// Reader of the ASN.1 time texts that certificates and CRLs give out
// (x509Certificate::validity, CRL::this_update, ...).
#ifndef TALVEX_ASN_ASNTIME_H
#define TALVEX_ASN_ASNTIME_H

#include <cstdint>
#include <string>

namespace x509cert {

// 13 characters "YYMMDDhhmmssZ" (UTCTime: 50-99 are 19xx, 00-49 20xx) or
// 15 characters "YYYYMMDDhhmmssZ" (GeneralizedTime), as seconds since
// 1970-01-01T00:00:00Z. Throws ASNModuleException for any other text or a
// field out of range.
int64_t asn1_time_seconds(const std::string& text);
// The same instant written "YYYY-MM-DDThh:mm:ssZ".
std::string asn1_time_iso(const std::string& text);

}  // namespace x509cert

#endif
