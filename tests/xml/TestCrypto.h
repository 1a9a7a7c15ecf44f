// XmlCrypto for tests: signatures and digests through openssl with its GOST
// engine (an implementation independent of ours); the content key, key
// transport and cipher are stand-ins that only keep the data round trip.
#ifndef TALVEX_TESTS_XML_TEST_CRYPTO_H
#define TALVEX_TESTS_XML_TEST_CRYPTO_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "XmlTestSupport.h"
#include "xml/XmlCrypto.h"

namespace xmltest {

using xmlsec::Bytes;

// A GOST R 34.10-2012 key (openssl's gost2012_256 or gost2012_512) and its
// self-signed certificate, made by openssl in a temporary folder.
struct TestKey {
    explicit TestKey(const std::string& paramset = "A", const std::string& algorithm = "gost2012_256");
    TemporaryFolder folder;
    std::string keyPem;  // path
    Bytes certificateDer;
    std::string certificatePem;  // text
};

// The 64 key bytes out of openssl's own view of the key's certificate.
Bytes certificateKey(const TestKey& key);

// Builds the SubjectPublicKeyInfo of a 256-bit GOST key (certificate byte
// order) on a curve, as PEM text.
std::string publicKeyPem(const Bytes& publicKey, const std::string& curveOid);

// GOST R 34.11-2012-256 of the bytes by openssl.
Bytes opensslDigest(const std::string& data);
// Signature check by openssl over the data with a PEM public key.
bool opensslVerify(const std::string& data, const Bytes& signature, const std::string& publicPem);

class TestCrypto : public xmlsec::XmlCrypto {
public:
    explicit TestCrypto(const TestKey& key) : key_(key) {}

    Key getSecretKey(const hoardix::Usi& usi, const std::optional<std::string>& pin) override;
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

    // What the operations asked for.
    std::vector<std::pair<std::string, std::optional<std::string>>> keysAsked;
    std::vector<std::string> signedTexts;
    std::vector<std::string> verifiedTexts;
    Bytes lastPublicKey;
    std::string lastCurveOid;

private:
    const TestKey& key_;
};

class TestVerifier : public xmlsec::CertificateVerifier {
public:
    std::optional<std::string> verify_certificate(const Bytes& certificate) override
    {
        checked.push_back(certificate);
        return answer;
    }
    std::optional<std::string> answer;
    std::vector<Bytes> checked;
};

class TestRequests : public xmlsec::CertificateRequests {
public:
    bool has(const hoardix::Usi& usi) override { return keys.count(usi) > 0; }
    std::optional<std::string> keyUsi(const hoardix::Usi& usi) override { return keys.at(usi); }
    std::map<std::string, std::optional<std::string>> keys;
};

}  // namespace xmltest

#endif
