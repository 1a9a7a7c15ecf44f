// Runs whole messages through the GOST R 34.13-2015 mode exports.
#ifndef TALVEX_GOSTR3412_TEST_SUPPORT_H
#define TALVEX_GOSTR3412_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>

#include "CryptoLibrary/GostR3412/GostR3412Context.h"
#include "SymmetricTestSupport.h"

namespace enginetest {

// Takes a test message through init, updates and final of one GOST R 34.13-2015 mode and returns
// the resulting bytes. A parameter struct selects the mode, one function maps it to the init call,
// and the runner makes the matching update and final calls. An owner struct frees the context on
// each return path. Bad statuses are non-fatal gtest expectations, so only a null context ends a
// run early.
enum class R3412Mode { Ecb, Ctr, Cfb, Mac, CtrAcpkm, OmacAcpkm };

struct R3412Params {
    R3412Mode mode;
    u64 n;                 // 8 or 16
    Bytes iv;
    u64 sectionSize = 0;   // ACPKM modes
    u64 keyChangeSize = 0; // OMAC_ACPKM
};

struct R3412Context {
    _gostR3412Context* context = nullptr;
    ~R3412Context() { FreeGostR3412Context(context); }
};

inline _gostR3412Context* initR3412(const R3412Params& p, _cryptoLibraryInstance* instance, _secretKey* key,
                                    u32* error)
{
    switch (p.mode) {
    case R3412Mode::Ecb: return GostR3412_InitECB(instance, key, p.n, error);
    // The IV goes in as a bare pointer without a length, so p.iv must hold as many bytes as the
    // mode reads.
    case R3412Mode::Ctr: return GostR3412_InitCTR(instance, key, p.n, p.iv.data(), error);
    case R3412Mode::Cfb: return GostR3412_InitCFB(instance, key, p.n, p.iv.data(), error);
    case R3412Mode::Mac: return GostR3412_InitMAC(instance, key, p.n, error);
    case R3412Mode::CtrAcpkm: return GostR3412_InitCTR_ACPKM(instance, key, p.n, p.iv.data(), error, p.sectionSize);
    case R3412Mode::OmacAcpkm:
        return GostR3412_InitOMAC_ACPKM(instance, key, p.n, error, p.sectionSize, p.keyChangeSize);
    }
    return nullptr;
}

// The whole message in the given chunk sizes (empty: one piece); the cipher
// output, or the MAC for the MAC modes.
inline Bytes runR3412(const R3412Params& p, bool encrypt, _cryptoLibraryInstance* instance, _secretKey* key,
                      const Bytes& in, const std::vector<size_t>& chunks = {})
{
    u32 error = 0;
    R3412Context c;
    c.context = initR3412(p, instance, key, &error);
    EXPECT_NE(c.context, nullptr) << "init " << error;
    if (c.context == nullptr) {
        return {};
    }
    Bytes out(in.size() + 16);
    // Zeroed once and handed to the cipher calls along with the start of out, so it carries the
    // output total from one call to the next.
    u64 outLength = 0;
    size_t off = 0, piece = 0;
    while (off < in.size()) {
        // Sizes repeat in a cycle and the last piece is cut to what is left: 20 bytes with chunks
        // {5, 3} go in as 5, 3, 5, 3, 4. At least one size must be nonzero, or off never advances.
        size_t len = chunks.empty() ? in.size() : std::min(chunks[piece++ % chunks.size()], in.size() - off);
        u32 st = 0;
        switch (p.mode) {
        case R3412Mode::Ecb:
            st = encrypt ? GostR3412_UpdateEncryptECB(c.context, &in[off], len, out.data(), &outLength)
                         : GostR3412_UpdateDecryptECB(c.context, &in[off], len, out.data(), &outLength);
            break;
        // Both directions use this one call, so encrypt has no effect.
        case R3412Mode::Ctr: st = GostR3412_UpdateCTR(c.context, &in[off], len, out.data(), &outLength); break;
        case R3412Mode::Cfb:
            st = encrypt ? GostR3412_UpdateEncryptCFB(c.context, &in[off], len, out.data(), &outLength)
                         : GostR3412_UpdateDecryptCFB(c.context, &in[off], len, out.data(), &outLength);
            break;
        case R3412Mode::Mac: st = GostR3412_UpdateMAC(c.context, &in[off], len); break;
        case R3412Mode::CtrAcpkm:
            st = GostR3412_UpdateCTR_ACPKM(c.context, &in[off], len, out.data(), &outLength);
            break;
        case R3412Mode::OmacAcpkm: st = GostR3412_UpdateOMAC_ACPKM(c.context, &in[off], len); break;
        }
        EXPECT_EQ(st, GK_SUCCESS);
        off += len;
    }
    u32 st = 0;
    Bytes mac(p.n);
    switch (p.mode) {
    // No output buffer is passed here, so the updates must already have produced the whole message
    // for the length check below to hold.
    case R3412Mode::Ecb: st = GostR3412_FinalECB(c.context); break;
    case R3412Mode::Ctr: st = GostR3412_FinalCTR(c.context, out.data(), &outLength); break;
    case R3412Mode::Cfb:
        st = encrypt ? GostR3412_FinalEncryptCFB(c.context, out.data(), &outLength)
                     : GostR3412_FinalDecryptCFB(c.context, out.data(), &outLength);
        break;
    case R3412Mode::Mac: st = GostR3412_FinalMAC(c.context, mac.data()); break;
    case R3412Mode::CtrAcpkm: st = GostR3412_FinalCTR_ACPKM(c.context, out.data(), &outLength); break;
    case R3412Mode::OmacAcpkm: st = GostR3412_FinalOMAC_ACPKM(c.context, mac.data()); break;
    }
    EXPECT_EQ(st, GK_SUCCESS);
    if (p.mode == R3412Mode::Mac || p.mode == R3412Mode::OmacAcpkm) {
        return mac;
    }
    EXPECT_EQ(outLength, in.size());
    out.resize(outLength);
    return out;
}

}  // namespace enginetest

#endif
