/*
 * Runs the GOST 28147-89 block cipher on blocks held as two 32-bit words, for one, two or four
 * blocks at once. Key words are rebuilt from share and mask, or taken ready-made in the form with
 * one key per lane, and pass through groups of eight rounds, four groups to a pass. A volatile
 * count of the groups must be right before results are handed out. The checked forms also run the
 * inverse pass and return nothing unless it restores the input. The four-block forms use vector
 * code for the built-in table where it is enabled and supported, and table lookups otherwise.
 */
#include "Gost89Core.h"

#include "../ByteOrder.h"
#include "../FaultSeam.h"
#include "Gost89Lanes.h"
#include "Gost89Sboxes.h"
#include "../EngineUtils.h"

namespace {

// Adds the key word modulo 2^32 and looks up each byte of the sum in its own 256-word part:
// 0x01020304 reads t[4], t[256 + 3], t[512 + 2] and t[768 + 1]. No rotation is done here, so the
// table words must already contain the cipher's rotation by 11.
__attribute__((always_inline)) inline u32 Round(u32 n1, u32 k, const u32* t)
{
    u32 x = n1 + k;
    return t[x & 255] ^ t[256 + ((x >> 8) & 255)] ^ t[512 + ((x >> 16) & 255)] ^ t[768 + (x >> 24)];
}

// Eight rounds with the key words in ascending or descending order.
#define GOST89_UP(n1, n2, k, t)          \
    n2 ^= Round(n1, k[0], t);            \
    n1 ^= Round(n2, k[1], t);            \
    n2 ^= Round(n1, k[2], t);            \
    n1 ^= Round(n2, k[3], t);            \
    n2 ^= Round(n1, k[4], t);            \
    n1 ^= Round(n2, k[5], t);            \
    n2 ^= Round(n1, k[6], t);            \
    n1 ^= Round(n2, k[7], t)

// The halves are not swapped; n1 and n2 change roles from round to round and are back in place
// after eight. Like its counterpart, the macro expands to several statements and must not be the
// body of an if or loop without braces.
#define GOST89_DOWN(n1, n2, k, t)        \
    n2 ^= Round(n1, k[7], t);            \
    n1 ^= Round(n2, k[6], t);            \
    n2 ^= Round(n1, k[5], t);            \
    n1 ^= Round(n2, k[4], t);            \
    n2 ^= Round(n1, k[3], t);            \
    n1 ^= Round(n2, k[2], t);            \
    n2 ^= Round(n1, k[1], t);            \
    n1 ^= Round(n2, k[0], t)

// Two independent blocks (a, b) a round apart, so that their table lookups overlap.
#define GOST89_STEP2(a1, a2, b1, b2, key, t) \
    a2 ^= Round(a1, key, t);                \
    b2 ^= Round(b1, key, t)

// Both blocks take the same key word in each step, and the swapped arguments on every second line
// stand in for the exchange of halves.
#define GOST89_UP2(a1, a2, b1, b2, k, t)           \
    GOST89_STEP2(a1, a2, b1, b2, k[0], t);         \
    GOST89_STEP2(a2, a1, b2, b1, k[1], t);         \
    GOST89_STEP2(a1, a2, b1, b2, k[2], t);         \
    GOST89_STEP2(a2, a1, b2, b1, k[3], t);         \
    GOST89_STEP2(a1, a2, b1, b2, k[4], t);         \
    GOST89_STEP2(a2, a1, b2, b1, k[5], t);         \
    GOST89_STEP2(a1, a2, b1, b2, k[6], t);         \
    GOST89_STEP2(a2, a1, b2, b1, k[7], t)

#define GOST89_DOWN2(a1, a2, b1, b2, k, t)         \
    GOST89_STEP2(a1, a2, b1, b2, k[7], t);         \
    GOST89_STEP2(a2, a1, b2, b1, k[6], t);         \
    GOST89_STEP2(a1, a2, b1, b2, k[5], t);         \
    GOST89_STEP2(a2, a1, b2, b1, k[4], t);         \
    GOST89_STEP2(a1, a2, b1, b2, k[3], t);         \
    GOST89_STEP2(a2, a1, b2, b1, k[2], t);         \
    GOST89_STEP2(a1, a2, b1, b2, k[1], t);         \
    GOST89_STEP2(a2, a1, b2, b1, k[0], t)

// Both passes of a checked block over one unmasked copy of the key words.
// forward: encrypt then decrypt back; otherwise the mirror image.
inline u32 CheckedPass(const u8* in, u8* out, const u32* keyShare, const u32* keyMask, const u32* table, bool forward)
{
    // The unmasked key exists only in this local array, which both passes share and which is wiped
    // before the result is judged.
    u32 k[8];
    for (u32 i = 0; i < 8; ++i) {
        k[i] = keyShare[i] + keyMask[i];
    }
    // Both words are loaded before anything is stored, so in and out may be the same buffer.
    u32 a = LoadLE32(in);
    u32 b = LoadLE32(in + 4);
    u32 n1 = a;
    u32 n2 = b;
    volatile u32 groups = 0;  // round groups run, against skipped rounds
    // Encryption is three ascending groups and one descending, 32 rounds; decryption is one
    // ascending and three descending.
    if (forward) {
        GOST89_UP(n1, n2, k, table); ++groups;
        GOST89_UP(n1, n2, k, table); ++groups;
        GOST89_UP(n1, n2, k, table); ++groups;
        GOST89_DOWN(n1, n2, k, table); ++groups;
    } else {
        GOST89_UP(n1, n2, k, table); ++groups;
        GOST89_DOWN(n1, n2, k, table); ++groups;
        GOST89_DOWN(n1, n2, k, table); ++groups;
        GOST89_DOWN(n1, n2, k, table); ++groups;
    }
    // The last round does not swap: the result is (n2, n1).
    u32 r1 = n2;
    u32 r2 = n1;
    // The disturbance falls between the two passes, so the inverse pass starts from a wrong word
    // and the comparison below has to reject it.
    if (BlockFaultNow()) {
        r1 ^= 1;
    }
    // The result goes back in as ordinary input, with the key order of the opposite direction.
    n1 = r1;
    n2 = r2;
    if (forward) {
        GOST89_UP(n1, n2, k, table); ++groups;
        GOST89_DOWN(n1, n2, k, table); ++groups;
        GOST89_DOWN(n1, n2, k, table); ++groups;
        GOST89_DOWN(n1, n2, k, table); ++groups;
    } else {
        GOST89_UP(n1, n2, k, table); ++groups;
        GOST89_UP(n1, n2, k, table); ++groups;
        GOST89_UP(n1, n2, k, table); ++groups;
        GOST89_DOWN(n1, n2, k, table); ++groups;
    }
    SecureZero(k, sizeof k);
    // The inverse pass also ends unswapped, so the first input word is expected in n2 and the
    // second in n1. The count of 8 catches a skipped group that the comparison alone might not
    // show.
    if (groups != 8 || n2 != a || n1 != b) {
        return 0;
    }
    // Output is written only after the check, so a failed block leaves out as it was.
    StoreLE32(r1, out);
    StoreLE32(r2, out + 4);
    return GK_SUCCESS;
}

}  // namespace

