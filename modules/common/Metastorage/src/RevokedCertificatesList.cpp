#include "RevokedCertificatesList.h"

#include "RecordJson.h"
#include "Utils.h"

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
