// GOST R 34.11-94 digest (256 bits) over GOST 28147-89 with an expanded S-box.
#include <stdlib.h>
#include <string.h>

#include "GostR3411.h"
#include "GostR3411_94Tables.h"
#include "../Gost28147_89/Gost89Core.h"
#include "../Kernel/Library.h"
#include "../EngineUtils.h"

namespace {

// The block cipher takes a key together with a mask; zero mask words let a plain key be used with
// it.
const u32 zeroMask[8] = {0, 0, 0, 0, 0, 0, 0, 0};

// Starts from byte 7 so that byte 0 ends up lowest: the bytes 0, 1, 0, 0, 0, 0, 0, 0 give 256.
// Reading byte by byte also spares the pointer any alignment requirement.
inline u64 Load64(const u8* p)
{
    u64 v = 0;
    for (int i = 7; i >= 0; --i) {
        v = v << 8 | p[i];
    }
    return v;
}

inline void Store64(u64 v, u8* p)
{
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<u8>(v >> (8 * i));
    }
}

// A(y4 || y3 || y2 || y1) = (y1 ^ y2) || y4 || y3 || y2 over 64-bit words
// (word 0 is y1, the bytes 0..7 of the little-endian string).
inline void TransformA(u64* y)
{
    // The XOR is taken before the shift because y[0] is overwritten by the next line.
    const u64 t = y[0] ^ y[1];
    y[0] = y[1];
    y[1] = y[2];
    y[2] = y[3];
    y[3] = t;
}

// P as key words: byte i + 4k of the result is byte 8i + k of the input, so
// key word k holds byte k of each input word, word 0 lowest.
inline void TransformP(const u64* w, u32* key)
{
    // Key word 0, for example, gathers the string's bytes 0, 8, 16 and 24, the lowest byte of each
    // input word.
    for (int k = 0; k < 8; ++k) {
        key[k] = static_cast<u32>((w[0] >> (8 * k)) & 0xff) | static_cast<u32>((w[1] >> (8 * k)) & 0xff) << 8 |
                 static_cast<u32>((w[2] >> (8 * k)) & 0xff) << 16 | static_cast<u32>((w[3] >> (8 * k)) & 0xff) << 24;
    }
}

// psi applied count times (at most 61): the 16-bit words shift down and the
// new top word is the XOR of words 0, 1, 2, 3, 12 and 15. The words slide
// through one buffer instead of moving: round r reads w[r..r+15] and writes
// w[r+16], so the result is w[count..count+15].
void Psi(u64* y, int count)
{
    // Sized for the longest run: with count 61 the last round, r = 60, writes w[76], the final
    // element. A larger count would write past the end.
    u16 w[16 + 61];
    for (int i = 0; i < 16; ++i) {
        w[i] = static_cast<u16>(y[i / 4] >> (16 * (i % 4)));
    }
    for (int r = 0; r < count; ++r) {
        w[r + 16] = static_cast<u16>(w[r] ^ w[r + 1] ^ w[r + 2] ^ w[r + 3] ^ w[r + 12] ^ w[r + 15]);
    }
    for (int i = 0; i < 4; ++i) {
        // The result window begins at w[count], so 12 rounds leave it in w[12] to w[27].
        const u16* q = w + count + 4 * i;
        y[i] = static_cast<u64>(q[0]) | static_cast<u64>(q[1]) << 16 | static_cast<u64>(q[2]) << 32 |
               static_cast<u64>(q[3]) << 48;
    }
    SecureZero(w, sizeof(w));
}

// a := a + b mod 2^256 over little-endian byte strings.
void Add256(u8* a, const u8* b)
{
    u64 carry = 0;
    for (int i = 0; i < 4; ++i) {
        const u64 x = Load64(a + 8 * i);
        const u64 y = Load64(b + 8 * i);
        const u64 sum = x + y;
        const u64 out = sum + carry;
        // At most one of the two comparisons can be true, so the carry stays 0 or 1. With x = 2^64
        // - 1, y = 0 and carry 1, the first sum does not wrap, but adding the carry gives 0 and
        // sets the new carry. The carry out of the last word is dropped, which makes the sum
        // modulo 2^256.
        carry = static_cast<u64>(sum < x) | static_cast<u64>(out < sum);
        Store64(out, a + 8 * i);
    }
}

// Widens the bit count to 32 bytes so that a carry can run on into the higher words of the length.
void AddBits(u8* L, u64 bits)
{
    u8 v[32] = {};
    Store64(bits, v);
    Add256(L, v);
}

