// The XML operations' view of the session's crypto::Engine and of the
// certificate verifier of "TrustedCA".
#ifndef TALVEX_XML_ENGINE_CRYPTO_H
#define TALVEX_XML_ENGINE_CRYPTO_H

#include <memory>

#include "EngineHolder.h"
#include "xml/XmlCrypto.h"

class Verifier;

namespace xmlsec {

// Every call takes the engine from the holder first, as the session may have
// made a new one since the last call.
class EngineCrypto : public XmlCrypto {
public:
    explicit EngineCrypto(std::shared_ptr<EngineHolder> holder) : holder_(std::move(holder)) {}

    Key getSecretKey(const hoardix::Usi& usi, const std::optional<std::string>& pin) override;
    // The engine's s || r, each big-endian: what XML signatures carry.
    Bytes composeSign(const Bytes& data, const Key& key) override;
    bool verifyTextSign(const std::string& text, const Bytes& signature, const Bytes& publicKey,
                        const crypto::Algorithm& algorithm, const std::string& curve,
                        const std::string& name) override;
    Key composeContentKey() override;
    Bytes reverseCoordinates(const Bytes& publicKey) override;
    Bytes composeKeyTransport(const Key& contentKey, const Bytes& publicKey, const std::string& curveOid) override;
    Bytes composeTextCipher(const std::string& text, const Key& contentKey) override;
    Key decomposeKeyTransport(const Bytes& transport, const Key& secretKey) override;
    std::string decomposeCipher(const Bytes& cipher, const Key& contentKey) override;

private:
    std::shared_ptr<EngineHolder> holder_;
};

class VerifierCertificates : public CertificateVerifier {
public:
    explicit VerifierCertificates(std::shared_ptr<Verifier> verifier) : verifier_(std::move(verifier)) {}
    std::optional<std::string> verify_certificate(const Bytes& certificate) override;

private:
    std::shared_ptr<Verifier> verifier_;
};

}  // namespace xmlsec

#endif
