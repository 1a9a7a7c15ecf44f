// GOST R 34.11-94 digest (256 bits) over GOST 28147-89 with an expanded S-box.
#include <stdlib.h>
#include <string.h>

#include "GostR3411.h"
#include "GostR3411_94Tables.h"
#include "../Gost28147_89/Gost89Core.h"
#include "../Kernel/Library.h"
#include "../Utils.h"

namespace {

const u32 zeroMask[8] = {0, 0, 0, 0, 0, 0, 0, 0};

inline u32 Load32(const u8* p)
{
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}

inline void Store32(u32 v, u8* p)
{
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
    p[3] = static_cast<u8>(v >> 24);
}

// A(y4 || y3 || y2 || y1) = (y1 ^ y2) || y4 || y3 || y2, in place.
void TransformA(u8* y)
{
    u8 t[8];
    for (int i = 0; i < 8; ++i) {
        t[i] = y[i] ^ y[8 + i];
    }
    memmove(y, y + 8, 24);
    memcpy(y + 24, t, 8);
}

// P: byte i + 4k of the result is byte 8i + k of the input (i 0..3, k 0..7).
void TransformP(const u8* in, u8* out)
{
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 8; ++k) {
            out[i + 4 * k] = in[8 * i + k];
        }
    }
}

// psi applied count times: the 16-bit words shift down and the new top word
// is the XOR of words 0, 1, 2, 3, 12 and 15.
void Psi(u8* y, int count)
{
    u16 w[16];
    for (int i = 0; i < 16; ++i) {
        w[i] = static_cast<u16>(y[2 * i] | y[2 * i + 1] << 8);
    }
    for (int r = 0; r < count; ++r) {
        u16 top = w[0] ^ w[1] ^ w[2] ^ w[3] ^ w[12] ^ w[15];
        memmove(w, w + 1, 15 * sizeof(u16));
        w[15] = top;
    }
    for (int i = 0; i < 16; ++i) {
        y[2 * i] = static_cast<u8>(w[i]);
        y[2 * i + 1] = static_cast<u8>(w[i] >> 8);
    }
}

// a := a + b mod 2^256 over little-endian byte strings.
void Add256(u8* a, const u8* b)
{
    u32 carry = 0;
    for (int i = 0; i < 32; ++i) {
        carry += static_cast<u32>(a[i]) + b[i];
        a[i] = static_cast<u8>(carry);
        carry >>= 8;
    }
}

void AddBits(u8* L, u64 bits)
{
    u8 v[32] = {};
    for (int i = 0; i < 8; ++i) {
        v[i] = static_cast<u8>(bits >> (8 * i));
    }
    Add256(L, v);
}

// One message block: H = f(H, block), sigma += block, L += bits.
bool ProcessBlock(_gostR3411Context* context, const u8* block, u64 bits)
{
    u8* H = reinterpret_cast<u8*>(context->h);
    if (!GostR3411_94Compress(H, block, context->sboxTable)) {
        return false;
    }
    Add256(reinterpret_cast<u8*>(context->sigma), block);
    AddBits(reinterpret_cast<u8*>(context->N), bits);
    return true;
}

}  // namespace

bool Gost89EncryptBlockWithTable(u32* n1, u32* n2, const u32* key, const u32* table)
{
    return Gost89EncryptBlock(n1, n2, key, zeroMask, table) == GK_SUCCESS;
}

bool GostR3411_94Compress(u8* H, const u8* block, const u32* table)
{
    u8 U[32];
    u8 V[32];
    u8 W[32];
    u8 K[4][32];
    memcpy(U, H, 32);
    memcpy(V, block, 32);
    for (int i = 0; i < 32; ++i) {
        W[i] = U[i] ^ V[i];
    }
    TransformP(W, K[0]);
    for (int j = 1; j < 4; ++j) {
        TransformA(U);
        if (j == 2) {
            for (int i = 0; i < 32; ++i) {
                U[i] ^= gostR3411_94C3[i];
            }
        }
        TransformA(V);
        TransformA(V);
        for (int i = 0; i < 32; ++i) {
            W[i] = U[i] ^ V[i];
        }
        TransformP(W, K[j]);
    }

    // S = s4 || s3 || s2 || s1 with s_i = E_{K_i}(h_i).
    u8 S[32];
    bool ok = true;
    for (int i = 0; i < 4 && ok; ++i) {
        u32 key[8];
        for (int w = 0; w < 8; ++w) {
            key[w] = Load32(K[i] + 4 * w);
        }
        u32 n1 = Load32(H + 8 * i);
        u32 n2 = Load32(H + 8 * i + 4);
        ok = Gost89EncryptBlockWithTable(&n1, &n2, key, table);
        Store32(n1, S + 8 * i);
        Store32(n2, S + 8 * i + 4);
        SecureZero(key, sizeof(key));
    }
    SecureZero(K, sizeof(K));
    SecureZero(U, sizeof(U));
    SecureZero(V, sizeof(V));
    SecureZero(W, sizeof(W));
    if (!ok) {
        return false;
    }

    // H = psi^61(H ^ psi(M ^ psi^12(S))).
    Psi(S, 12);
    for (int i = 0; i < 32; ++i) {
        S[i] ^= block[i];
    }
    Psi(S, 1);
    for (int i = 0; i < 32; ++i) {
        S[i] ^= H[i];
    }
    Psi(S, 61);
    memcpy(H, S, 32);
    SecureZero(S, sizeof(S));
    return true;
}