// One message block: H = f(H, block), sigma += block, L += bits.
bool ProcessBlock(_gostR3411Context* context, const u8* block, u64 bits)
{
    // Viewing the 64-bit words as a byte string relies on the little-endian check in the header.
    u8* H = reinterpret_cast<u8*>(context->h);
    // The checksum and the length are touched only after the compression has succeeded.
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

// Derives four cipher keys from H and the block, encrypts the four 64-bit words of H with them,
// and mixes the result with the block and the old H. H is written at the very end, once nothing
// more has to be read from it.
bool GostR3411_94Compress(u8* H, const u8* block, const u32* table)
{
    u64 h[4];
    u64 m[4];
    for (int i = 0; i < 4; ++i) {
        h[i] = Load64(H + 8 * i);
        m[i] = Load64(block + 8 * i);
    }
    // U and V are changed in place by the key schedule, while h and m must survive for the
    // encryption and the final mixing.
    u64 U[4] = {h[0], h[1], h[2], h[3]};
    u64 V[4] = {m[0], m[1], m[2], m[3]};
    u64 W[4];
    u32 K[4][8];
    for (int i = 0; i < 4; ++i) {
        W[i] = U[i] ^ V[i];
    }
    // The first key comes from H ^ M directly; the three others follow after U and V have been
    // stepped on.
    TransformP(W, K[0]);
    for (int j = 1; j < 4; ++j) {
        TransformA(U);
        // Only the step to the third key adds a constant. It stays in U, so the fourth key depends
        // on it too.
        if (j == 2) {
            for (int i = 0; i < 4; ++i) {
                U[i] ^= Load64(gostR3411_94C3 + 8 * i);
            }
        }
        // V moves two steps for each key where U moves one.
        TransformA(V);
        TransformA(V);
        for (int i = 0; i < 4; ++i) {
            W[i] = U[i] ^ V[i];
        }
        TransformP(W, K[j]);
    }

    // S = s4 || s3 || s2 || s1 with s_i = E_{K_i}(h_i), the four at once.
    u32 n1[4];
    u32 n2[4];
    for (int i = 0; i < 4; ++i) {
        // The low half of each word goes to n1 and the high half to n2; the words are joined the
        // same way after encryption.
        n1[i] = static_cast<u32>(h[i]);
        n2[i] = static_cast<u32>(h[i] >> 32);
    }
    // The outcome is kept and not acted on at once, so that the keys and working values are wiped
    // on failure as well.
    const bool ok = Gost89EncryptBlocks4Keys(n1, n2, K, table) == GK_SUCCESS;
    u64 S[4];
    for (int i = 0; i < 4; ++i) {
        S[i] = static_cast<u64>(n1[i]) | static_cast<u64>(n2[i]) << 32;
    }
    SecureZero(K, sizeof(K));
    SecureZero(U, sizeof(U));
    SecureZero(V, sizeof(V));
    SecureZero(W, sizeof(W));
    SecureZero(n1, sizeof(n1));
    SecureZero(n2, sizeof(n2));
    if (!ok) {
        SecureZero(S, sizeof(S));
        return false;
    }

    // H = psi^61(H ^ psi(M ^ psi^12(S))).
    Psi(S, 12);
    // The order matters: the block enters after 12 rounds of psi, the old H after one more, and
    // the last 61 rounds run over both.
    for (int i = 0; i < 4; ++i) {
        S[i] ^= m[i];
    }
    Psi(S, 1);
    for (int i = 0; i < 4; ++i) {
        S[i] ^= h[i];
    }
    Psi(S, 61);
    for (int i = 0; i < 4; ++i) {
        Store64(S[i], H + 8 * i);
    }
    SecureZero(S, sizeof(S));
    SecureZero(h, sizeof(h));
    SecureZero(m, sizeof(m));
    return true;
}

extern "C" {

// Returns a context ready for Update, or null. H starts from the 32 bytes of startVector, or from
// zero when that is null. The caller releases the context with FreeGostR3411Context, which also
// frees an expanded S-box made here.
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
    // Stays 0 until every field is filled; Update and DoFinal refuse a context whose flag is not
    // 1.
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
    // The built-in table is shared and not owned by the context, which is why ownTable stays null
    // in that case.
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
        // The caller's 128-byte S-box is expanded into a table of 1024 words that lives as long as
        // the context.
        ExpandSbox(sbox, 128, context->ownTable, &size);
        context->sboxTable = context->ownTable;
    }
    context->digestSize = 32;
    context->instance = instance;
    context->ready = 1;
    return context;
}

// Keeps fewer than 32 bytes pending between calls. With 20 bytes held and 50 arriving, 12 complete
// the first block, 32 are hashed straight from data, and 6 remain in m.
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
    // This comes after the null checks, so null data is refused even with a length of zero.
    if (length == 0) {
        return GK_SUCCESS;
    }
    u8* m = reinterpret_cast<u8*>(context->m);
    bool ok = true;
    if (context->count > 0) {
        u64 room = 32 - context->count;
        // Input that exactly fills the room does not stop here; it completes the block, which is
        // processed at once.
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
    // Clearing first keeps the bytes after the tail zero, as the context requires.
    memset(m, 0, 32);
    memcpy(m, data, static_cast<size_t>(length));
    context->count = length;
    return GK_SUCCESS;
}

// Pads and processes the tail, then compresses the length and finally the checksum into H. Both
// must already cover the tail, so this order is fixed.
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
        // The length grows by the real bits of the tail, not by 256: 6 pending bytes add 48. The
        // checksum takes the whole zero-padded block.
        ok = ProcessBlock(context, m, 8 * context->count);
        context->count = 0;
    }
    // These two steps call the compression directly, because ProcessBlock would add them to the
    // very length and checksum being hashed.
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
