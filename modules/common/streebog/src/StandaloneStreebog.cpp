// GOST R 34.11-2012 without the engine. Compiled into the service, into
// clickseed and into filehash; it needs only the engine's constant tables.
#include "Crypto/Streebog.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "StandaloneStreebogConstants.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the 512-bit values are read as little-endian 64-bit words"
#endif

namespace {

const uint32_t statusSuccess = 65535;
const uint32_t statusPartial = 1;
const uint32_t statusBadArgs = 17;
const uint32_t statusContext = 18;
const uint32_t statusMemory = 20;

typedef uint64_t Words[8];

inline void load(Words out, const uint8_t* bytes)
{
    memcpy(out, bytes, 64);
}

inline void store(uint8_t* bytes, const Words in)
{
    memcpy(bytes, in, 64);
}

inline void xorWords(Words out, const Words a, const Words b)
{
    for (int i = 0; i < 8; ++i)
        out[i] = a[i] ^ b[i];
}

// Adds (by XOR) the contributions of input word `w` through table t: byte i
// of word k (byte 8k + i of the value) indexes table k for output word i.
inline void lpsAccumulate(uint64_t r[8], const uint64_t* t, uint64_t w)
{
    uint32_t low = static_cast<uint32_t>(w);
    uint32_t high = static_cast<uint32_t>(w >> 32);
    r[0] ^= t[static_cast<uint8_t>(low)];
    r[1] ^= t[static_cast<uint8_t>(low >> 8)];
    low >>= 16;
    r[2] ^= t[static_cast<uint8_t>(low)];
    r[3] ^= t[low >> 8];
    r[4] ^= t[static_cast<uint8_t>(high)];
    r[5] ^= t[static_cast<uint8_t>(high >> 8)];
    high >>= 16;
    r[6] ^= t[static_cast<uint8_t>(high)];
    r[7] ^= t[high >> 8];
}

// out = LPS(in): one table look-up per input byte.
inline void lpsWords(Words out, const Words in)
{
    const uint64_t(*table)[256] = streebog_constants::lps;
    uint64_t r[8] = {0, 0, 0, 0, 0, 0, 0, 0};
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
        lpsAccumulate(r, table[k], in[k]);
    memcpy(out, r, sizeof r);
}

// outA = LPS(a ^ b), outB = LPS(b ^ c): the two independent transformations
// of a round. The first reads its input bytes from memory and the second
// takes them out of registers by shifts, so that the loads of the one and the
// arithmetic of the other overlap.
inline void lpsRound(Words outA, const Words a, const Words b, Words outB, const Words c)
{
    const uint64_t(*table)[256] = streebog_constants::lps;
    uint8_t mixed[64];
    for (int k = 0; k < 8; ++k) {
        const uint64_t word = a[k] ^ b[k];
        memcpy(mixed + 8 * k, &word, 8);
    }
    uint64_t rb[8] = {0, 0, 0, 0, 0, 0, 0, 0};
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
        lpsAccumulate(rb, table[k], b[k] ^ c[k]);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        outA[i] = table[0][mixed[i]] ^ table[1][mixed[8 + i]] ^ table[2][mixed[16 + i]] ^
                  table[3][mixed[24 + i]] ^ table[4][mixed[32 + i]] ^ table[5][mixed[40 + i]] ^
                  table[6][mixed[48 + i]] ^ table[7][mixed[56 + i]];
    }
    memcpy(outB, rb, sizeof rb);
}

// value = value + addend modulo 2^512, both 64 bytes least significant first.
void add512(uint8_t* value, const uint8_t* addend)
{
    Words a, b;
    load(a, value);
    load(b, addend);
    uint64_t carry = 0;
    for (int i = 0; i < 8; ++i) {
        const uint64_t withCarry = a[i] + carry;
        const uint64_t sum = withCarry + b[i];
        carry = static_cast<uint64_t>(withCarry < carry) | static_cast<uint64_t>(sum < b[i]);
        a[i] = sum;
    }
    store(value, a);
}

// value = value + bits modulo 2^512.
void addBits(uint8_t* value, uint64_t bits)
{
    uint64_t carry = bits;
    for (int i = 0; i < 64 && carry != 0; ++i) {
        carry += value[i];
        value[i] = static_cast<uint8_t>(carry);
        carry >>= 8;
    }
}

