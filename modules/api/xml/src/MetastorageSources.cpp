/*
 * Serves certificates and certificate requests from the current metastorage, cut down to the few
 * fields the XML operations use.
 */
#include "xml/MetastorageSources.h"

#include "Certificate.h"

namespace xmlsec {

bool MetastorageCertificates::has(const hoardix::Usi& usi) { return current_.certificates->has(usi); }

StoredCertificate MetastorageCertificates::get(const hoardix::Usi& usi)
{
    const Certificate certificate(current_.certificates->get(usi));
    return {certificate.data, certificate.metadata.secret_key_usi, certificate.metadata.public_key};
}

bool MetastorageRequests::has(const hoardix::Usi& usi) { return current_.requests->has(usi); }

std::optional<std::string> MetastorageRequests::keyUsi(const hoardix::Usi& usi)
{
    const auto item = current_.requests->get(usi);
    // A request whose metadata names no key gives nullopt, so the dereference below only meets a
    // set value.
    if (!item.metadata.keyUsi)
        return std::nullopt;
    return std::string(*item.metadata.keyUsi);
}

}  // namespace xmlsec