namespace {

// One block over an unmasked copy of the key words, not checked; inlined so
// that each direction keeps its own straight-line rounds.
// forward: K1..K8 three times, then K8..K1; otherwise the mirror image.
__attribute__((always_inline)) inline u32 UncheckedPass(u32* n1, u32* n2, const u32* keyShare, const u32* keyMask,
                                                        const u32* table, bool forward)
{
    u32 k[8];
    for (u32 i = 0; i < 8; ++i) {
        k[i] = keyShare[i] + keyMask[i];
    }
    u32 a = *n1;
    u32 b = *n2;
    volatile u32 groups = 0;  // round groups run, against skipped rounds
    // Both directions begin with an ascending and end with a descending group; only the two in the
    // middle differ.
    GOST89_UP(a, b, k, table); ++groups;
    if (forward) {
        GOST89_UP(a, b, k, table); ++groups;
        GOST89_UP(a, b, k, table); ++groups;
    } else {
        GOST89_DOWN(a, b, k, table); ++groups;
        GOST89_DOWN(a, b, k, table); ++groups;
    }
    GOST89_DOWN(a, b, k, table); ++groups;
    SecureZero(k, sizeof k);
    // On a wrong count the caller's words are left unchanged.
    if (groups != 4) {
        return 0;
    }
    *n1 = b;
    *n2 = a;
    return GK_SUCCESS;
}

}  // namespace

// Works in place on the two words and runs no inverse pass; the status covers only the number of
// round groups.
u32 Gost89EncryptBlock(u32* n1, u32* n2, const u32* keyShare, const u32* keyMask, const u32* table)
{
    return UncheckedPass(n1, n2, keyShare, keyMask, table, true);
}

// The vector form of four param-Z lanes, where the CPU has one.
static bool lanesVector = true;

// Four lanes a round apart, so that their table lookups overlap.
#define GOST89_STEP4(x, y, key, t)    \
    y[0] ^= Round(x[0], key, t);      \
    y[1] ^= Round(x[1], key, t);      \
    y[2] ^= Round(x[2], key, t);      \
    y[3] ^= Round(x[3], key, t)

