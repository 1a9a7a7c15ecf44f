/*
 * Computes a hash incrementally through the engine's streebog calls: the constructor opens a
 * context, update feeds it and finalize reads the result, which is kept for repeated calls. Engine
 * failures surface as exceptions.
 */
#include "Crypto/Digest.h"

#include <cstdlib>

#include "exceptions/CryptoExceptions.h"
#include "exceptions/Exceptions.h"

namespace crypto {

namespace {

const uint32_t statusSuccess = 65535;

// The engine-status check; success makes no object at all.
void check(uint32_t status, const char* context)
{
    if (status != statusSuccess)
        exceptions::crypto::create(status, std::string(context))->throw_(true);
}

}  // namespace

Digest::Digest() : Digest(Algorithm()) {}

Digest::Digest(const Algorithm& algorithm) : algorithm_(algorithm.selector())
{
    if (algorithm_ != 0 && algorithm_ != 1)
        throw exceptions::NotSupported("Algorithm not supported");
    uint32_t status = statusSuccess;
    // The engine's flag runs opposite to the selector: 0 passes 1 and yields 32 bytes, 1 passes 0
    // and yields 64.
    GostR3411Context_* context = streebogInit(algorithm_ == 0 ? 1u : 0u, &status);
    // Ownership is taken before the status check, so a throw there still frees the context.
    context_.reset(context, [](GostR3411Context_* p) {
        if (p != nullptr)
            std::free(p);
    });
    check(status, "initializing digest");
}

void Digest::update(const std::vector<uint8_t>& bytes)
{
    if (bytes.empty())
        throw exceptions::ZeroSize("digest update input");
    // This call also reports success as 1, which check would otherwise throw on.
    uint32_t status = streebogUpdate(context_.get(), bytes.data(), bytes.size());
    if (status == 1)
        status = statusSuccess;
    check(status, "updating digest");
    result_.reset();
}

std::vector<uint8_t> Digest::finalize()
{
    if (result_)
        return *result_;
    uint8_t out[64] = {0};
    check(streebogFinal(context_.get(), out), "finalizing digest");
    result_ = std::vector<uint8_t>(out, out + (algorithm_ == 0 ? 32 : 64));
    return *result_;
}

}  // namespace crypto
