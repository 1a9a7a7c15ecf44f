/*
 * Keeps a summary of a CRL as a record: issuer, validity times and the time of adding. Times are
 * held as ISO text in UTC and converted to local time only for display.
 */
#include "RevokedCertificatesList.h"

#include "RecordJson.h"
#include "Utils.h"
#include "asn/AsnTime.h"
#include "asn/CRL.h"

RevokedCertificatesList::RevokedCertificatesList(const std::vector<uint8_t>& crl)
{
    const CRL parsed(crl);
    issuerName = parsed.issuer_name();
    notBefore = x509cert::asn1_time_iso(parsed.this_update());
    // A CRL may lack a next update; the field then stays empty and _structure() leaves it out.
    if (auto next = parsed.next_update())
        nextUpdate = x509cert::asn1_time_iso(*next);
    addDateTime = formatIsoTime(currentTime());
}

// Times are taken over as text, without parsing them here.
void RevokedCertificatesList::read(const Dict& object)
{
    issuerName = records::requiredString(object, "issuerName");
    nextUpdate = records::optionalString(object, "nextUpdate");
    notBefore = records::requiredString(object, "notBefore");
    addDateTime = records::requiredString(object, "addDateTime");
}

std::any RevokedCertificatesList::_structure(bool utc) const
{
    const auto shown = [utc](const std::string& text) { return utc ? text : toLocalTimeText(text, "%FT%TZ"); };
    Dict object{{"issuerName", issuerName}, {"notBefore", shown(notBefore)}, {"addDateTime", shown(addDateTime)}};
    if (nextUpdate)
        object["nextUpdate"] = shown(*nextUpdate);
    return object;
}