// g(h, m) with the key mixed with N (or not): h ^= m ^ E(LPS(h ^ N), m).
void compress(GostR3411Context_* context, bool withCounter)
{
    Words h, m, key, state, next;
    load(h, context->h);
    load(m, context->m);
    memcpy(key, h, sizeof key);
    if (withCounter) {
        Words n;
        load(n, context->N);
        xorWords(key, key, n);
    }
    xorWords(h, h, m);
    lpsWords(next, key);
    memcpy(key, next, sizeof key);
    memcpy(state, m, sizeof state);
    for (int round = 0; round < 12; ++round) {
        Words nextKey;
        lpsRound(next, state, key, nextKey, streebog_constants::iteration[round]);
        memcpy(state, next, sizeof state);
        memcpy(key, nextKey, sizeof key);
    }
    xorWords(state, state, key);
    xorWords(h, h, state);
    store(context->h, h);
    store(context->m, state);
    store(context->K, key);
}

// sigma += m; h = g_N(h, m); N += 512.
void processBlock(GostR3411Context_* context)
{
    add512(context->sigma, context->m);
    compress(context, true);
    addBits(context->N, 512);
}

}  // namespace

GostR3411Context_* streebogInit(unsigned int flag, uint32_t* status)
{
    if (status == nullptr) {
        printf("Error: digest gostR 3411 2012 init cannot return error code\n");
        return nullptr;
    }
    *status = statusSuccess;
    GostR3411Context_* context = static_cast<GostR3411Context_*>(malloc(sizeof(GostR3411Context_)));
    if (context == nullptr) {
        printf("Error: digest gostR 3411 2012 memory allocate error\n");
        *status = statusMemory;
        return nullptr;
    }
    const bool is256 = (flag & 0xff) != 0;
    context->count = 0;
    context->size = is256 ? 32 : 64;
    memset(context->m, 0, sizeof context->m);
    memset(context->N, 0, sizeof context->N);
    memset(context->sigma, 0, sizeof context->sigma);
    memset(context->scratch, 0, sizeof context->scratch);
    memset(context->K, 0, sizeof context->K);
    memset(context->h, is256 ? 0x01 : 0x00, sizeof context->h);
    context->initialised = 1;
    return context;
}

uint32_t streebogUpdate(GostR3411Context_* context, const uint8_t* data, uint64_t length)
{
    if (context == nullptr || data == nullptr) {
        printf("Error: digest gostR 3411 2012 digest update bad args error\n");
        return statusBadArgs;
    }
    if (context->initialised == 0) {
        printf("Error: digest gostR 3411 2012 digest update context init error\n");
        return statusContext;
    }
    if (length == 0)
        return statusPartial;
    if (context->count > 0) {
        const uint64_t room = 64 - context->count;
        if (length < room) {
            memcpy(context->m + context->count, data, length);
            context->count += length;
            return statusPartial;
        }
        memcpy(context->m + context->count, data, room);
        processBlock(context);
        context->count = 0;
        data += room;
        length -= room;
    }
    while (length >= 64) {
        memcpy(context->m, data, 64);
        processBlock(context);
        data += 64;
        length -= 64;
    }
    memset(context->m, 0, sizeof context->m);
    if (length > 0) {
        memcpy(context->m, data, length);
        context->count = length;
    }
    return statusSuccess;
}

uint32_t streebogFinal(GostR3411Context_* context, uint8_t* out)
{
    if (context == nullptr || out == nullptr) {
        printf("Error: digest gostR 3411 2012 digest final bad args error\n");
        return statusBadArgs;
    }
    if (context->initialised == 0) {
        printf("Error: digest gostR 3411 2012 digest final context init error\n");
        return statusContext;
    }
    context->m[context->count] = 0x01;
    add512(context->sigma, context->m);
    compress(context, true);
    addBits(context->N, 8 * context->count);
    context->count = 0;
    memcpy(context->m, context->N, 64);
    compress(context, false);
    memcpy(context->m, context->sigma, 64);
    compress(context, false);
    // The buffer holds cipher output now; keep "bytes past count are zero".
    memset(context->m, 0, sizeof context->m);
    memcpy(out, context->h + 64 - context->size, context->size);
    return statusSuccess;
}

bool streebogCompress(GostR3411Context_* context, unsigned int withCounter)
{
    if (context == nullptr || context->initialised == 0)
        return false;
    compress(context, (withCounter & 0xff) != 0);
    return true;
}

int streebogLps(GostR3411Context_* context, uint8_t* block)
{
    if (context == nullptr || block == nullptr || context->initialised == 0)
        return 0;
    Words in, out;
    load(in, block);
    lpsWords(out, in);
    store(context->scratch, out);
    memcpy(block, context->scratch, 64);
    return 1;
}
