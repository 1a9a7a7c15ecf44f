// Stand-ins for a signature validation run outside the service: an engine
// of which validation uses only the signature check (the subclass answers
// it) and the coordinate order, and a verifier that passes every
// certificate.
#ifndef TALVEX_TESTS_XML_VALIDATION_STUBS_H
#define TALVEX_TESTS_XML_VALIDATION_STUBS_H

#include <optional>
#include <stdexcept>
#include <string>

#include "xml/XmlCrypto.h"

namespace xmltest {

class ValidationCrypto : public xmlsec::XmlCrypto {
public:
    using Bytes = xmlsec::Bytes;

    Key getSecretKey(const hoardix::Usi&, const std::optional<std::string>&) override { refuse(); }
    Bytes composeSign(const Bytes&, const Key&) override { refuse(); }
    Key composeContentKey() override { refuse(); }
    Bytes reverseCoordinates(const Bytes& publicKey) override { return publicKey; }
    Bytes composeKeyTransport(const Key&, const Bytes&, const std::string&) override { refuse(); }
    Bytes composeTextCipher(const std::string&, const Key&) override { refuse(); }
    Key decomposeKeyTransport(const Bytes&, const Key&) override { refuse(); }
    std::string decomposeCipher(const Bytes&, const Key&) override { refuse(); }

private:
    [[noreturn]] static void refuse() { throw std::logic_error("not used in validation"); }
};

class PassingVerifier : public xmlsec::CertificateVerifier {
public:
    std::optional<std::string> verify_certificate(const xmlsec::Bytes&) override { return std::nullopt; }
};

}  // namespace xmltest

#endif
