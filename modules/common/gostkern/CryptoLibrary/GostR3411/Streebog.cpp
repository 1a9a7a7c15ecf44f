// GOST R 34.11-2012 digest (256 and 512 bits).
#include <stdlib.h>
#include <string.h>

#include "GostR3411.h"
#include "StreebogTables.h"
#include "../Kernel/Library.h"
#include "../EngineUtils.h"

namespace {

// Readiness check repeated by the compression and by each LPS application.
inline bool StepReady(const _gostR3411Context* context)
{
    // Reads both the library state and the context's flag anew, so a change in either stops the
    // hash even in the middle of a block.
    return ReadinessCheckInside(context->instance) == GK_SUCCESS && context->ready == 1;
}

// Word i of LPS(x): the XOR over the byte columns j of table j at byte i of x[j].
#define STREEBOG_LPS_WORD(x, i)                                                                   \
    (streebogLps[0][(x[0] >> (8 * (i))) & 0xff] ^ streebogLps[1][(x[1] >> (8 * (i))) & 0xff] ^ \
     streebogLps[2][(x[2] >> (8 * (i))) & 0xff] ^ streebogLps[3][(x[3] >> (8 * (i))) & 0xff] ^ \
     streebogLps[4][(x[4] >> (8 * (i))) & 0xff] ^ streebogLps[5][(x[5] >> (8 * (i))) & 0xff] ^ \
     streebogLps[6][(x[6] >> (8 * (i))) & 0xff] ^ streebogLps[7][(x[7] >> (8 * (i))) & 0xff])

// out := LPS(x); out may not alias x.
__attribute__((always_inline)) inline void Lps(const u64* x, u64* out)
{
    // Word i takes byte i of all eight input words, which performs the transposition; substitution
    // and the linear map are already folded into the tables. Since every output word needs all of
    // x, writing over x would spoil the later words.
    out[0] = STREEBOG_LPS_WORD(x, 0);
    out[1] = STREEBOG_LPS_WORD(x, 1);
    out[2] = STREEBOG_LPS_WORD(x, 2);
    out[3] = STREEBOG_LPS_WORD(x, 3);
    out[4] = STREEBOG_LPS_WORD(x, 4);
    out[5] = STREEBOG_LPS_WORD(x, 5);
    out[6] = STREEBOG_LPS_WORD(x, 6);
    out[7] = STREEBOG_LPS_WORD(x, 7);
}

// out := LPS(a ^ b); out may alias a or b.
__attribute__((always_inline)) inline void LpsXor(const u64* a, const u64* b, u64* out)
{
    // The local copy is what allows out to be the same array as a or b.
    u64 x[8];
    for (int j = 0; j < 8; ++j) {
        x[j] = a[j] ^ b[j];
    }
    Lps(x, out);
}

// One round of the compression: t := LPS(K ^ t) and K := LPS(K ^ c), both
// from the old K.
__attribute__((always_inline)) inline void Round(u64* k, u64* t, const u64* c)
{
    // Both inputs are taken before either result is stored; writing k first would feed the new key
    // into t.
    u64 x[8];
    u64 y[8];
    for (int j = 0; j < 8; ++j) {
        x[j] = k[j] ^ t[j];
        y[j] = k[j] ^ c[j];
    }
    Lps(x, t);
    Lps(y, k);
}

// Serves as N in the two closing compressions, and as the neutral operand that turns LpsXor into a
// plain LPS.
const u64 zeroVector[8] = {0, 0, 0, 0, 0, 0, 0, 0};

// h := g_N(h, m); m and K serve as the round state. h stays as it was when a
// check fails.
bool Compress(_gostR3411Context* context, const u64* n)
{
    if (!StepReady(context)) {  // the compression's own check
        return false;
    }
    u64* m = context->m;
    u64* k = context->K;
    u64 hm[8];
    if (!StepReady(context)) {  // the check of LPS(h ^ N)
        return false;
    }
    LpsXor(context->h, n, k);  // K = LPS(h ^ N)
    // h ^ m has to be saved now, because the rounds overwrite m and the closing XOR needs the
    // original block.
    for (int i = 0; i < 8; ++i) {
        hm[i] = context->h[i] ^ m[i];
    }
    for (int r = 0; r < 12; ++r) {
        // The two LPS applications of the round, each with its check.
        if (!StepReady(context) || !StepReady(context)) {
            return false;
        }
        // m runs as the cipher state and k as the round key, so after 12 rounds k is the
        // thirteenth key and k ^ m below is the cipher's output.
        Round(k, m, streebogC[r]);
    }
    for (int i = 0; i < 8; ++i) {
        context->h[i] = hm[i] ^ k[i] ^ m[i];
    }
    return true;
}

// a := a + b mod 2^512.
inline void Add512(u64* a, const u64* b)
{
    u64 carry = 0;
    for (int i = 0; i < 8; ++i) {
        u64 s = a[i] + b[i];
        // An unsigned sum that wrapped is smaller than either operand. At most one of the two
        // additions can wrap: with a = 2^64 - 1, b = 0 and carry 1, the first gives no carry and
        // the second turns s into 0 and sets c.
        u64 c = s < b[i];
        s += carry;
        c |= s < carry;
        a[i] = s;
        carry = c;
    }
}

// a := a + v mod 2^512 for a small v.
inline void AddSmall(u64* a, u64 v)
{
    // After the first word v is just the carry, so the loop normally ends after one step. Adding
    // 512 to a low word of 2^64 - 512 gives 0 and carries 1 into the next word.
    for (int i = 0; i < 8 && v != 0; ++i) {
        u64 s = a[i] + v;
        v = s < v;
        a[i] = s;
    }
}

// sigma += m, h = g_N(h, m), N += 512 for the block held in m.
inline bool ProcessBlock(_gostR3411Context* context)
{
    // The checksum must take the block before Compress, which destroys m. N grows only afterwards,
    // because the block is compressed with the number of bits that came before it.
    Add512(context->sigma, context->m);
    if (!Compress(context, context->N)) {
        return false;
    }
    AddSmall(context->N, 512);
    return true;
}

bool Absorb(_gostR3411Context* context, const u8* data, u64 length)
{
    // Returning early keeps a partly filled block; the code at the end would clear m and set count
    // to 0.
    if (length == 0) {
        return true;
    }
    u8* m = reinterpret_cast<u8*>(context->m);
    // Between calls count is 0 to 63 and the bytes of m past count are zero. Finish depends on
    // this, as it adds only the 0x01 byte. With count 60 and 10 new bytes, 4 complete the block
    // and 6 start the next one.
    if (context->count > 0) {
        u64 room = 64 - context->count;
        if (length < room) {
            memcpy(m + context->count, data, static_cast<size_t>(length));
            context->count += length;
            return true;
        }
        memcpy(m + context->count, data, static_cast<size_t>(room));
        data += room;
        length -= room;
        context->count = 0;
        if (!ProcessBlock(context)) {
            return false;
        }
    }
    // A full block is compressed at once and not held back for the final step, so a 64-byte
    // message leaves count at 0.
    while (length >= 64) {
        memcpy(m, data, 64);
        if (!ProcessBlock(context)) {
            return false;
        }
        data += 64;
        length -= 64;
    }
    // Compress leaves round state in m, so it is cleared even when no bytes remain.
    memset(m, 0, 64);
    memcpy(m, data, static_cast<size_t>(length));
    context->count = length;
    return true;
}

// Final steps on the context, digest to out.
bool Finish(_gostR3411Context* context, u8* out)
{
    u8* m = reinterpret_cast<u8*>(context->m);
    // Taken from count, since the length of the last block is added to N only after that block has
    // been compressed.
    u64 tailBits = 8 * context->count;
    // Padding is a 0x01 byte after the data, with zeros already behind it. Three leftover bytes
    // give m[3] = 0x01 and tailBits = 24; an empty tail gives a block that starts with 0x01.
    m[context->count] = 0x01;
    Add512(context->sigma, context->m);
    if (!Compress(context, context->N)) {
        return false;
    }
    AddSmall(context->N, tailBits);
    // The total bit length and then the checksum are compressed as blocks with N = 0. Each has to
    // be loaded into m afresh, because the compression before it overwrote m.
    memcpy(context->m, context->N, 64);
    if (!Compress(context, zeroVector)) {
        return false;
    }
    memcpy(context->m, context->sigma, 64);
    if (!Compress(context, zeroVector)) {
        return false;
    }
    const u8* h = reinterpret_cast<const u8*>(context->h);
    if (context->digestSize == 32) {
        // The 256-bit digest is the upper half of the state, words 4 to 7 of h.
        memcpy(out, h + 32, 32);
    } else {
        memcpy(out, h, 64);
    }
    return true;
}

}  // namespace

