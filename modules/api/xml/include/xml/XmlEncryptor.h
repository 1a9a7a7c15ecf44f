// Encryption of one element of a document for the holder of a certificate,
// and its decryption by the holder.
#ifndef TALVEX_XML_ENCRYPTOR_H
#define TALVEX_XML_ENCRYPTOR_H

#include <memory>
#include <string>
#include <utility>

#include "xml/XmlCrypto.h"
#include "xml/XmlParams.h"

namespace xmlsec {

class XmlEncryptor {
public:
    explicit XmlEncryptor(std::shared_ptr<XmlCrypto> crypto) : crypto_(std::move(crypto)) {}

    // The document of EncryptedKey (the recipient's certificate and the
    // wrapped content key) and EncryptedData (the element printed raw,
    // encrypted under a new content key). The element is the one whose
    // "id" is the reference's location, else the first node the location
    // selects as an XPath expression. `publicKey` is the recipient's stored
    // public key in the certificate's byte order.
    std::string encrypt(const std::string& document, const EncryptParams& params, const Bytes& certificate,
                        const Bytes& publicKey) const;

private:
    std::shared_ptr<XmlCrypto> crypto_;
};

class XmlDecryptor {
public:
    XmlDecryptor(std::string certificatePath, std::string keyTransportPath, std::shared_ptr<XmlCrypto> crypto,
                 std::shared_ptr<CertificateRequests> requests)
        : certificatePath_(std::move(certificatePath)),
          keyTransportPath_(std::move(keyTransportPath)),
          crypto_(std::move(crypto)),
          requests_(std::move(requests))
    {
    }

    // The decrypted text of the element that "encryptedDataUri" selects,
    // with the service's key that belongs to the document's certificate.
    std::string decrypt(const std::string& document, const DecryptParameters& params) const;

private:
    std::string certificatePath_;
    std::string keyTransportPath_;
    std::shared_ptr<XmlCrypto> crypto_;
    std::shared_ptr<CertificateRequests> requests_;
};

}  // namespace xmlsec

#endif
