// Every streaming mode gives the same output for a message given whole or in
// pieces, across block, key-meshing (1024 bytes) and section boundaries.
#include <gtest/gtest.h>

#include "CryptoLibrary/Gost28147_89/Gost89Sboxes.h"
#include "Gost89TestSupport.h"
#include "GostR3412TestSupport.h"

using namespace enginetest;

namespace {

// One row of the table drives either engine: with gost89 set the test reads mode89, otherwise
// params, and the field of the other engine holds a filler value. length counts message bytes.
struct Case {
    const char* name;
    bool gost89;
    Gost89Mode mode89;
    R3412Params params;
    bool encrypt;
    size_t length;
};

std::vector<Case> cases()
{
    std::mt19937_64 rng(3413);
    Bytes iv8 = randomBytes(rng, 8), iv16 = randomBytes(rng, 16), iv32 = randomBytes(rng, 32);
    // The counter-mode rows take an IV of half a block: 4 bytes for blocks of 8, 8 bytes for
    // blocks of 16. The CFB rows take two blocks, 16 and 32 bytes.
    Bytes iv4(iv8.begin(), iv8.begin() + 4);
    Bytes ivHalf(iv8.begin(), iv8.begin() + 8);
    R3412Params none{R3412Mode::Ecb, 8, {}};
    // The ECB rows need whole blocks: 2096 = 262 * 8 and 1040 = 65 * 16. The other gost89 rows end
    // inside a block, 2100 = 262 * 8 + 4, and pass the 1024-byte boundary twice.
    return {
        {"gost89 ecb", true, Gost89Mode::Ecb, none, true, 2096},
        {"gost89 cfb encrypt", true, Gost89Mode::Cfb, none, true, 2100},
        {"gost89 cfb decrypt", true, Gost89Mode::Cfb, none, false, 2100},
        {"gost89 ctr", true, Gost89Mode::Ctr, none, true, 2100},
        {"magma ecb", false, {}, {R3412Mode::Ecb, 8, {}}, false, 1040},
        {"kuznyechik ecb", false, {}, {R3412Mode::Ecb, 16, {}}, true, 1040},
        {"magma ctr", false, {}, {R3412Mode::Ctr, 8, iv4}, true, 1000},
        {"kuznyechik ctr", false, {}, {R3412Mode::Ctr, 16, ivHalf}, true, 1000},
        {"magma cfb encrypt", false, {}, {R3412Mode::Cfb, 8, iv16}, true, 1000},
        {"magma cfb decrypt", false, {}, {R3412Mode::Cfb, 8, iv16}, false, 1000},
        {"kuznyechik cfb decrypt", false, {}, {R3412Mode::Cfb, 16, iv32}, false, 1000},
        {"magma mac", false, {}, {R3412Mode::Mac, 8, {}}, true, 1000},
        {"kuznyechik mac", false, {}, {R3412Mode::Mac, 16, {}}, true, 1001},
        {"magma ctr-acpkm, 3-block sections", false, {}, {R3412Mode::CtrAcpkm, 8, iv4, 3}, true, 1000},
        {"kuznyechik ctr-acpkm, default sections", false, {}, {R3412Mode::CtrAcpkm, 16, ivHalf, 0}, true, 9000},
        {"magma omac-acpkm, N 2, T* 10", false, {}, {R3412Mode::OmacAcpkm, 8, {}, 2, 10}, true, 1000},
        {"kuznyechik omac-acpkm, N 3, T* 3", false, {}, {R3412Mode::OmacAcpkm, 16, {}, 3, 3}, true, 1000},
    };
}

const std::vector<std::vector<size_t>> splits = {
    {1}, {3, 5, 1024, 7}, {7}, {8}, {15, 1, 16}, {17}, {1023, 2}, {9, 1015, 1, 1},
};

}  // namespace

TEST(Streaming, ChunkingInvariance)
{
    ReadyInstance ready;
    std::mt19937_64 rng(1);
    Bytes keyBytes = randomBytes(rng, 32);
    KeyHolder key89(ready.get(), KEY_TYPE_GOST28147_89, keyBytes);
    KeyHolder key(ready.get(), KEY_TYPE_GOSTR3412_2015, keyBytes);
    for (const Case& c : cases()) {
        Bytes msg = randomBytes(rng, c.length);
        // The gost89 IV is fixed here, while the other rows bring theirs in params, so two runs of
        // one row differ in nothing but the split.
        auto run = [&](const std::vector<size_t>& split) {
            return c.gost89 ? runGost89(c.mode89, c.encrypt, ready.get(), key89.get(), Bytes(8, 0x5a), kSboxCryptoProA,
                                        msg, split)
                            : runR3412(c.params, c.encrypt, ready.get(), key.get(), msg, split);
        };
        // The empty split is the reference run. It must not be empty, or two runs that both gave
        // nothing would compare as equal.
        Bytes whole = run({});
        ASSERT_FALSE(whole.empty()) << c.name;
        for (const auto& split : splits) {
            // ECB cannot start with a broken block, so for 8-byte blocks {8} is the one split that
            // stays.
            if (c.gost89 && c.mode89 == Gost89Mode::Ecb && split[0] % 8 != 0) continue;
            if (!c.gost89 && c.params.mode == R3412Mode::Ecb && split[0] % c.params.n != 0) continue;
            EXPECT_EQ(run(split), whole) << c.name << ", first piece " << split[0];
        }
    }
}