// a and b are arrays of four halves, one per lane; the lanes are independent but share the same
// key words.
#define GOST89_UP4(a, b, k, t)        \
    GOST89_STEP4(a, b, k[0], t);      \
    GOST89_STEP4(b, a, k[1], t);      \
    GOST89_STEP4(a, b, k[2], t);      \
    GOST89_STEP4(b, a, k[3], t);      \
    GOST89_STEP4(a, b, k[4], t);      \
    GOST89_STEP4(b, a, k[5], t);      \
    GOST89_STEP4(a, b, k[6], t);      \
    GOST89_STEP4(b, a, k[7], t)

#define GOST89_DOWN4(a, b, k, t)      \
    GOST89_STEP4(a, b, k[7], t);      \
    GOST89_STEP4(b, a, k[6], t);      \
    GOST89_STEP4(a, b, k[5], t);      \
    GOST89_STEP4(b, a, k[4], t);      \
    GOST89_STEP4(a, b, k[3], t);      \
    GOST89_STEP4(b, a, k[2], t);      \
    GOST89_STEP4(a, b, k[1], t);      \
    GOST89_STEP4(b, a, k[0], t)

u32 Gost89EncryptBlocks4(u32* n1, u32* n2, const u32* keyShare, const u32* keyMask, const u32* table)
{
    u32 k[8];
    for (u32 i = 0; i < 8; ++i) {
        k[i] = keyShare[i] + keyMask[i];
    }
    // The vector code is only for the built-in S-box, recognised by the table's address. A
    // caller's own expansion takes the table path even if its contents are equal.
    if (table == kSboxParamZExpanded && lanesVector && Gost89LanesSupported()) {
        u32 a[4] = {n1[0], n1[1], n1[2], n1[3]};
        u32 b[4] = {n2[0], n2[1], n2[2], n2[3]};
        const u32 groups = Gost89LanesEncryptParamZ(a, b, k);
        SecureZero(k, sizeof k);
        if (groups != 4) {
            return 0;
        }
        for (int i = 0; i < 4; ++i) {
            // The vector form hands back its halves in final order, unlike the table path below,
            // which has to exchange a and b.
            n1[i] = a[i];
            n2[i] = b[i];
        }
        return GK_SUCCESS;
    }
    u32 a[4] = {n1[0], n1[1], n1[2], n1[3]};
    u32 b[4] = {n2[0], n2[1], n2[2], n2[3]};
    volatile u32 groups = 0;  // round groups run, against skipped rounds
    GOST89_UP4(a, b, k, table); ++groups;
    GOST89_UP4(a, b, k, table); ++groups;
    GOST89_UP4(a, b, k, table); ++groups;
    GOST89_DOWN4(a, b, k, table); ++groups;
    // Wiped before the count is tested, so that the failure return leaves no key words in the
    // array either.
    SecureZero(k, sizeof k);
    if (groups != 4) {
        return 0;
    }
    for (int i = 0; i < 4; ++i) {
        // The last round does not swap, so the halves are exchanged while storing.
        n1[i] = b[i];
        n2[i] = a[i];
    }
    return GK_SUCCESS;
}

// Four lanes, each under its own key words (keys[lane][word]).
#define GOST89_STEP4K(x, y, k, j, t)    \
    y[0] ^= Round(x[0], k[0][j], t);    \
    y[1] ^= Round(x[1], k[1][j], t);    \
    y[2] ^= Round(x[2], k[2][j], t);    \
    y[3] ^= Round(x[3], k[3][j], t)

// Same order of rounds as the shared-key form, but the key is indexed by lane first and by word
// second.
#define GOST89_UP4K(a, b, k, t)         \
    GOST89_STEP4K(a, b, k, 0, t);       \
    GOST89_STEP4K(b, a, k, 1, t);       \
    GOST89_STEP4K(a, b, k, 2, t);       \
    GOST89_STEP4K(b, a, k, 3, t);       \
    GOST89_STEP4K(a, b, k, 4, t);       \
    GOST89_STEP4K(b, a, k, 5, t);       \
    GOST89_STEP4K(a, b, k, 6, t);       \
    GOST89_STEP4K(b, a, k, 7, t)

#define GOST89_DOWN4K(a, b, k, t)       \
    GOST89_STEP4K(a, b, k, 7, t);       \
    GOST89_STEP4K(b, a, k, 6, t);       \
    GOST89_STEP4K(a, b, k, 5, t);       \
    GOST89_STEP4K(b, a, k, 4, t);       \
    GOST89_STEP4K(a, b, k, 3, t);       \
    GOST89_STEP4K(b, a, k, 2, t);       \
    GOST89_STEP4K(a, b, k, 1, t);       \
    GOST89_STEP4K(b, a, k, 0, t)

