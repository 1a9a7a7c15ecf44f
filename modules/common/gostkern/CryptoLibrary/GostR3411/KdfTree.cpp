// KDF_TREE_GOSTR3411_2012_256: K(i) = HMAC_256(key, [i]_R || label || 0x00 || seed || [L]).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "GostR3411.h"
#include "../Kernel/Library.h"
#include "../EngineUtils.h"

namespace {

// Bytes of L big-endian without leading zeros.
u32 LengthBytes(u64 L)
{
    // Counts how often L can be shifted down by a byte: 256 (0x0100) gives 2, 255 gives 1, and 0
    // gives 0, so a zero L adds no bytes to the message.
    u32 n = 0;
    while (L != 0) {
        ++n;
        L >>= 8;
    }
    return n;
}

void FreeOutput(_cryptoLibraryInstance* instance, u8* buffer, u64 length)
{
    WipeSecret(instance, buffer, length);
    free(buffer);
}

}  // namespace

extern "C" {

GOSTKERN_API uint8_t* GostR3411_2012_256_KDF_TREE(_cryptoLibraryInstance* instance, const uint8_t* key, uint64_t keyLength,
                                                  const uint8_t* label, uint64_t labelLength, const uint8_t* seed,
                                                  uint64_t seedLength, uint8_t R, uint64_t L, uint32_t* error)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return nullptr;
    }
    if (error == nullptr) {
        GK_LOG("Error: kdf tree cannot return error code\n");
        return nullptr;
    }
    *error = GK_SUCCESS;
    // The bound on L keeps the block counter within R bytes. With R = 1, L may reach 255 * 256 =
    // 65280 bits, which is 255 blocks, the largest one-byte counter. An upper limit on keyLength
    // is left to the HMAC init, which refuses more than 64 bytes.
    if (instance == nullptr || key == nullptr || label == nullptr || seed == nullptr || keyLength < 32 ||
        labelLength == 0 || seedLength == 0 || R < 1 || R > 4 || L > (255ULL << (8 * R))) {
        *error = GK_ERROR_BAD_ARGS;
        GK_LOG("Error: kdf tree bad args error\n");
        return nullptr;
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        *error = GK_ERROR_LIBRARY;
        GK_LOG("Error: kdf tree library init error\n");
        return nullptr;
    }
    // L is in bits and a block is 256 bits, rounded up: L = 300 gives 2 blocks and a 64-byte
    // buffer. The last block is returned whole, not cut to L.
    u64 blocks = L / 256 + (L % 256 != 0 ? 1 : 0);
    u64 outLength = 32 * blocks;
    u32 lBytes = LengthBytes(L);
    const u64 limit = SIZE_MAX / 2;
    u8* out = nullptr;
    u8* message = nullptr;
    u64 messageLength = 0;
    // Keeps the sums and the casts to size_t from wrapping. If a length is too large, both
    // pointers stay null and the call ends as a memory error.
    if (outLength < limit && labelLength < limit && seedLength < limit - labelLength) {
        messageLength = R + labelLength + 1 + seedLength + lBytes;
        // L = 0 is accepted and gives no blocks; asking for 1 byte then keeps a null result
        // meaning failure.
        out = static_cast<u8*>(malloc(outLength != 0 ? static_cast<size_t>(outLength) : 1));
        message = static_cast<u8*>(malloc(static_cast<size_t>(messageLength)));
    }
    if (out == nullptr || message == nullptr || CheckMemory(out, outLength) != GK_SUCCESS) {
        free(out);
        free(message);
        *error = GK_ERROR_MEMORY;
        GK_LOG("Error: kdf tree memory allocate error\n");
        return nullptr;
    }
    // The first R bytes are left for the counter. Label, zero byte, seed and L are the same for
    // all blocks, so they are written once.
    u8* p = message + R;
    memcpy(p, label, static_cast<size_t>(labelLength));
    p += labelLength;
    *p++ = 0x00;
    memcpy(p, seed, static_cast<size_t>(seedLength));
    p += seedLength;
    for (u32 b = lBytes; b > 0; --b) {
        *p++ = static_cast<u8>(L >> (8 * (b - 1)));
    }

    u32 status = GK_SUCCESS;
    for (u64 i = 1; i <= blocks && status == GK_SUCCESS; ++i) {
        for (u32 b = 0; b < R; ++b) {
            // Big-endian counter: with R = 2 and i = 258 the bytes are 01 02.
            message[b] = static_cast<u8>(i >> (8 * (R - 1 - b)));
        }
        // DoFinal uses up a context, so every block is keyed anew. On failure the init has put the
        // reason in status, which the code after the loop passes on.
        _gostR3411HmacContext* hmac = HMACGostR3411_2012Init(instance, key, keyLength, 1, &status);
        if (hmac == nullptr) {
            GK_LOG("Error: kdf tree hmac init error\n");
            break;
        }
        status = HMACGostR3411_2012Update(hmac, message, messageLength);
        if (status != GK_SUCCESS) {
            GK_LOG("Error: kdf tree hmac update error\n");
        } else {
            status = HMACGostR3411_2012DoFinal(hmac, out + 32 * (i - 1));
            if (status != GK_SUCCESS) {
                GK_LOG("Error: kdf tree hmac final error\n");
            }
        }
        // Reached after update and final errors too, so the keyed context does not outlive its
        // iteration.
        FreeGostR3411HmacContext(hmac);
    }
    SecureZero(message, static_cast<size_t>(messageLength));
    free(message);
    // A failure in a later block discards the earlier ones as well: the caller gets the full
    // output or null.
    if (status != GK_SUCCESS) {
        FreeOutput(instance, out, outLength);
        *error = status;
        return nullptr;
    }
    // Ownership passes to the caller, who has to free the buffer.
    return out;
}

}  // extern "C"
