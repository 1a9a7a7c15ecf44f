// The second step of the four XML operations as the token-protected work
// resources run it: the parameter set stored under the USI of the path, the
// operation on the posted document, the reply. Errors are thrown for the
// framework to answer, after one log line.
#ifndef TALVEX_XML_OPERATIONS_H
#define TALVEX_XML_OPERATIONS_H

#include <memory>
#include <string>

#include <httpserver.hpp>

#include "hoardix/MemoryStorage.h"
#include "xml/XmlCrypto.h"
#include "xml/XmlEncryptor.h"
#include "xml/XmlParams.h"
#include "xml/XmlSignValidator.h"
#include "xml/XmlSigner.h"

namespace xmlsec {

class XmlOperations {
public:
    using Reply = std::shared_ptr<httpserver::http_response>;
    template <class T>
    using Store = std::shared_ptr<hoardix::MemoryStorage<T>>;

    XmlOperations(std::shared_ptr<XmlCrypto> crypto, std::shared_ptr<Certificates> certificates,
                  std::shared_ptr<CertificateRequests> requests, std::shared_ptr<CertificateVerifier> verifier,
                  PreviewWindow preview = showSignPreview);

    // 200 "text/xml" with the signature element.
    Reply sign(const std::string& usi, const std::string& body);
    // 200 "text/xml" with the encrypted document.
    Reply encrypt(const std::string& usi, const std::string& body);
    // 200 "text/xml" with the decrypted text (never logged).
    Reply decrypt(const std::string& usi, const std::string& body);
    // 200 without body for a valid signature.
    Reply validate(const std::string& usi, const std::string& body);

    // The parameter stores the first steps fill.
    const Store<SignParams>& signParams() const { return sign_; }
    const Store<EncryptParams>& encryptParams() const { return encrypt_; }
    const Store<DecryptParameters>& decryptParams() const { return decrypt_; }
    const Store<ValidateSignParams>& validateParams() const { return validate_; }

    // Paths the decryptor reads the certificate and the key transport from.
    static const char* const certificatePath;
    static const char* const keyTransportPath;

private:
    Store<SignParams> sign_ = std::make_shared<hoardix::MemoryStorage<SignParams>>();
    Store<EncryptParams> encrypt_ = std::make_shared<hoardix::MemoryStorage<EncryptParams>>();
    Store<DecryptParameters> decrypt_ = std::make_shared<hoardix::MemoryStorage<DecryptParameters>>();
    Store<ValidateSignParams> validate_ = std::make_shared<hoardix::MemoryStorage<ValidateSignParams>>();
    std::shared_ptr<Certificates> certificates_;
    std::shared_ptr<CertificateVerifier> verifier_;
    XmlSigner signer_;
    XmlSignValidator validator_;
    XmlEncryptor encryptor_;
    XmlDecryptor decryptor_;
};

}  // namespace xmlsec

#endif