namespace {

// Overwrites the frames below the caller down to depth bytes (where the
// rounds spilled registers that hold key words) with one frame of that size.
template <size_t depth>
__attribute__((noinline)) void WipeStackBelow()
{
    // An array of the full depth makes this frame cover the stack that the calls just finished had
    // used. Inlined, it would lie in the caller's frame and miss that area, hence noinline.
    u8 area[depth];
    SecureZero(area, sizeof area);
}

// Kept out of line so that its frame and those of the rounds lie below the caller, where
// WipeStackBelow reaches them.
__attribute__((noinline)) u32 EncryptMagmaBlocks4(u8* blocks, const u32* keyShare, const u32* keyMask, const u32* table,
                                                  bool lanes)
{
    if (lanes) {
        return Gost89LanesEncryptMagma4(blocks, keyShare, keyMask) == 4 ? GK_SUCCESS : 0;
    }
    u32 n1[4], n2[4];
    for (int b = 0; b < 4; ++b) {
        // Magma blocks are big-endian with the high half first: bytes 00 to 07 give n2 =
        // 0x00010203 and n1 = 0x04050607.
        n2[b] = LoadBE32(blocks + 8 * b);
        n1[b] = LoadBE32(blocks + 8 * b + 4);
    }
    const u32 status = Gost89EncryptBlocks4(n1, n2, keyShare, keyMask, table);
    // On failure the table path leaves the blocks unchanged.
    if (status == GK_SUCCESS) {
        for (int b = 0; b < 4; ++b) {
            StoreBE32(n2[b], blocks + 8 * b);
            StoreBE32(n1[b], blocks + 8 * b + 4);
        }
    }
    SecureZero(n1, sizeof n1);
    SecureZero(n2, sizeof n2);
    return status;
}

}  // namespace

// The compiler keeps the key words where it likes while the rounds run:
// the frames the rounds used are wiped once they return.
u32 Gost89EncryptMagmaBlocks4(u8* blocks, const u32* keyShare, const u32* keyMask, const u32* table)
{
    // Decided here and passed down, so that the depth wiped afterwards belongs to the form that
    // really ran.
    const bool lanes = table == kSboxParamZExpanded && lanesVector && Gost89LanesSupported();
    const u32 status = EncryptMagmaBlocks4(blocks, keyShare, keyMask, table, lanes);
    // The depths the forms reach, with room: the lanes about 500 bytes (the
    // AVX-512 form's spilled keys would be 512), the tables over 1 KiB
    // (instrumented builds more; only CPUs without AVX2 take them).
    if (lanes) {
        WipeStackBelow<1024>();
    } else {
        WipeStackBelow<4096>();
    }
    return status;
}

namespace gostkern_internal {

// Switches the vector form for the whole process and returns whether it will really be used:
// switching on has no effect on a CPU without support.
bool SetGost89LanesVector(bool on)
{
    lanesVector = on;
    return on && Gost89LanesSupported();
}

}  // namespace gostkern_internal

// The keys must already be unmasked, keys[lane][word]. No array copy of them is made here, so
// wiping them is up to the caller. n1 and n2 change only on success.
u32 Gost89EncryptBlocks4Keys(u32* n1, u32* n2, const u32 keys[4][8], const u32* table)
{
    u32 a[4] = {n1[0], n1[1], n1[2], n1[3]};
    u32 b[4] = {n2[0], n2[1], n2[2], n2[3]};
    volatile u32 groups = 0;  // round groups run, against skipped rounds
    GOST89_UP4K(a, b, keys, table); ++groups;
    GOST89_UP4K(a, b, keys, table); ++groups;
    GOST89_UP4K(a, b, keys, table); ++groups;
    GOST89_DOWN4K(a, b, keys, table); ++groups;
    if (groups != 4) {
        return 0;
    }
    for (int i = 0; i < 4; ++i) {
        n1[i] = b[i];
        n2[i] = a[i];
    }
    return GK_SUCCESS;
}

u32 Gost89DecryptBlock(u32* n1, u32* n2, const u32* keyShare, const u32* keyMask, const u32* table)
{
    return UncheckedPass(n1, n2, keyShare, keyMask, table, false);
}

// Costs two full passes, 64 rounds, per block, in exchange for detecting a computation that its
// inverse does not undo.
u32 Gost89EncryptBlockChecked(const u8* in, u8* out, const u32* keyShare, const u32* keyMask, const u32* table)
{
    return CheckedPass(in, out, keyShare, keyMask, table, true);
}

