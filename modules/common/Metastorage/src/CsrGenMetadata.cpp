/*
 * Reads certificate request bodies, writes the part that is stored, and derives the summary for
 * listings. A body passes through CsrGenMetadata::read, is stored in the form to_json gives, and
 * is read back by the same method. CsrInfo is then built from that record.
 */
#include "CsrGenMetadata.h"

#include "RecordJson.h"
#include "Utils.h"

void Attribute::read(const Dict& object)
{
    oid = records::requiredString(object, "oid");
    value = records::requiredString(object, "value");
}

void CsrGenMetadata::read(const Dict& object)
{
    // When the key is absent the member keeps its default, as the algorithm does below.
    if (auto text = records::optionalPlainString(object, "algorithmParamset"))
        algorithmParamset = *text;
    subjectName = records::requiredPlainString(object, "subjectName");
    // An absent "keyUsage" leaves the set empty with bits 0, whereas an empty array is passed on
    // and means "noConstraints".
    if (const std::any* value = records::member(object, "keyUsage"))
        keyUsage = KeyUsageConstraints(*value);
    if (auto text = records::optionalPlainString(object, "algorithm"))
        algorithm = crypto::Algorithm(*text);
    if (const std::any* value = records::member(object, "extKeyUsage"))
        extKeyUsage = ExtendedKeyUsageOids(*value);
    newPin = records::optionalPlainString(object, "newPin");
    if (auto text = records::optionalString(object, "keyUsi"))
        keyUsi = hoardix::Usi(*text);
    keyName = records::optionalPlainString(object, "keyName");
    // Must follow the reading of both fields. A body with keyUsi "k1" and no keyName gets keyName
    // "k1", which to_json then writes like a given name.
    if (!keyName && keyUsi)
        keyName = static_cast<const std::string&>(*keyUsi);
    if (auto text = records::optionalString(object, "currentCert"))
        currentCert = hoardix::Usi(*text);
    currentCertKeyPin = records::optionalPlainString(object, "currentCertKeyPin");
    if (const std::any* value = records::member(object, "attribute"))
        attribute = Attribute(*value);
    // A stored time is kept, so reading a record back does not renew it; only a body without one
    // is stamped with the current time.
    created = records::optionalString(object, "created").value_or(formatIsoTime(currentTime()));
    signerSubjectName = records::optionalString(object, "signerSubjectName");
}

// Since the algorithm and its parameter set are left out, a record read back carries their
// defaults, whatever the request named.
std::any CsrGenMetadata::to_json() const
{
    Dict object{{"created", created},
                {"subjectName", subjectName},
                {"keyUsage", keyUsage.to_json()},
                {"extKeyUsage", extKeyUsage.to_json()}};
    if (signerSubjectName)
        object["signerSubjectName"] = *signerSubjectName;
    if (keyName)
        object["keyName"] = *keyName;
    if (keyUsi)
        object["keyUsi"] = static_cast<const std::string&>(*keyUsi);
    if (currentCert)
        object["currentCert"] = static_cast<const std::string&>(*currentCert);
    if (attribute)
        object["attribute"] = attribute->to_json();
    return object;
}

// The time is converted once, here, so the summary keeps the local text it was built with. `key`
// stays unset when the request names no key usi, and to_json then omits it.
CsrInfo::CsrInfo(const std::string& usi, const CsrGenMetadata& metadata)
    : usi(usi), addDateTime(toLocalTimeText(metadata.created, "%FT%TZ")), subjectName(metadata.subjectName),
      signerSubjectName(metadata.signerSubjectName), keyUsage(metadata.keyUsage), extKeyUsage(metadata.extKeyUsage)
{
    if (metadata.keyUsi)
        key = static_cast<const std::string&>(*metadata.keyUsi);
}

std::any CsrInfo::to_json() const
{
    Dict object{{"usi", usi},
                {"addDateTime", addDateTime},
                {"subjectName", subjectName},
                {"keyUsage", keyUsage.to_json()},
                {"extKeyUsage", extKeyUsage.to_json()}};
    if (key)
        object["key"] = *key;
    if (signerSubjectName)
        object["signerSubjectName"] = *signerSubjectName;
    return object;
}