// Sets up a context in place and allocates nothing, so it also serves the digest embedded in an
// HMAC context, both on fresh memory and for the outer hash. It does not check size: anything but
// 1 selects 512 bits. An ownTable still held would be lost, as the pointer is simply set to null.
void GostR3411_2012InitState(_cryptoLibraryInstance* instance, _gostR3411Context* context, u8 size)
{
    context->ready = 0;
    // The starting state tells the two variants apart: all bytes 0x01 for 256 bits, all zero for
    // 512. The 256-bit digest is therefore not a cut-down 512-bit one.
    memset(context->h, size == 1 ? 0x01 : 0x00, sizeof(context->h));
    memset(context->sigma, 0, sizeof(context->sigma));
    memset(context->N, 0, sizeof(context->N));
    memset(context->m, 0, sizeof(context->m));
    memset(context->scratch, 0, sizeof(context->scratch));
    memset(context->K, 0, sizeof(context->K));
    context->count = 0;
    context->digestSize = size == 1 ? 32 : 64;
    context->sboxTable = nullptr;
    context->ownTable = nullptr;
    context->instance = instance;
    context->ready = 1;
}

// Runs one compression on the block the caller has placed in context->m, which is overwritten.
// sigma, N and count are not updated.
bool GostR3411_2012Compress(_gostR3411Context* context, u8 useN)
{
    return Compress(context, useN != 0 ? context->N : zeroVector);
}

