/*
 * Joins a parsed certificate to its stored item and answers questions about its end of life. All
 * answers rest on the second validity entry, converted to a TimePoint and compared with the
 * current time.
 */
#include "Certificate.h"

#include <easylogging++.h>

#include "asn/AsnTime.h"

namespace {

const Ticks warningSpan = std::chrono::hours(24 * 30);

TimePoint asnTime(const std::string& text)
{
    return TimePoint(std::chrono::duration_cast<Ticks>(std::chrono::seconds(x509cert::asn1_time_seconds(text))));
}

}  // namespace

Certificate::Certificate(const hoardix::Item<CertificateMetadata>& item)
    : x509cert::x509Certificate(item.data), hoardix::Item<CertificateMetadata>(item.data, item.metadata)
{
    if (auto warning = expiryWarning(metadata.usi, validity().at(1), currentTime()))
        LOG(WARNING) << *warning;
}

// The expired test must come first, since a negative remainder is also below the span. An end
// equal to `now` counts as expired, 29 days left gives the second warning, and exactly 30 days
// gives none.
std::optional<std::string> Certificate::expiryWarning(const std::string& usi, const std::string& notAfterText,
                                                      const TimePoint& now)
{
    const TimePoint end = asnTime(notAfterText);
    const std::string shown = x509cert::asn1_time_iso(notAfterText);
    if (now >= end)
        return "Certificate with usi `" + usi + "` expired at " + shown;
    if (end - now < warningSpan)
        return "Certificate with usi `" + usi + "` expires at " + shown + " (less then 1 month (30 days) left)";
    return std::nullopt;
}

TimePoint Certificate::notAfter() const
{
    return asnTime(validity().at(1));
}

bool Certificate::is_expired() const
{
    return currentTime() >= notAfter();
}

// Zero at the very instant is_expired turns true; one hour left is 36,000,000,000 ticks.
int64_t Certificate::expires_in() const
{
    return (notAfter() - currentTime()).count();
}
