// Magma in CTR-ACPKM mode and the GOST R 34.10-2012 key transport of
// crypto::Engine.
#include <cstdlib>
#include <memory>

#include <easylogging++.h>

#include "Crypto/Engine.h"
#include "Crypto/InvalidSize.h"
#include "TransportCurve.h"
#include "exceptions/CryptoExceptions.h"
#include "exceptions/Exceptions.h"

namespace crypto {

namespace {

const uint64_t magmaBlock = 8;
// Half a block, the same for every text: four zero bytes.
const uint8_t initialValue[magmaBlock / 2] = {0, 0, 0, 0};
// The engine's default ACPKM section length.
const uint64_t defaultSection = 0;

using Context = std::unique_ptr<_gostR3412Context, void (*)(_gostR3412Context*)>;

}  // namespace

Engine::Bytes Engine::composeCipher(const Bytes& input, const Key& key) const
{
    try {
        if (input.empty())
            throw exceptions::ZeroSize("input for function for cipher composition");
        Bytes output(input.size() + 1, 0);
        uint32_t status = GK_SUCCESS;
        const Context context(
            GostR3412_InitCTR_ACPKM(instance_.get(), key.get(), magmaBlock, initialValue, &status, defaultSection),
            FreeGostR3412Context);
        check(made(context.get(), status), std::string("initializing CTR APKM"));
        uint64_t length = 0;
        check(GostR3412_UpdateCTR_ACPKM(context.get(), input.data(), input.size(), output.data(), &length),
              std::string("updating CTR APKM"));
        check(GostR3412_FinalCTR_ACPKM(context.get(), output.data(), &length), std::string("finalizing CTR APKM"));
        if (length != input.size())
            check(GK_ERROR_CALCULATION, "finalizing CTR APKM: " + std::to_string(length) + " bytes of " +
                                            std::to_string(input.size()));
        LOG(INFO) << "Cipher composed";
        return output;
    } catch (const std::exception& error) {
        LOG(ERROR) << "Error while composing cipher: " << error.what();
        throw;
    }
}

Engine::Bytes Engine::composeTextCipher(const std::string& input, const Key& key) const
{
    if (input.empty())
        throw exceptions::ZeroSize("input for function for composing cipher");
    return composeCipher(Bytes(input.begin(), input.end()), key);
}

std::string Engine::decomposeCipher(const Bytes& cipher, const Key& key) const
{
    try {
        const Bytes plain = composeCipher(cipher, key);
        LOG(INFO) << "Cipher decomposed";
        return std::string(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(cipher.size() - 1));
    } catch (const exceptions::crypto::Base& error) {
        LOG(ERROR) << "Error decomposing cipher: " << error.what();
        throw;
    }
}

Engine::Bytes Engine::composeKeyTransport(const Key& contentKey, const Bytes& recipientPublicKey,
                                          const std::string& curveOid) const
{
    const std::string publicKeySubject = "recepient public key for function for key transport composition";
    if (recipientPublicKey.empty())
        throw exceptions::ZeroSize(publicKeySubject);
    if (curveOid.empty())
        throw exceptions::ZeroSize("curve oid for function for key transport composition");
    // A certificate may name the curve by an older OID: the engine computes
    // on its own OID of the curve, and the transport names the curve as the
    // recipient's certificate does, which is what peers take.
    const std::string engineOid = engineCurveOid(curveOid);
    checkSize(recipientPublicKey, 2 * curveBytes(engineOid), publicKeySubject);
    uint32_t status = GK_SUCCESS;
    uint64_t length = 0;
    const Buffer transport(Create_GostR3410_2012_KeyTransport(instance_.get(), contentKey.get(),
                                                              recipientPublicKey.data(), engineOid.c_str(), &length,
                                                              &status),
                           std::free);
    check(made(transport.get(), status), std::string("composing key transport"));
    Bytes result(transport.get(), transport.get() + length);
    if (engineOid == curveOid)
        return result;
    std::optional<Bytes> named = withTransportCurve(result, curveOid);
    if (!named)
        throw exceptions::crypto::ErrorAsn1("naming curve " + curveOid + " in key transport");
    return *named;
}

Engine::Key Engine::decomposeKeyTransport(const Bytes& transport, const Key& recipientKey) const
{
    try {
        if (transport.empty())
            throw exceptions::ZeroSize("key transport for function for key transport decomposition");
        // A peer names the curve as the recipient's certificate does, maybe by
        // an older OID of the key's curve: the engine reads its own OID.
        std::optional<Bytes> renamed;
        const char* keyCurve = GetKeyCurve(recipientKey.get());
        const std::optional<std::string> named = transportCurve(transport);
        if (keyCurve != nullptr && named && *named != keyCurve && engineCurveOid(*named) == keyCurve)
            renamed = withTransportCurve(transport, keyCurve);
        const Bytes& read = renamed ? *renamed : transport;
        uint32_t status = GK_SUCCESS;
        Key key = own(Decompose_GostR3410_2012_KeyTransport(instance_.get(), read.data(), read.size(),
                                                            recipientKey.get(), &status));
        // The recipient's key is open, so 26 here is the transport's own
        // integrity check, not the PIN: the engine tried its UKM in both
        // byte orders (its own, reversed, and as peers write it).
        if (status == GK_ERROR_PIN)
            throw exceptions::crypto::Base(
                GK_ERROR_PIN,
                "The key transport does not open with this key in either byte order of its UKM (the PIN was "
                "right): it was made for another recipient key, or damaged on the way",
                std::nullopt);
        check(made(key.get(), status), std::string("decomposing key transport"));
        LOG(INFO) << "Key transport decomposed";
        return key;
    } catch (const exceptions::crypto::Base& error) {
        LOG(ERROR) << "Error while decomposing key transport: " << error.what();
        throw;
    }
}

}  // namespace crypto
