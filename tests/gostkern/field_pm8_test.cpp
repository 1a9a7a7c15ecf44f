// Products and squares modulo p = 2^512 - c (plain domain, two-chain
// kernels) against GMP, for the 512-bit curve's c = 569 and other c below
// 2^32: corner values, random values below p and below 2^512, pairs whose
// product is congruent to a small residue (the final subtraction's edges),
// and results written over the inputs.
#include <gtest/gtest.h>

#include <gmp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CryptoLibrary/Math/FieldArith.h"
#include "CryptoLibrary/Math/FieldPm8.h"
#include "GmpReference.h"

#if defined(__x86_64__)

namespace {

using gmpref::Z;

// Recomputes 512-bit products and squares with GMP big integers and demands the exact, fully
// reduced value from the kernels. The fixture seeds a GMP generator, Moduli draws from it while
// building the list of c and p, and the tests pass operands to ProductMatches and SquareMatches,
// which convert to eight limbs, call the kernel and compare. FinalCase models the last folding
// step in GMP, so a test can prove that its inputs reach the edges. Within a test the draws share
// one generator, so adding or moving a draw changes the inputs after it.
const unsigned long kSeed = 20261216;

Z Pow2(unsigned bits)
{
    Z r;
    mpz_setbit(r.v, bits);
    return r;
}

// GMP's _ui calls take an unsigned operand, so the sign of d selects addition or subtraction.
// Plus(p, -2) therefore ends in mpz_sub_ui with 2.
Z Plus(const Z& a, long d)
{
    Z r;
    if (d >= 0) {
        mpz_add_ui(r.v, a.v, static_cast<unsigned long>(d));
    } else {
        mpz_sub_ui(r.v, a.v, static_cast<unsigned long>(-d));
    }
    return r;
}

Z Small(unsigned long v)
{
    Z r;
    mpz_set_ui(r.v, v);
    return r;
}

struct Modulus {
    u64 c;
    Z p;
};

// The state parameter decays to a pointer, so the draw here advances the caller's generator. Each
// test reseeds and calls this first, which gives the same random c in all of them.
std::vector<Modulus> Moduli(gmp_randstate_t state)
{
    std::vector<u64> constants = {569, 1, 3, 0x80000001ul, 0xfffffffful};
    u64 random = 0;
    // Starting at 0 forces a first draw, and 0 and 1 are drawn again: c = 0 would make p equal to
    // 2^512, and 1 is already in the list. 32 bits keep c below 2^32.
    while (random < 2) {
        random = gmp_urandomb_ui(state, 32);
    }
    constants.push_back(random);
    std::vector<Modulus> moduli;
    for (u64 c : constants) {
        moduli.push_back({c, Plus(Pow2(512), -static_cast<long>(c))});
    }
    return moduli;
}

// Values that stress the carries and the final subtraction; all below 2^512.
std::vector<Z> CornerValues(const Modulus& m)
{
    const Z top = Pow2(512);
    const long c = static_cast<long>(m.c);
    std::vector<Z> values = {Small(0),           Small(1),        Small(2),          Small(m.c - 1),
                             Small(m.c),         Small(m.c + 1),  Plus(m.p, -2),     Plus(m.p, -1),
                             m.p,                Plus(m.p, 1),    Plus(m.p, c - 1),  Plus(top, -1),
                             Plus(top, -2),      Plus(m.p, -c),   Pow2(511),         Plus(Pow2(511), -1),
                             Pow2(256),          Plus(Pow2(256), -1), Pow2(64),      Plus(Pow2(64), -1),
                             Pow2(448)};
    // all limbs 2^64 - 1 but one, which is zero
    for (unsigned zero = 0; zero < 8; zero += 3) {
        Z v = Plus(top, -1);
        for (unsigned bit = 64 * zero; bit < 64 * zero + 64; ++bit) {
            mpz_clrbit(v.v, bit);
        }
        values.push_back(v);
    }
    // p - s: squares congruent to s^2 from operands near 2^512
    for (long s : {3L, 23L, 24L, 65535L, 65536L}) {
        values.push_back(Plus(m.p, -s));
    }
    std::vector<Z> below;
    for (const Z& v : values) {
        if (mpz_cmp(v.v, top.v) < 0) {
            below.push_back(v);  // p + 1 is 2^512 for c = 1
        }
    }
    return below;
}

std::string Where(const Modulus& m, const Z& a, const Z& b)
{
    return "seed " + std::to_string(kSeed) + " c=" + std::to_string(m.c) + " a=0x" + a.hex() + " b=0x" + b.hex();
}

::testing::AssertionResult ProductMatches(const Modulus& m, const Z& a, const Z& b)
{
    // Operands may be p or larger, as long as they fit in eight limbs.
    u64 la[8], lb[8], out[8];
    gmpref::ToLimbs<8>(a, la);
    gmpref::ToLimbs<8>(b, lb);
    Z want;
    mpz_mul(want.v, a.v, b.v);
    mpz_mod(want.v, want.v, m.p.v);
    field::PmMulAdx8(out, la, lb, m.c);
    // Comparing integers rather than residues means that an output of p where 0 is due counts as a
    // failure.
    if (gmpref::FromLimbs<8>(out) != want) {
        return ::testing::AssertionFailure() << "product " << Where(m, a, b) << ": got 0x" << gmpref::FromLimbs<8>(out).hex()
                                             << " want 0x" << want.hex();
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SquareMatches(const Modulus& m, const Z& a)
{
    u64 la[8], out[8], viaProduct[8];
    gmpref::ToLimbs<8>(a, la);
    Z want;
    mpz_mul(want.v, a.v, a.v);
    mpz_mod(want.v, want.v, m.p.v);
    field::PmSqrAdx8(out, la, m.c);
    if (gmpref::FromLimbs<8>(out) != want) {
        return ::testing::AssertionFailure() << "square " << Where(m, a, a) << ": got 0x" << gmpref::FromLimbs<8>(out).hex()
                                             << " want 0x" << want.hex();
    }
    // The square already agrees with GMP here, so this limb comparison also checks the product
    // kernel with both inputs at the same address.
    field::PmMulAdx8(viaProduct, la, la, m.c);
    for (int i = 0; i < 8; ++i) {
        if (viaProduct[i] != out[i]) {
            return ::testing::AssertionFailure() << "square differs from product " << Where(m, a, a);
        }
    }
    return ::testing::AssertionSuccess();
}

// Where the kernels' last step lands for a x b: V = T mod 2^512 + (T >> 512) c
// with T = low + c high of the 1024-bit product. 0: V < p, 1: p <= V < 2^512,
// 2: V >= 2^512.
int FinalCase(const Modulus& m, const Z& a, const Z& b)
{
    Z x, low, high, t, v;
    mpz_mul(x.v, a.v, b.v);
    mpz_fdiv_r_2exp(low.v, x.v, 512);
    mpz_fdiv_q_2exp(high.v, x.v, 512);
    // 2^512 is congruent to c modulo p, so the high half can be folded down as c times itself. T
    // stays below 2^512 (c + 1), hence T >> 512 is at most c.
    mpz_mul_ui(t.v, high.v, m.c);
    mpz_add(t.v, t.v, low.v);
    // high is reused for T >> 512, which is possible only because the product's high half has
    // already gone into t.
    mpz_fdiv_q_2exp(high.v, t.v, 512);
    mpz_fdiv_r_2exp(v.v, t.v, 512);
    mpz_addmul_ui(v.v, high.v, m.c);
    if (mpz_cmp(v.v, m.p.v) < 0) {
        return 0;
    }
    // V never exceeds p + c^2 - 1. For c = 1 that is p itself, so outcome 2 cannot occur there.
    return mpz_cmp(v.v, Pow2(512).v) < 0 ? 1 : 2;
}

class FieldPm8Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip must come before the generator is set up. GoogleTest still runs TearDown after
        // a skipped SetUp, and seeded then keeps it from clearing a state that was never
        // initialised.
        if (!field::useAdx) {
            GTEST_SKIP() << "the processor lacks BMI2/ADX";
        }
        gmp_randinit_default(state);
        gmp_randseed_ui(state, kSeed);
        seeded = true;
    }
    void TearDown() override
    {
        if (seeded) {
            gmp_randclear(state);
        }
    }

    // Uniform in 0 to bound - 1; bound must not be zero.
    Z Below(const Z& bound)
    {
        Z r;
        mpz_urandomm(r.v, state, bound.v);
        return r;
    }

    // Random values below p and below 2^512, some with long runs of ones
    // and zeros.
    std::vector<Z> RandomValues(const Modulus& m, int count)
    {
        std::vector<Z> values;
        for (int i = 0; i < count; ++i) {
            Z v;
            // Out of four values, indices 0 and 2 are below p, index 1 is below 2^512 and index 3
            // has the long runs. mpz_rrandomb also sets bit 511, so those are full-size values.
            if (i % 4 == 3) {
                mpz_rrandomb(v.v, state, 512);
            } else {
                v = Below(i % 2 == 0 ? m.p : Pow2(512));
            }
            values.push_back(v);
        }
        return values;
    }

    gmp_randstate_t state;
    bool seeded = false;
};

TEST_F(FieldPm8Test, CornerValuesAgainstGmp)
{
    for (const Modulus& m : Moduli(state)) {
        const std::vector<Z> corners = CornerValues(m);
        const std::vector<Z> random = RandomValues(m, 16);
        for (const Z& a : corners) {
            ASSERT_TRUE(SquareMatches(m, a));
            for (const Z& b : corners) {
                ASSERT_TRUE(ProductMatches(m, a, b));
            }
            // Both orders are tried because the two operands may play different parts in the
            // kernel; the corner loop gets both orders by visiting all pairs.
            for (const Z& b : random) {
                ASSERT_TRUE(ProductMatches(m, a, b));
                ASSERT_TRUE(ProductMatches(m, b, a));
            }
        }
    }
}

TEST_F(FieldPm8Test, RandomValuesAgainstGmp)
{
    for (const Modulus& m : Moduli(state)) {
        const std::vector<Z> values = RandomValues(m, 400);
        for (size_t i = 0; i < values.size(); ++i) {
            ASSERT_TRUE(SquareMatches(m, values[i]));
            // With 400 values the partner index is a permutation, as 7 and 400 share no factor: 0
            // pairs with 1, and 57 with 0. No value meets itself, since 6i + 1 is odd.
            ASSERT_TRUE(ProductMatches(m, values[i], values[(i * 7 + 1) % values.size()]));
        }
    }
}

// a x b congruent to small residues with a near 2^512: the results land on
// p, just above it, on 2^512 - 1, 2^512 and above before the final
// subtraction. Every c > 1 reaches all three outcomes of that step.
TEST_F(FieldPm8Test, ProductsNearTheModulus)
{
    for (const Modulus& m : Moduli(state)) {
        const u64 c = m.c;
        // V is at most c^2 - 1 above p, so the last residue is the largest possible excess, 323760
        // for c = 569. With c below 2^32 the squares fit in 64 bits.
        std::vector<unsigned long> residues = {0, 1, 2, c - 1, c, c + 1, 2 * c, c * c / 2, c * c - 1};
        bool seen[3] = {false, false, false};
        for (int k = 0; k < 24; ++k) {
            Z a = Plus(Pow2(512), -1 - static_cast<long>(gmp_urandomb_ui(state, 20)));
            if (k % 2 == 1) {
                a = Below(Pow2(512));
                mpz_setbit(a.v, 511);
            }
            Z inverse;
            if (mpz_invert(inverse.v, a.v, m.p.v) == 0) {
                continue;  // p need not be prime
            }
            for (unsigned long r0 : residues) {
                Z b;
                // b = r0 / a modulo p, so a x b is congruent to r0 whatever a is.
                mpz_mul_ui(b.v, inverse.v, r0);
                mpz_mod(b.v, b.v, m.p.v);
                // A second round needs b below c, because p + c is 2^512. Residue 0 gives b = 0
                // and then b = p; a x p is a nonzero multiple of p, so V can only be p, which is
                // outcome 1 even for c = 1.
                for (int lift = 0; lift < 2; ++lift) {
                    seen[FinalCase(m, a, b)] = true;
                    ASSERT_TRUE(ProductMatches(m, a, b));
                    ASSERT_TRUE(ProductMatches(m, b, a));
                    mpz_add(b.v, b.v, m.p.v);  // b + p when still below 2^512
                    if (mpz_cmp(b.v, Pow2(512).v) >= 0) {
                        break;
                    }
                }
            }
        }
        // For s < c the square of p - s gives V = p + s^2, otherwise V = s^2. With c = 569, s = 23
        // gives p + 529, below 2^512; s = 24 gives p + 576, past it; s = 65535 gives a plain s^2
        // below p.
        for (long s : {1L, 2L, 23L, 24L, 25L, 65535L, 65536L, 70000L}) {
            const Z a = Plus(m.p, -s);
            seen[FinalCase(m, a, a)] = true;
            ASSERT_TRUE(SquareMatches(m, a));
        }
        EXPECT_TRUE(seen[0] && seen[1]) << "c=" << c;
        if (c > 1) {
            EXPECT_TRUE(seen[2]) << "c=" << c;
        }
    }
}

TEST_F(FieldPm8Test, ResultOverTheInputs)
{
    for (const Modulus& m : Moduli(state)) {
        std::vector<Z> values = RandomValues(m, 8);
        values.push_back(Plus(Pow2(512), -1));
        values.push_back(m.p);
        for (const Z& a : values) {
            const Z b = Below(Pow2(512));
            // The expected values and the message are made before the kernels run, because the
            // calls below overwrite x or y; the limbs are reloaded from a and b before each call
            // for the same reason.
            const std::string where = Where(m, a, b);
            Z product, square;
            mpz_mul(product.v, a.v, b.v);
            mpz_mod(product.v, product.v, m.p.v);
            mpz_mul(square.v, a.v, a.v);
            mpz_mod(square.v, square.v, m.p.v);
            u64 x[8], y[8];

            gmpref::ToLimbs<8>(a, x);
            gmpref::ToLimbs<8>(b, y);
            field::PmMulAdx8(x, x, y, m.c);
            ASSERT_EQ(gmpref::FromLimbs<8>(x), product) << "r == a " << where;

            gmpref::ToLimbs<8>(a, x);
            gmpref::ToLimbs<8>(b, y);
            field::PmMulAdx8(y, x, y, m.c);
            ASSERT_EQ(gmpref::FromLimbs<8>(y), product) << "r == b " << where;

            gmpref::ToLimbs<8>(a, x);
            field::PmMulAdx8(x, x, x, m.c);
            ASSERT_EQ(gmpref::FromLimbs<8>(x), square) << "r == a == b " << where;

            gmpref::ToLimbs<8>(a, x);
            field::PmSqrAdx8(x, x, m.c);
            ASSERT_EQ(gmpref::FromLimbs<8>(x), square) << "square r == a " << where;
        }
    }
}

}  // namespace

#endif
