// GOST R 34.10-2012 signatures of crypto::Engine: over data and over a digest,
// and their verification against a public key.
#include <algorithm>
#include <cstdlib>

#include <easylogging++.h>

#include "Crypto/Engine.h"
#include "Crypto/InvalidSize.h"
#include "exceptions/CryptoExceptions.h"
#include "exceptions/Exceptions.h"

namespace crypto {

namespace {

const char* const publicKeySubject = "public key for function for sign verification";
const char* const signatureSubject = "signature for function for sign verification";

// Works on its own copy, so the caller's bytes keep their order.
Engine::Bytes reversed(Engine::Bytes bytes)
{
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

}  // namespace

Engine::Bytes Engine::composeSign(const Bytes& data, const Key& key) const
{
    try {
        if (data.empty())
            throw exceptions::ZeroSize("input for function for composing sign");
        uint32_t status = GK_SUCCESS;
        uint64_t length = 0;
        // The engine allocates the signature, and Buffer releases it with std::free, also when the
        // check below throws.
        const Buffer signature(GostR3410_Sign(instance_.get(), key.get(), data.data(), data.size(), &length, &status),
                               std::free);
        check(made(signature.get(), status), std::string("composing sign"));
        LOG(INFO) << "Composed sign";
        // Copies exactly the length the engine reported, before Buffer frees the original.
        return Bytes(signature.get(), signature.get() + length);
    } catch (const std::exception& error) {
        LOG(ERROR) << "Error while composing sign: " << error.what();
        throw;
    }
}

Engine::Bytes Engine::composeHashSign(const Bytes& digest, const Key& key) const
{
    try {
        if (digest.empty())
            throw exceptions::ZeroSize("input for function for composing sign");
        // The key size counts 4-byte words: 8 words ask for a 32-byte digest and give a 64-byte
        // signature, 16 words give 64 and 128. A size of 0 skips the digest check and leaves the
        // verdict to the status of GostR3410_SignHash.
        const uint64_t words = GetKeySize(key.get());
        if (words != 0)
            checkSize(digest, words * 4, "hash for function for composing sign");
        Bytes signature(words * 8, 0);
        // 0 is a failed signature here: its zero-filled buffer never leaves.
        check(GostR3410_SignHash(instance_.get(), key.get(), reversed(digest).data(), signature.data()),
              std::string("composing hash sign"));
        LOG(INFO) << "Composed hash sign";
        return signature;
    } catch (const std::exception& error) {
        LOG(ERROR) << "Error while composing sign: " << error.what();
        throw;
    }
}

bool Engine::verifySign(const Bytes& data, const Bytes& signature, const Bytes& publicKey,
                        const Algorithm& algorithm, const Curve& curve, const std::string& label) const
{
    // The checks up to the try block throw without a log line from this method; only engine errors
    // are logged below.
    if (publicKey.empty())
        throw exceptions::ZeroSize(publicKeySubject);
    if (data.empty())
        throw exceptions::ZeroSize("input for function for sign verification");
    if (signature.empty())
        throw exceptions::ZeroSize(signatureSubject);
    const uint32_t type = algorithm.keyType();
    const std::string oid = curve.oid();
    // Throws NotSupported for an unknown curve, before any size is compared.
    const uint64_t size = curveBytes(oid);
    // Key and signature each hold two numbers of the curve's size: 64 bytes on a 256-bit curve,
    // 128 on a 512-bit one.
    checkSize(publicKey, 2 * size, publicKeySubject);
    checkSize(signature, 2 * size, signatureSubject);
    try {
        // With Zero::MeansNo a status of 0 becomes false instead of an exception, so a bad
        // signature is an answer, while other failures are thrown.
        const bool valid = check(GostR3410_Verify(instance_.get(), static_cast<KeyTypes>(type), publicKey.data(),
                                                  data.data(), data.size(), signature.data(), oid.c_str()),
                                 std::string("verifying signature"), Zero::MeansNo);
        LOG(INFO) << label << " signature verified";
        if (valid)
            LOG(INFO) << label << " signature valid";
        else
            LOG(ERROR) << label << " signature invalid";
        // An invalid signature is logged as an error but only returned as false, so the caller has
        // to test the result.
        return valid;
    } catch (const exceptions::crypto::Base& error) {
        LOG(ERROR) << "Error while verifying signature: " << error.what();
        throw;
    }
}

bool Engine::verifyTextSign(const std::string& data, const Bytes& signature, const Bytes& publicKey,
                            const Algorithm& algorithm, const Curve& curve, const std::string& label) const
{
    // Repeated from verifySign, which looks at the public key first; here empty text is reported
    // before an empty key.
    if (data.empty())
        throw exceptions::ZeroSize("input for function for sign verification");
    // The characters are signed data as they stand, with no conversion and no terminating zero.
    return verifySign(Bytes(data.begin(), data.end()), signature, publicKey, algorithm, curve, label);
}

// The algorithm is left unnamed because it plays no part: the sizes and the engine call depend on
// the curve alone.
bool Engine::verifyHash(const Bytes& digest, const Bytes& signature, const Bytes& publicKey, const Algorithm&,
                        const Curve& curve) const
{
    if (publicKey.empty())
        throw exceptions::ZeroSize(publicKeySubject);
    if (digest.empty())
        throw exceptions::ZeroSize("hash for function for sign verification");
    if (signature.empty())
        throw exceptions::ZeroSize(signatureSubject);
    const std::string oid = curve.oid();
    const uint64_t size = curveBytes(oid);
    checkSize(publicKey, 2 * size, publicKeySubject);
    // The digest is as long as one coordinate, half the key: 32 bytes on a 256-bit curve.
    checkSize(digest, size, "hash for function for sign verification");
    checkSize(signature, 2 * size, signatureSubject);
    try {
        // This engine call gets the key coordinates and the digest in reversed byte order, whereas
        // verifySign passes the key as it is. The digest reversal matches composeHashSign, and the
        // two have to change together. The temporaries live until the call has returned.
        const bool valid = check(GostR3410_VerifyHash(instance_.get(), reverseCoordinates(publicKey).data(),
                                                      reversed(digest).data(), signature.data(), oid.c_str()),
                                 std::string("verifying hash signature"), Zero::MeansNo);
        LOG(INFO) << "Hash signature verified";
        if (valid)
            LOG(INFO) << "Hash signature valid";
        else
            LOG(ERROR) << "Hash signature invalid";
        return valid;
    } catch (const exceptions::crypto::Base& error) {
        LOG(ERROR) << "Error while verifying signature: " << error.what();
        throw;
    }
}

Engine::Bytes Engine::reverseCoordinates(const Bytes& publicKey)
{
    if (publicKey.empty())
        throw exceptions::ZeroSize("public key");
    Bytes bytes = publicKey;
    // Each half is reversed in place and the halves stay where they are: 01 02 03 04 becomes 02 01
    // 04 03. Applying it twice restores the input. With an odd size the last byte is left alone.
    const size_t half = bytes.size() / 2;
    std::reverse(bytes.begin(), bytes.begin() + half);
    std::reverse(bytes.begin() + half, bytes.begin() + 2 * half);
    return bytes;
}

}  // namespace crypto
