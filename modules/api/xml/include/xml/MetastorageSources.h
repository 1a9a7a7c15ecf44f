// The certificates and certificate requests of the XML operations, read
// from the "current" Metastorage.
#ifndef TALVEX_XML_METASTORAGE_SOURCES_H
#define TALVEX_XML_METASTORAGE_SOURCES_H

#include <memory>

#include "Metastorage.h"
#include "xml/XmlCrypto.h"

namespace xmlsec {

class MetastorageCertificates : public Certificates {
public:
    explicit MetastorageCertificates(Metastorage current) : current_(std::move(current)) {}
    bool has(const hoardix::Usi& usi) override;
    // The stored item, made into a Certificate first (which logs the expiry
    // warnings of a certificate that expired or expires within 30 days).
    StoredCertificate get(const hoardix::Usi& usi) override;

private:
    Metastorage current_;
};

class MetastorageRequests : public CertificateRequests {
public:
    explicit MetastorageRequests(Metastorage current) : current_(std::move(current)) {}
    bool has(const hoardix::Usi& usi) override;
    std::optional<std::string> keyUsi(const hoardix::Usi& usi) override;

private:
    Metastorage current_;
};

}  // namespace xmlsec

#endif
