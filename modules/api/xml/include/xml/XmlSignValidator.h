// Validation of the XML signatures that XmlSigner makes.
#ifndef TALVEX_XML_SIGN_VALIDATOR_H
#define TALVEX_XML_SIGN_VALIDATOR_H

#include <memory>
#include <string>
#include <utility>

#include "xml/XmlCrypto.h"
#include "xml/XmlParams.h"

namespace xmlsec {

class XmlSignValidator {
public:
    explicit XmlSignValidator(std::shared_ptr<XmlCrypto> crypto) : crypto_(std::move(crypto)) {}

    // True when the signature value verifies, false when it does not. The
    // signature element is selected by "signatureUri"; it must be an XML
    // Signature of exactly the signer's shape and algorithms. Every
    // referenced element must be the one element of the document with that
    // "id" and must digest to its DigestValue; the certificate in KeyInfo
    // must pass the verifier. Every other shortcoming is an exception.
    bool validate(const std::string& document, const ValidateSignParams& params,
                  CertificateVerifier& verifier) const;

private:
    std::shared_ptr<XmlCrypto> crypto_;
};

}  // namespace xmlsec

#endif