u32 Gost89DecryptBlockChecked(const u8* in, u8* out, const u32* keyShare, const u32* keyMask, const u32* table)
{
    return CheckedPass(in, out, keyShare, keyMask, table, false);
}

u32 Gost89CryptPairChecked(u32* a1, u32* a2, u32* b1, u32* b2, const u32* keyShare, const u32* keyMask,
                           const u32* table, bool encrypt)
{
    u32 k[8];
    for (u32 i = 0; i < 8; ++i) {
        k[i] = keyShare[i] + keyMask[i];
    }
    // The inputs are kept for the comparison at the end.
    const u32 inA1 = *a1, inA2 = *a2, inB1 = *b1, inB2 = *b2;
    u32 x1 = inA1, x2 = inA2, y1 = inB1, y2 = inB2;
    volatile u32 groups = 0;  // round groups run, against skipped rounds
    if (encrypt) {
        GOST89_UP2(x1, x2, y1, y2, k, table); ++groups;
        GOST89_UP2(x1, x2, y1, y2, k, table); ++groups;
        GOST89_UP2(x1, x2, y1, y2, k, table); ++groups;
        GOST89_DOWN2(x1, x2, y1, y2, k, table); ++groups;
    } else {
        GOST89_UP2(x1, x2, y1, y2, k, table); ++groups;
        GOST89_DOWN2(x1, x2, y1, y2, k, table); ++groups;
        GOST89_DOWN2(x1, x2, y1, y2, k, table); ++groups;
        GOST89_DOWN2(x1, x2, y1, y2, k, table); ++groups;
    }
    // The last round does not swap.
    const u32 rA1 = x2, rA2 = x1;
    u32 rB1 = y2;
    const u32 rB2 = y1;
    // Called once per pair, so a pair uses up one step of the countdown, and the disturbed block
    // is the second.
    if (BlockFaultNow()) {
        rB1 ^= 1;
    }
    x1 = rA1; x2 = rA2; y1 = rB1; y2 = rB2;
    if (encrypt) {
        GOST89_UP2(x1, x2, y1, y2, k, table); ++groups;
        GOST89_DOWN2(x1, x2, y1, y2, k, table); ++groups;
        GOST89_DOWN2(x1, x2, y1, y2, k, table); ++groups;
        GOST89_DOWN2(x1, x2, y1, y2, k, table); ++groups;
    } else {
        GOST89_UP2(x1, x2, y1, y2, k, table); ++groups;
        GOST89_UP2(x1, x2, y1, y2, k, table); ++groups;
        GOST89_UP2(x1, x2, y1, y2, k, table); ++groups;
        GOST89_DOWN2(x1, x2, y1, y2, k, table); ++groups;
    }
    SecureZero(k, sizeof k);
    // The halves are compared crosswise because the inverse pass ends unswapped. A mismatch in
    // either block rejects both, and the caller's words stay as they were.
    if (groups != 8 || x2 != inA1 || x1 != inA2 || y2 != inB1 || y1 != inB2) {
        return 0;
    }
    *a1 = rA1;
    *a2 = rA2;
    *b1 = rB1;
    *b2 = rB2;
    return GK_SUCCESS;
}

namespace {

// Bytes 0-7 are the first block and 8-15 the second, little-endian. All 16 are loaded before the
// first store, so the counter mode can encipher its counters in place.
u32 PairBytes(const u8* in, u8* out, const u32* keyShare, const u32* keyMask, const u32* table, bool encrypt)
{
    u32 a1 = LoadLE32(in), a2 = LoadLE32(in + 4), b1 = LoadLE32(in + 8), b2 = LoadLE32(in + 12);
    if (Gost89CryptPairChecked(&a1, &a2, &b1, &b2, keyShare, keyMask, table, encrypt) != GK_SUCCESS) {
        return 0;
    }
    StoreLE32(a1, out);
    StoreLE32(a2, out + 4);
    StoreLE32(b1, out + 8);
    StoreLE32(b2, out + 12);
    return GK_SUCCESS;
}

}  // namespace

u32 Gost89EncryptPairChecked(const u8* in, u8* out, const u32* keyShare, const u32* keyMask, const u32* table)
{
    return PairBytes(in, out, keyShare, keyMask, table, true);
}

u32 Gost89DecryptPairChecked(const u8* in, u8* out, const u32* keyShare, const u32* keyMask, const u32* table)
{
    return PairBytes(in, out, keyShare, keyMask, table, false);
}
