// Runs whole messages through the GOST 28147-89 mode exports.
#ifndef TALVEX_GOST89_TEST_SUPPORT_H
#define TALVEX_GOST89_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>

#include "CryptoLibrary/Gost28147_89/Gost28147_89.h"
#include "SymmetricTestSupport.h"

namespace enginetest {

enum class Gost89Mode { Ecb, Cfb, Ctr };

// Owns the context, so each return path of a run frees it.
struct Gost89Context {
    _gost89Context* context = nullptr;
    ~Gost89Context() { FreeGost89Context(context); }
};

// ECB leaves iv unread. The other modes get its bytes without a length, so the caller must supply
// as many as the mode reads.
inline _gost89Context* initGost89(Gost89Mode mode, _cryptoLibraryInstance* instance, _secretKey* key,
                                  const Bytes& iv, const u8* sbox, u32* error)
{
    switch (mode) {
    case Gost89Mode::Ecb: return Gost89_InitECB(instance, key, sbox, error);
    case Gost89Mode::Cfb: return Gost89_InitCFB(instance, key, iv.data(), sbox, error);
    case Gost89Mode::Ctr: return Gost89_InitCTR(instance, key, iv.data(), sbox, error);
    }
    return nullptr;
}

// The whole message through a fresh context in the given chunks (empty: one piece).
inline Bytes runGost89(Gost89Mode mode, bool encrypt, _cryptoLibraryInstance* instance, _secretKey* key,
                       const Bytes& iv, const u8* sbox, const Bytes& in, const std::vector<size_t>& chunks = {})
{
    u32 error = 0;
    Gost89Context c;
    c.context = initGost89(mode, instance, key, iv, sbox, &error);
    EXPECT_NE(c.context, nullptr);
    if (c.context == nullptr) {
        return {};
    }
    // The calls that write get the start of out and the same outLength each time, so the position
    // is carried by that running count, not by the pointer.
    Bytes out(in.size() + 8);
    u64 outLength = 0;
    size_t off = 0, piece = 0;
    while (off < in.size()) {
        // The sizes repeat in turn until the input ends: chunks 3 and 5 over 10 bytes give 3, 5,
        // 2. At least one size must be above 0, or the loop never ends.
        size_t n = chunks.empty() ? in.size() : std::min(chunks[piece++ % chunks.size()], in.size() - off);
        u32 st = 0;
        switch (mode) {
        case Gost89Mode::Ecb:
            st = encrypt ? Gost89_EncryptUpdateECB(c.context, &in[off], n, out.data(), &outLength)
                         : Gost89_DecryptUpdateECB(c.context, &in[off], n, out.data(), &outLength);
            break;
        case Gost89Mode::Cfb:
            st = encrypt ? Gost89_EncryptUpdateCFB(c.context, &in[off], n, out.data(), &outLength)
                         : Gost89_DecryptUpdateCFB(c.context, &in[off], n, out.data(), &outLength);
            break;
        // Counter mode has one update for both directions, so encrypt plays no part here.
        case Gost89Mode::Ctr: st = Gost89_UpdateCTR(c.context, &in[off], n, out.data(), &outLength); break;
        }
        EXPECT_EQ(st, GK_SUCCESS);
        off += n;
    }
    u32 st = GK_SUCCESS;
    // Runs for an empty message too, which skips the loop. ECB's final call takes no output
    // buffer, so its updates must already have produced the whole text.
    switch (mode) {
    case Gost89Mode::Ecb: st = Gost89_FinalECB(c.context); break;
    case Gost89Mode::Cfb:
        st = encrypt ? Gost89_EncryptFinalCFB(c.context, out.data(), &outLength)
                     : Gost89_DecryptFinalCFB(c.context, out.data(), &outLength);
        break;
    case Gost89Mode::Ctr: st = Gost89_FinalCTR(c.context, out.data(), &outLength); break;
    }
    EXPECT_EQ(st, GK_SUCCESS);
    EXPECT_EQ(outLength, in.size());
    out.resize(outLength);
    return out;
}

}  // namespace enginetest

#endif
