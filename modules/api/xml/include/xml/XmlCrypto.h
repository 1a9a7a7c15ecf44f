// What the XML operations need of the crypto layer, the certificate
// verifier, the certificate requests and the preview window, each behind a
// small interface so that the service gives its own objects and tests give
// independent ones.
#ifndef TALVEX_XML_CRYPTO_H
#define TALVEX_XML_CRYPTO_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Crypto/Algorithm.h"
#include "hoardix/Usi.h"

namespace xmlsec {

using Bytes = std::vector<uint8_t>;

// The engine operations (crypto::Engine of the session).
class XmlCrypto {
public:
    // An opened key of the engine.
    using Key = std::shared_ptr<void>;

    virtual ~XmlCrypto() = default;

    // The stored key; without PIN the engine asks for it (or answers its
    // no-GUI error).
    virtual Key getSecretKey(const hoardix::Usi& usi, const std::optional<std::string>& pin) = 0;
    // GOST R 34.10-2012 with GOST R 34.11-2012-256 over the data: the 64
    // signature bytes as XML signatures carry them.
    virtual Bytes composeSign(const Bytes& data, const Key& key) = 0;
    // Checks such a signature over the text's bytes with the public key as a
    // certificate holds it (64 bytes), the algorithm and the curve name;
    // `name` names the data in the log.
    virtual bool verifyTextSign(const std::string& text, const Bytes& signature, const Bytes& publicKey,
                                const crypto::Algorithm& algorithm, const std::string& curve,
                                const std::string& name) = 0;
    // A new GOST R 34.12-2015 256-bit content key, without the key budget.
    virtual Key composeContentKey() = 0;
    virtual Bytes reverseCoordinates(const Bytes& publicKey) = 0;
    virtual Bytes composeKeyTransport(const Key& contentKey, const Bytes& publicKey, const std::string& curveOid) = 0;
    virtual Bytes composeTextCipher(const std::string& text, const Key& contentKey) = 0;
    virtual Key decomposeKeyTransport(const Bytes& transport, const Key& secretKey) = 0;
    virtual std::string decomposeCipher(const Bytes& cipher, const Key& contentKey) = 0;
};

// The certificate verifier: no value for a valid certificate, else its
// result code ("chainInvalid:noRoot", ...).
class CertificateVerifier {
public:
    virtual ~CertificateVerifier() = default;
    virtual std::optional<std::string> verify_certificate(const Bytes& certificate) = 0;
};

// The certificate requests of "current": the key USI of the request stored
// under a USI; no value when there is no such request.
class CertificateRequests {
public:
    virtual ~CertificateRequests() = default;
    virtual bool has(const hoardix::Usi& usi) = 0;
    // The request's "keyUsi"; no value when the request names none.
    virtual std::optional<std::string> keyUsi(const hoardix::Usi& usi) = 0;
};

// The certificates of "current": the stored bytes (PEM or DER as added),
// the USI of the service's key that belongs to the certificate, and the
// public key in the certificate's byte order.
struct StoredCertificate {
    Bytes data;
    std::string secretKeyUsi;
    Bytes publicKey;
};

class Certificates {
public:
    virtual ~Certificates() = default;
    virtual bool has(const hoardix::Usi& usi) = 0;
    virtual StoredCertificate get(const hoardix::Usi& usi) = 0;
};

// Shows the preview (UTF-8 title and text) and answers 1 for the Sign button.
using PreviewWindow = std::function<int(const std::string& title, const std::string& text)>;

// The preview of the signpreview library. No display to show it on:
// exceptions::ErrorWindow.
int showSignPreview(const std::string& title, const std::string& text);

}  // namespace xmlsec

#endif