bool GostR3411_2012LPS(_gostR3411Context* context, u8* vector)
{
    if (!StepReady(context)) {
        return false;
    }
    u64 v[8];
    // Copying in and out of word arrays means vector needs no particular alignment.
    memcpy(v, vector, 64);
    LpsXor(v, zeroVector, context->scratch);
    memcpy(vector, context->scratch, 64);
    return true;
}

extern "C" {

GOSTKERN_API _gostR3411Context* DigestGostR3411_2012Init(_cryptoLibraryInstance* instance, uint8_t size, uint32_t* error)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return nullptr;
    }
    if (error == nullptr) {
        GK_LOG("Error: digest gostR 3411 2012 init cannot return error code\n");
        return nullptr;
    }
    *error = GK_SUCCESS;
    if (instance == nullptr || size > 1) {
        *error = GK_ERROR_BAD_ARGS;
        GK_LOG("Error: digest gostR 3411 2012 bad args error\n");
        return nullptr;
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        *error = GK_ERROR_LIBRARY;
        GK_LOG("Error: digest gostR 3411 2012 library init error\n");
        return nullptr;
    }
    auto* context = static_cast<_gostR3411Context*>(malloc(sizeof(_gostR3411Context)));
    if (context == nullptr) {
        *error = GK_ERROR_MEMORY;
        GK_LOG("Error: digest gostR 3411 2012 memory allocate error\n");
        return nullptr;
    }
    if (CheckMemory(context, sizeof(*context)) != GK_SUCCESS) {
        free(context);
        *error = GK_ERROR_MEMORY;
        GK_LOG("Error: digest gostR 3411 2012 check error\n");
        return nullptr;
    }
    GostR3411_2012InitState(instance, context, size);
    return context;
}

