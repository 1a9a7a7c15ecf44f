/*
 * Carries out the cryptography of the XML operations by passing each call on to the engine, and
 * certificate checks on to the verifier. The engine is fetched from the holder on every call that
 * needs an instance, so none is kept here between calls. Keys travel through the XML code as
 * XmlCrypto::Key and are turned back into the engine's own type by engineKey just before use.
 */
#include "xml/EngineCrypto.h"

#include <stdexcept>

#include "Verifier.h"

namespace xmlsec {

namespace {

// The static cast checks nothing at run time, so a key must be one that this class handed out. A
// null key is refused here before it reaches the engine.
crypto::Engine::Key engineKey(const XmlCrypto::Key& key)
{
    if (!key)
        throw std::invalid_argument("no key given");
    return std::static_pointer_cast<_secretKey>(key);
}

}  // namespace

XmlCrypto::Key EngineCrypto::getSecretKey(const hoardix::Usi& usi, const std::optional<std::string>& pin)
{
    return holder_->get()->getSecretKey(usi, pin);
}

Bytes EngineCrypto::composeSign(const Bytes& data, const Key& key)
{
    return holder_->get()->composeSign(data, engineKey(key));
}

bool EngineCrypto::verifyTextSign(const std::string& text, const Bytes& signature, const Bytes& publicKey,
                                  const crypto::Algorithm& algorithm, const std::string& curve,
                                  const std::string& name)
{
    return holder_->get()->verifyTextSign(text, signature, publicKey, algorithm, crypto::Curve(curve), name);
}

// The result is meant for composeTextCipher and composeKeyTransport, which encrypt the text and
// wrap this key for the receiver.
XmlCrypto::Key EngineCrypto::composeContentKey()
{
    return holder_->get()->composeSecretKey(KEY_TYPE_GOSTR3412_2015, "", false);
}

Bytes EngineCrypto::reverseCoordinates(const Bytes& publicKey) { return crypto::Engine::reverseCoordinates(publicKey); }

Bytes EngineCrypto::composeKeyTransport(const Key& contentKey, const Bytes& publicKey, const std::string& curveOid)
{
    return holder_->get()->composeKeyTransport(engineKey(contentKey), publicKey, curveOid);
}

Bytes EngineCrypto::composeTextCipher(const std::string& text, const Key& contentKey)
{
    return holder_->get()->composeTextCipher(text, engineKey(contentKey));
}

// The reverse of composeKeyTransport; the key it yields is the one decomposeCipher takes.
XmlCrypto::Key EngineCrypto::decomposeKeyTransport(const Bytes& transport, const Key& secretKey)
{
    return holder_->get()->decomposeKeyTransport(transport, engineKey(secretKey));
}

std::string EngineCrypto::decomposeCipher(const Bytes& cipher, const Key& contentKey)
{
    return holder_->get()->decomposeCipher(cipher, engineKey(contentKey));
}

std::optional<std::string> VerifierCertificates::verify_certificate(const Bytes& certificate)
{
    return verifier_->verify_certificate(certificate);
}

}  // namespace xmlsec