extern "C" {

GOSTKERN_API _gostR3411Context* DigestGostR3411_94Init(_cryptoLibraryInstance* instance, const uint8_t* sbox,
                                                       const uint8_t* startVector, uint32_t* error)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return nullptr;
    }
    if (error == nullptr) {
        GK_LOG("Error: digest gostR 3411 94 init cannot return error code\n");
        return nullptr;
    }
    *error = GK_SUCCESS;
    if (instance == nullptr) {
        *error = GK_ERROR_BAD_ARGS;
        GK_LOG("Error: digest gostR 3411 94 init bad args\n");
        return nullptr;
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        *error = GK_ERROR_LIBRARY;
        GK_LOG("Error: digest gostR 3411 94 init library init error\n");
        return nullptr;
    }
    auto* context = static_cast<_gostR3411Context*>(malloc(sizeof(_gostR3411Context)));
    if (context == nullptr) {
        *error = GK_ERROR_MEMORY;
        GK_LOG("Error: digest gostR 3411 94 init memory allocate error\n");
        return nullptr;
    }
    if (CheckMemory(context, sizeof(*context)) != GK_SUCCESS) {
        free(context);
        *error = GK_ERROR_MEMORY;
        GK_LOG("Digest memory check error\n");
        return nullptr;
    }
    context->ready = 0;
    context->count = 0;
    memset(context->h, 0, sizeof(context->h));
    memset(context->sigma, 0, sizeof(context->sigma));
    memset(context->N, 0, sizeof(context->N));
    memset(context->m, 0, sizeof(context->m));
    if (startVector != nullptr) {
        memcpy(context->h, startVector, 32);
    }
    context->ownTable = nullptr;
    context->sboxTable = gostR3411_94CryptoProTable;
    if (sbox != nullptr) {
        u32 size = 0;
        context->ownTable = static_cast<u32*>(malloc(1024 * sizeof(u32)));
        if (context->ownTable == nullptr) {
            free(context);
            *error = GK_ERROR_MEMORY;
            GK_LOG("Error: digest gostR 3411 94 init memory allocate error\n");
            return nullptr;
        }
        ExpandSbox(sbox, 128, context->ownTable, &size);
        context->sboxTable = context->ownTable;
    }
    context->digestSize = 32;
    context->instance = instance;
    context->ready = 1;
    return context;
}

GOSTKERN_API uint32_t DigestGostR3411_94Update(_gostR3411Context* context, const uint8_t* data, uint64_t length)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    if (context == nullptr || data == nullptr) {
        GK_LOG("Error: digest gostR 3411 94 digest update bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    if (IsLibraryInitialized(context->instance) != GK_SUCCESS) {
        GK_LOG("Error: digest gostR 3411 94 digest update library init error\n");
        return GK_ERROR_CONTEXT;
    }
    if (context->ready != 1) {
        GK_LOG("Error: digest gostR 3411 94 digest update context init error\n");
        return GK_ERROR_CONTEXT;
    }
    if (length == 0) {
        return GK_SUCCESS;
    }
    u8* m = reinterpret_cast<u8*>(context->m);
    bool ok = true;
    if (context->count > 0) {
        u64 room = 32 - context->count;
        if (length < room) {
            memcpy(m + context->count, data, static_cast<size_t>(length));
            context->count += length;
            return GK_SUCCESS;
        }
        memcpy(m + context->count, data, static_cast<size_t>(room));
        data += room;
        length -= room;
        context->count = 0;
        ok = ProcessBlock(context, m, 256);
    }
    while (ok && length >= 32) {
        ok = ProcessBlock(context, data, 256);
        data += 32;
        length -= 32;
    }
    if (!ok) {
        GK_LOG("Error: digest gostR 3411 94 digest update calculation error\n");
        return GK_ERROR_CALCULATION;
    }
    memset(m, 0, 32);
    memcpy(m, data, static_cast<size_t>(length));
    context->count = length;
    return GK_SUCCESS;
}

GOSTKERN_API uint32_t DigestGostR3411_94DoFinal(_gostR3411Context* context, uint8_t* out)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    if (context == nullptr || out == nullptr) {
        GK_LOG("Error: digest gostR 3411 94 digest final bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    if (IsLibraryInitialized(context->instance) != GK_SUCCESS) {
        GK_LOG("Error: digest gostR 3411 94 digest final library init error\n");
        return GK_ERROR_CONTEXT;
    }
    if (context->ready != 1) {
        GK_LOG("Error: digest gostR 3411 94 digest final context init error\n");
        return GK_ERROR_CONTEXT;
    }
    u8* H = reinterpret_cast<u8*>(context->h);
    u8* m = reinterpret_cast<u8*>(context->m);
    bool ok = true;
    if (context->count > 0) {  // an empty tail adds no block
        memset(m + context->count, 0, static_cast<size_t>(32 - context->count));
        ok = ProcessBlock(context, m, 8 * context->count);
        context->count = 0;
    }
    ok = ok && GostR3411_94Compress(H, reinterpret_cast<const u8*>(context->N), context->sboxTable);
    ok = ok && GostR3411_94Compress(H, reinterpret_cast<const u8*>(context->sigma), context->sboxTable);
    if (!ok) {
        GK_LOG("Error: digest gostR 3411 94 digest final calculation error\n");
        return GK_ERROR_CALCULATION;
    }
    memcpy(out, H, 32);
    return GK_SUCCESS;
}

}  // extern "C"