GOSTKERN_API uint32_t DigestGostR3411_2012Update(_gostR3411Context* context, const uint8_t* data, uint64_t length)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    // data must be non-null even when length is 0; such a call then succeeds and changes nothing.
    if (context == nullptr || data == nullptr) {
        GK_LOG("Error: digest gostR 3411 2012 digest update bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    if (IsLibraryInitialized(context->instance) != GK_SUCCESS) {
        GK_LOG("Error: digest gostR 3411 2012 digest update library init error\n");
        return GK_ERROR_CONTEXT;
    }
    if (context->ready != 1) {
        GK_LOG("Error: digest gostR 3411 2012 digest update context init error\n");
        return GK_ERROR_CONTEXT;
    }
    if (!Absorb(context, data, length)) {
        GK_LOG("Error: digest gostR 3411 2012 digest update library init error\n");
        return GK_ERROR_CONTEXT;
    }
    return GK_SUCCESS;
}

// Finishes on the context itself, so h, N, sigma and m no longer describe the running message. To
// hash again, set the context up anew, as the HMAC code does with GostR3411_2012InitState; for a
// digest in mid-stream use DigestGostR3411_2012DoPartFinal.
GOSTKERN_API uint32_t DigestGostR3411_2012DoFinal(_gostR3411Context* context, uint8_t* out)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    if (context == nullptr || out == nullptr) {
        GK_LOG("Error: digest gostR 3411 2012 digest final bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    if (IsLibraryInitialized(context->instance) != GK_SUCCESS) {
        GK_LOG("Error: digest gostR 3411 2012 digest final library init error\n");
        return GK_ERROR_CONTEXT;
    }
    if (context->ready != 1) {
        GK_LOG("Error: digest gostR 3411 2012 digest final context init error\n");
        return GK_ERROR_CONTEXT;
    }
    if (!Finish(context, out)) {
        GK_LOG("Error: digest gostR 3411 2012 digest final library init error\n");
        return GK_ERROR_CONTEXT;
    }
    return GK_SUCCESS;
}

GOSTKERN_API uint32_t DigestGostR3411_2012DoPartFinal(_gostR3411Context* context, uint8_t* out)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    if (context == nullptr || out == nullptr) {
        GK_LOG("Error: digest gostR 3411 2012 digest part final bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    if (IsLibraryInitialized(context->instance) != GK_SUCCESS) {
        GK_LOG("Error: digest gostR 3411 2012 digest part final library init error\n");
        return GK_ERROR_CONTEXT;
    }
    if (context->ready != 1) {
        GK_LOG("Error: digest gostR 3411 2012 digest part final context init error\n");
        return GK_ERROR_CONTEXT;
    }
    auto* copy = static_cast<_gostR3411Context*>(malloc(sizeof(_gostR3411Context)));
    if (copy == nullptr) {
        GK_LOG("Error: digest gostR 3411 2012 digest part final allocate memory error\n");
        return GK_ERROR_MEMORY;
    }
    // Finish alters the state, so it runs on a copy and the caller can go on with Update on the
    // original.
    memcpy(copy, context, sizeof(*copy));
    bool done = Finish(copy, out);
    SecureZero(copy, sizeof(*copy));
    // A plain free, because the copy shares its ownTable pointer with the original, which
    // FreeGostR3411Context would release.
    free(copy);
    if (!done) {
        GK_LOG("Error: digest gostR 3411 2012 digest part final library init error\n");
        return GK_ERROR_CONTEXT;
    }
    return GK_SUCCESS;
}

GOSTKERN_API void FreeGostR3411Context(_gostR3411Context* context)
{
    GK_EXPORT_ENTRY();
    if (context != nullptr) {
        // The context owns this table; after GostR3411_2012InitState it is null and the free does
        // nothing.
        free(context->ownTable);
    }
    free(context);
}

}  // extern "C"
