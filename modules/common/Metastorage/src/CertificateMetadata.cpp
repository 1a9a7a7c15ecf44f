/*
 * Converts a certificate's record between its JSON object and its fields. The keys to_json writes
 * are the ones read looks up, so a change to one needs the same change in the other.
 */
#include "CertificateMetadata.h"

#include "RecordJson.h"
#include "Utils.h"

void CertificateMetadata::read(const Dict& object)
{
    usi = records::requiredString(object, "usi");
    public_key = records::base64(records::requiredString(object, "public_key"));
    secret_key_usi = hoardix::Usi(records::requiredString(object, "secret_key_usi"));
    issuer_name = records::requiredString(object, "issuer_name");
    subject_name = records::requiredString(object, "subject_name");
    // A record without "created" gets the time of this reading, so it differs from one reading to
    // the next until it is stored.
    created = records::optionalString(object, "created").value_or(formatIsoTime(currentTime()));
    if (auto text = records::optionalString(object, "authority_key_id"))
        authority_key_id = records::base64(*text);
    if (auto text = records::optionalString(object, "subject_key_id"))
        subject_key_id = records::base64(*text);
    secret_key_name = records::optionalString(object, "secret_key_name");
}

std::any CertificateMetadata::to_json() const
{
    // std::any remembers the exact type, so the cast stores a plain std::string rather than a Usi.
    // Optional fields that are unset get no key at all.
    Dict object{{"usi", usi},
                {"public_key", public_key},
                {"created", created},
                {"secret_key_usi", static_cast<const std::string&>(secret_key_usi)},
                {"issuer_name", issuer_name},
                {"subject_name", subject_name}};
    if (authority_key_id)
        object["authority_key_id"] = *authority_key_id;
    if (subject_key_id)
        object["subject_key_id"] = *subject_key_id;
    if (secret_key_name)
        object["secret_key_name"] = *secret_key_name;
    return object;
}
