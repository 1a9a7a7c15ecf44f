// The pool's arithmetic against GMP over random inputs at the widths of the
// 256-bit (9 words) and 512-bit (17 words) curves; pool life cycle.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CryptoLibrary/Math/BigNums.h"
#include "CryptoLibrary/Math/EllipticCurves.h"
#include "CryptoLibrary/Math/FieldArith.h"
#include "EngineTestSupport.h"
#include "GmpReference.h"

using enginetest::ReadyInstance;
using gmpref::Z;

namespace {

// The fixture adds the width to this base, so the 9-word runs seed GMP with 4251 and the 17-word
// runs with 4259. Failure messages print only the base.
const unsigned kSeed = 4242;

// Each test draws random GMP numbers, writes them into pool slots with Put, calls the pool
// function and compares what Get reads back with GMP's own result. The parameter is the full width
// in words, including one spare word above the value, so results depend on both the seed and the
// order of draws.
class BigIntTest : public ::testing::TestWithParam<uint32_t> {
protected:
    ReadyInstance ready;
    gmp_randstate_t state;
    // Taken from the pool after sizing rather than from the parameter, and used as the length in
    // words of every slot the tests touch.
    uint32_t w = 0;

    void SetUp() override
    {
        gmp_randinit_default(state);
        gmp_randseed_ui(state, kSeed + GetParam());
        // The size passed in leaves out the spare top word: a parameter of 9 asks for 8 words, and
        // the pool then reports a width of 9.
        ASSERT_EQ(SetBigIntPoolSize(pool(), GetParam() - 1), GK_SUCCESS);
        w = pool()->width;
        ASSERT_EQ(w, GetParam());
    }
    // The GMP random state holds memory of its own, which has no destructor to free it.
    void TearDown() override { gmp_randclear(state); }

    _bigIntPool* pool() { return GetBigIntPool(ready.get()); }
    uint32_t* slot(uint32_t i) { return BigIntSlot(pool(), i); }

    // A random number of up to maxBits bits with a random length.
    Z Random(uint32_t maxBits)
    {
        Z r;
        // The range is 1 to maxBits, so maxBits must not be zero. Drawing the length first makes
        // short numbers as likely as long ones. The value itself can still come out as zero, which
        // is why callers that need a modulus test for it.
        uint32_t bits = 1 + static_cast<uint32_t>(gmp_urandomm_ui(state, maxBits));
        mpz_urandomb(r.v, state, bits);
        // One draw in four gets its top bit set, so that it has exactly the chosen number of bits.
        if (gmp_urandomm_ui(state, 4) == 0) {
            mpz_setbit(r.v, bits - 1);  // often the full length
        }
        return r;
    }
    // A random odd modulus of s words whose top word is nonzero.
    Z RandomOddModulus(uint32_t words)
    {
        Z m;
        mpz_urandomb(m.v, state, 32 * words);
        // The forced bit lies between 32 * words - 31 and 32 * words - 1, which is inside the top
        // word. For one word that is bit 1 to bit 31, so together with bit 0 the smallest modulus
        // is 3 and a modulus of 1 cannot occur.
        mpz_setbit(m.v, 32 * words - 1 - static_cast<uint32_t>(gmp_urandomm_ui(state, 31)));
        mpz_setbit(m.v, 0);
        return m;
    }
    void Put(const Z& z, uint32_t s) { gmpref::ToWords(z, slot(s), w); }
    Z Get(uint32_t s) { return gmpref::FromWords(slot(s), w); }
    Z Get(const uint32_t* words) { return gmpref::FromWords(words, w); }
    // Bits below the spare top word: 256 at width 9 and 512 at width 17. Two operands of this size
    // can be added without leaving the array.
    uint32_t valueBits() const { return 32 * (w - 1); }
    void CheckMontgomery();
};

// Streamed into assertions, so the string is built only when one fails.
std::string Inputs(const std::vector<Z>& values)
{
    std::string s = "seed " + std::to_string(kSeed) + " inputs";
    for (const Z& z : values) {
        s += " " + z.hex();
    }
    return s;
}

TEST_P(BigIntTest, AddSubCompareShift)
{
    // 2^(32w), the point where addition wraps: a carry out of the top word is dropped, so the
    // expected sum is taken modulo this number.
    Z wrap;
    mpz_setbit(wrap.v, 32 * w);
    for (int i = 0; i < 500; ++i) {
        Z a = Random(32 * w), b = Random(32 * w);
        Put(a, SLOT_T0);
        Put(b, SLOT_T1);
        // The difference of the two tests turns GMP's sign into exactly -1, 0 or 1, as mpz_cmp
        // itself promises only the sign.
        ASSERT_EQ(BigIntCompare(slot(SLOT_T0), 0, w, slot(SLOT_T1), 0, w), (mpz_cmp(a.v, b.v) > 0) - (mpz_cmp(a.v, b.v) < 0))
            << Inputs({a, b});
        BigIntAdd(pool(), slot(SLOT_T0), slot(SLOT_T1), slot(SLOT_T2));
        Z sum;
        mpz_add(sum.v, a.v, b.v);
        mpz_mod(sum.v, sum.v, wrap.v);
        ASSERT_EQ(Get(SLOT_T2), sum) << Inputs({a, b});
        i32 r = BigIntSub(pool(), slot(SLOT_T0), slot(SLOT_T1));
        // A subtraction that would go below zero reports -1 and must leave the first operand as it
        // was. Otherwise the difference replaces the first operand in its slot.
        if (mpz_cmp(a.v, b.v) < 0) {
            ASSERT_EQ(r, -1) << Inputs({a, b});
            ASSERT_EQ(Get(SLOT_T0), a);
        } else {
            Z d;
            mpz_sub(d.v, a.v, b.v);
            ASSERT_EQ(Get(SLOT_T0), d) << Inputs({a, b});
        }
        // 0 to 69 covers no shift, shifts inside a word, exact word shifts of 32 and 64, and mixed
        // ones such as 69, which is two words and 5 bits.
        uint32_t bits = static_cast<uint32_t>(gmp_urandomm_ui(state, 70));
        // The subtraction above may have overwritten the slot, so a is loaded again.
        Put(a, SLOT_T0);
        BigIntShiftRight(slot(SLOT_T0), 0, w, bits);
        Z shifted;
        mpz_fdiv_q_2exp(shifted.v, a.v, bits);
        ASSERT_EQ(Get(SLOT_T0), shifted) << Inputs({a}) << " >> " << bits;
        // Left shifts that stay inside the width.
        Z small = Random(32 * w - bits);
        Put(small, SLOT_T0);
        BigIntShiftLeft(slot(SLOT_T0), 0, w, bits);
        mpz_mul_2exp(shifted.v, small.v, bits);
        ASSERT_EQ(Get(SLOT_T0), shifted) << Inputs({small}) << " << " << bits;
        // mpz_sizeinbase returns 1 for zero while BigIntBitLength is expected to return 0, hence
        // the separate case.
        ASSERT_EQ(BigIntBitLength(slot(SLOT_T0), 0, w), mpz_sgn(shifted.v) ? mpz_sizeinbase(shifted.v, 2) : 0);
    }
    // Whole words that would leave the array.
    Put(Z("1"), SLOT_T0);
    // Words are stored most significant first, so index 0 is the top word. With a bit there, a
    // shift by 32 has to push a whole word out of the array, and the call reports -1.
    slot(SLOT_T0)[0] = 1;
    EXPECT_EQ(BigIntShiftLeft(slot(SLOT_T0), 0, w, 32), -1);
}

TEST_P(BigIntTest, ModDivideAndLowProduct)
{
    for (int i = 0; i < 500; ++i) {
        Z a = Random(32 * w), m = Random(32 * w);
        // Equal operands are the edge between quotient 0 and 1: the quotient must be 1 and the
        // remainder 0. Random draws would hardly ever hit it.
        if (i % 7 == 0) {
            m = a;  // a = m
        }
        if (mpz_sgn(m.v) == 0) {
            continue;
        }
        Put(a, SLOT_T0);
        Put(m, SLOT_T1);
        // The remainder replaces the dividend and the quotient goes to the last slot. The divisor
        // must survive, because BigIntMod below uses the same slot without loading it again.
        BigIntDivide(pool(), slot(SLOT_T0), slot(SLOT_T1), slot(SLOT_T2));
        Z q, r;
        mpz_fdiv_qr(q.v, r.v, a.v, m.v);
        ASSERT_EQ(Get(SLOT_T0), r) << Inputs({a, m});
        ASSERT_EQ(Get(SLOT_T2), q) << Inputs({a, m});
        Put(a, SLOT_T0);
        BigIntMod(pool(), slot(SLOT_T0), slot(SLOT_T1));
        ASSERT_EQ(Get(SLOT_T0), r) << Inputs({a, m});

        // The two lengths add up to 32w bits, so the product fits the array and the low product
        // equals the full one. At width 9, aBits is 1 to 287, which leaves y at least one bit.
        uint32_t aBits = 1 + static_cast<uint32_t>(gmp_urandomm_ui(state, 32 * w - 1));
        Z x = Random(aBits), y = Random(32 * w - aBits);
        Put(x, SLOT_T0);
        Put(y, SLOT_T1);
        BigIntMulLow(pool(), slot(SLOT_T0), slot(SLOT_T1), slot(SLOT_T2));
        Z product;
        mpz_mul(product.v, x.v, y.v);
        ASSERT_EQ(Get(SLOT_T2), product) << Inputs({x, y});
    }
    // A zero modulus is refused with -1.
    Put(Z("5"), SLOT_T0);
    Put(Z("0"), SLOT_T1);
    EXPECT_EQ(BigIntMod(pool(), slot(SLOT_T0), slot(SLOT_T1)), -1);
}

TEST_P(BigIntTest, ModAddAndNegate)
{
    for (int i = 0; i < 500; ++i) {
        Z m = Random(valueBits());
        if (mpz_sgn(m.v) == 0) {
            continue;
        }
        Z a = Random(valueBits()), b = Random(valueBits());
        Put(a, SLOT_T0);
        Put(b, SLOT_T1);
        Put(m, SLOT_T2);
        // Neither operand is reduced beforehand, so both may be far larger than m. The two
        // assertions below fix the side effects: the first operand keeps its value and the second
        // is left reduced.
        BigIntModAdd(pool(), slot(SLOT_T0), slot(SLOT_T1), slot(SLOT_T2), slot(SLOT_T3));
        Z want;
        mpz_add(want.v, a.v, b.v);
        mpz_mod(want.v, want.v, m.v);
        ASSERT_EQ(Get(SLOT_T3), want) << Inputs({a, b, m});
        ASSERT_EQ(Get(SLOT_T0), a) << "a is not changed";
        ASSERT_EQ(Get(SLOT_T1), gmpref::Mod(b, m)) << "b is reduced in place";
        // The first slot still holds the unreduced a, so this also covers negating a value above
        // the modulus. mpz_mod gives a result that is not negative, even for a negative input: -3
        // modulo 10 is 7.
        BigIntModNegate(pool(), slot(SLOT_T0), slot(SLOT_T2), slot(SLOT_T3));
        mpz_neg(want.v, a.v);
        mpz_mod(want.v, want.v, m.v);
        ASSERT_EQ(Get(SLOT_T3), want) << Inputs({a, m});
    }
    Z m = RandomOddModulus(w - 1);
    Put(m, SLOT_T0);
    // Value and modulus are the same slot here, and the result has to be 0 rather than m itself.
    BigIntModNegate(pool(), slot(SLOT_T0), slot(SLOT_T0), slot(SLOT_T1));
    EXPECT_EQ(mpz_sgn(Get(SLOT_T1).v), 0) << "negating m gives zero";
}

// Restores the kernel choice of the processor on destruction.
struct PortableKernel {
    // The member initialiser runs before the constructor body, so this holds the old flag by the
    // time the body clears it.
    bool saved = field::useAdx;
    PortableKernel() { field::useAdx = false; }
    ~PortableKernel() { field::useAdx = saved; }
};

TEST_P(BigIntTest, MontgomeryRoundTrips) { CheckMontgomery(); }

TEST_P(BigIntTest, MontgomeryRoundTripsOnThePortableKernel)
{
    // The guard lives to the end of the test, so the flag is restored even when an assertion makes
    // CheckMontgomery return early.
    PortableKernel portable;
    CheckMontgomery();
}

// Builds a list of odd moduli for the current width and checks, for each one, the stored constant,
// the conversion into the Montgomery domain and back, and the product with and without conversion.
// Both tests above run it, once with the current kernel choice and once with useAdx off.
void BigIntTest::CheckMontgomery()
{
    std::vector<Z> moduli;
    for (const char* oid : {"1.2.643.2.2.35.1", "1.2.643.7.1.2.1.1.1", "test", "1.2.643.7.1.2.1.2.1"}) {
        const FpCurve* c = GetCurveByOid(oid);
        // Only curves that fill the width exactly are taken; the others belong to the other run of
        // the suite.
        if (CurveWords(c) + 1 == w) {
            moduli.push_back(gmpref::FromBytes(c->p, 64));
            moduli.push_back(gmpref::FromBytes(c->q, 64));
        }
    }
    // Moduli shorter than the width matter as well: at width 9 this adds two for each length from
    // 1 to 8 words.
    for (uint32_t s = 1; s < w; ++s) {
        moduli.push_back(RandomOddModulus(s));
        moduli.push_back(RandomOddModulus(s));
    }
    for (const Z& m : moduli) {
        // Rounds the bit length up to whole words: 32 bits give 1 and 33 bits give 2. R is 2^(32s)
        // and so follows the length of the modulus, not the width of the pool.
        uint32_t s = static_cast<uint32_t>((mpz_sizeinbase(m.v, 2) + 31) / 32);
        Z R;
        mpz_setbit(R.v, 32 * s);
        Z rInverse;
        mpz_invert(rInverse.v, R.v, m.v);
        Put(m, SLOT_CURVE_P);
        // Must come before the conversions, as it stores in the pool the constant that belongs to
        // this modulus. An odd modulus gives 1.
        ASSERT_EQ(MontgomeryConstant(pool(), slot(SLOT_CURVE_P)), 1u);
        Z word;
        mpz_setbit(word.v, 32);
        Z c;
        mpz_invert(c.v, m.v, word.v);
        // The constant is the negated inverse of m modulo 2^32. For m = 3 the inverse is
        // 0xaaaaaaab and the constant 0x55555555, since 3 * 0x55555555 is 0xffffffff, or -1.
        mpz_sub(c.v, word.v, c.v);
        ASSERT_EQ(pool()->montConstant, mpz_get_ui(c.v)) << Inputs({m});
        for (int i = 0; i < 40; ++i) {
            Z a = Random(valueBits()), b = Random(valueBits());  // may exceed m
            Put(a, SLOT_T0);
            Put(b, SLOT_T1);
            ToMontgomery(pool(), slot(SLOT_T0), slot(SLOT_CURVE_P), slot(SLOT_T2));
            Z aR;
            mpz_mul(aR.v, a.v, R.v);
            mpz_mod(aR.v, aR.v, m.v);
            ASSERT_EQ(Get(SLOT_T2), aR) << Inputs({a, m});
            ToMontgomery(pool(), slot(SLOT_T1), slot(SLOT_CURVE_P), slot(SLOT_T3));
            // The factors are aR and bR, and the multiplication divides by R once, which leaves
            // abR. Converting back in place, with one slot as input and output, gives ab.
            MontgomeryMultiply(pool(), slot(SLOT_T2), slot(SLOT_T3), slot(SLOT_CURVE_P), slot(SLOT_WORK));
            FromMontgomery(pool(), slot(SLOT_WORK), slot(SLOT_CURVE_P), slot(SLOT_WORK));
            Z ab;
            mpz_mul(ab.v, a.v, b.v);
            mpz_mod(ab.v, ab.v, m.v);
            ASSERT_EQ(Get(SLOT_WORK), ab) << Inputs({a, b, m});
            // Unreduced inputs are reduced in place.
            MontgomeryMultiply(pool(), slot(SLOT_T0), slot(SLOT_T1), slot(SLOT_CURVE_P), slot(SLOT_WORK));
            Z want;
            mpz_mul(want.v, ab.v, rInverse.v);
            mpz_mod(want.v, want.v, m.v);
            ASSERT_EQ(Get(SLOT_WORK), want) << Inputs({a, b, m});
            ASSERT_EQ(Get(SLOT_T0), gmpref::Mod(a, m));
            ASSERT_EQ(Get(SLOT_T1), gmpref::Mod(b, m));
        }
    }
    Put(Z("10"), SLOT_T0);
    // An even modulus has no inverse modulo 2^32. The marker value 77 shows that the refused call
    // leaves the old constant in place.
    pool()->montConstant = 77;
    EXPECT_EQ(MontgomeryConstant(pool(), slot(SLOT_T0)), 0u);
    EXPECT_EQ(pool()->montConstant, 77u);
}

// The conversion keeps R^2 of the last two moduli: moduli that differ in
// one bit only, taken in an order that hits, misses and replaces entries,
// must each get their own.
TEST_P(BigIntTest, MontgomeryConversionFollowsTheModulus)
{
    const uint32_t s = w - 1;
    Z base = RandomOddModulus(s);
    std::vector<Z> moduli = {base};
    // Bit 0 is not among the flipped bits, so each modulus stays odd. The highest one lies in the
    // word below the top word, so the length stays s words and one R serves all four moduli.
    for (uint32_t bit : {1u, 64u, 32 * s - 64}) {
        Z m = base;
        mpz_combit(m.v, bit);
        moduli.push_back(m);
    }
    Z R;
    mpz_setbit(R.v, 32 * s);
    for (int round = 0; round < 4; ++round) {
        // Odd rounds use the portable kernel and even ones the saved choice, so values kept from
        // one round are met by the other kernel in the next. The guard is destroyed at the end of
        // each round.
        std::unique_ptr<PortableKernel> portable(round % 2 == 1 ? new PortableKernel : nullptr);
        // 0 1 0 1 comes back to two moduli already seen, 2 brings in a third, and 3 3 repeats one
        // at once.
        for (int index : {0, 1, 0, 1, 2, 0, 2, 1, 3, 3, 0, 3, 1}) {
            const Z& m = moduli[index];
            Z a = Random(valueBits());
            Put(m, SLOT_CURVE_P);
            Put(a, SLOT_T0);
            ASSERT_EQ(MontgomeryConstant(pool(), slot(SLOT_CURVE_P)), 1u);
            ToMontgomery(pool(), slot(SLOT_T0), slot(SLOT_CURVE_P), slot(SLOT_T2));
            Z aR;
            mpz_mul(aR.v, a.v, R.v);
            mpz_mod(aR.v, aR.v, m.v);
            EXPECT_EQ(Get(SLOT_T2), aR) << "round " << round << " " << Inputs({a, m});
        }
    }
}

TEST_P(BigIntTest, InversesByEuclidAndFermat)
{
    // The list holds primes only, because Fermat's inverse, a to the power m - 2, is valid only
    // for a prime modulus.
    std::vector<Z> primes;
    for (const char* oid : {"1.2.643.2.2.35.1", "1.2.643.7.1.2.1.1.1", "1.2.643.7.1.2.1.2.1"}) {
        const FpCurve* c = GetCurveByOid(oid);
        if (CurveWords(c) + 1 == w) {
            primes.push_back(gmpref::FromBytes(c->p, 64));
            primes.push_back(gmpref::FromBytes(c->q, 64));
        }
    }
    for (uint32_t s : {1u, 3u, w - 1}) {
        Z m = RandomOddModulus(s);
        mpz_nextprime(m.v, m.v);
        // The next prime can lie beyond the largest value of w - 1 words. Such a prime would reach
        // into the spare word, so it is dropped.
        if (mpz_sizeinbase(m.v, 2) <= 32 * (w - 1)) {
            primes.push_back(m);
        }
    }
    for (const Z& m : primes) {
        Put(m, SLOT_CURVE_P);
        uint32_t* p = slot(SLOT_CURVE_P);
        for (int i = 0; i < 30; ++i) {
            Z a = Random(valueBits());
            // Multiples of m, zero among them, have no inverse. They are checked separately below.
            if (mpz_divisible_p(a.v, m.v)) {
                continue;
            }
            Z want;
            mpz_invert(want.v, a.v, m.v);
            Put(a, SLOT_T0);
            ASSERT_GE(BigIntInverse(pool(), slot(SLOT_T0), p, slot(SLOT_T1)), 0) << Inputs({a, m});
            ASSERT_EQ(Get(SLOT_T1), want) << Inputs({a, m});
            ASSERT_GE(BigIntInverseFermat(pool(), slot(SLOT_T0), p, 0, slot(SLOT_T2)), 0) << Inputs({a, m});
            ASSERT_EQ(Get(SLOT_T2), want) << Inputs({a, m});
            // In the Montgomery domain.
            ToMontgomery(pool(), slot(SLOT_T0), p, slot(SLOT_T3));
            // With the flag set, input and output are both in the Montgomery domain: aR becomes R
            // / a, and FromMontgomery then gives the plain inverse. The same slot serves as input
            // and output.
            BigIntInverseFermat(pool(), slot(SLOT_T3), p, 1, slot(SLOT_T3));
            FromMontgomery(pool(), slot(SLOT_T3), p, slot(SLOT_T3));
            ASSERT_EQ(Get(SLOT_T3), want) << Inputs({a, m});
        }
        Put(Z("1"), SLOT_T0);
        EXPECT_GE(BigIntInverse(pool(), slot(SLOT_T0), p, slot(SLOT_T1)), 0);
        EXPECT_EQ(Get(SLOT_T1), Z("1"));
        Put(Z("0"), SLOT_T0);
        EXPECT_EQ(BigIntInverse(pool(), slot(SLOT_T0), p, slot(SLOT_T1)), -1);
        // The modulus itself is zero modulo m, so it must be refused just like the zero before it.
        // It is also passed in the same slot as the modulus.
        EXPECT_EQ(BigIntInverse(pool(), p, p, slot(SLOT_T1)), -1);
        Put(Z("2"), SLOT_T0);
        BigIntInverseFermat(pool(), slot(SLOT_T0), p, 0, slot(SLOT_T1));
        // The inverse of 2 modulo an odd m is (m + 1) / 2. For m = 7 that is 4, and 2 * 4 = 8
        // leaves 1.
        Z half;
        mpz_add_ui(half.v, m.v, 1);
        mpz_fdiv_q_2exp(half.v, half.v, 1);
        EXPECT_EQ(Get(SLOT_T1), half);
    }
    // An even modulus for Fermat, and a shared factor for Euclid.
    Put(Z("3"), SLOT_T0);
    Put(Z("100"), SLOT_T1);
    EXPECT_EQ(BigIntInverseFermat(pool(), slot(SLOT_T0), slot(SLOT_T1), 0, slot(SLOT_T2)), -1);
    // 6 and 0xf share the factor 3, so no inverse exists although the modulus is odd.
    Put(Z("6"), SLOT_T0);
    Put(Z("f"), SLOT_T1);
    EXPECT_EQ(BigIntInverse(pool(), slot(SLOT_T0), slot(SLOT_T1), slot(SLOT_T2)), -1);
}

// The inverse for odd moduli of any length (prime or not, near the 62-bit
// limb edges, all ones), against GMP; no inverse gives -1 and out untouched.
TEST_P(BigIntTest, InverseOfOddModuliAgainstGmp)
{
    std::vector<Z> moduli;
    for (uint32_t bits : {2u, 3u, 61u, 62u, 63u, 64u, 123u, 124u, 125u, 248u, 255u, 256u, 310u, 311u, 496u,
                          497u, 511u, 512u}) {
        // At width 9 the lengths from 310 bits up are skipped, so they run only at width 17.
        if (bits > valueBits()) {
            continue;
        }
        Z ones;
        mpz_setbit(ones.v, bits);
        mpz_sub_ui(ones.v, ones.v, 1);
        moduli.push_back(ones);
        for (int i = 0; i < 3; ++i) {
            Z m;
            mpz_urandomb(m.v, state, bits);
            // The top bit fixes the exact length and bit 0 keeps the modulus odd. Nothing makes it
            // prime, so some inputs share a factor with it.
            mpz_setbit(m.v, bits - 1);
            mpz_setbit(m.v, 0);
            moduli.push_back(m);
        }
    }
    // Written to the output slot before each call, so that a refused inverse which still changed
    // its output would show.
    Z sentinel("5a5a5a5a");
    for (const Z& m : moduli) {
        Put(m, SLOT_CURVE_P);
        uint32_t* p = slot(SLOT_CURVE_P);
        for (int i = 0; i < 40; ++i) {
            // The first two rounds take the ends of the range: 1, and m - 1, which is its own
            // inverse because (-1) * (-1) = 1. The other values may exceed m.
            Z a = i == 0 ? gmpref::Mod(Z("1"), m) : Random(valueBits());
            if (i == 1) {
                mpz_sub_ui(a.v, m.v, 1);
            }
            Put(a, SLOT_T0);
            Put(sentinel, SLOT_T1);
            Z want;
            i32 r = BigIntInverse(pool(), slot(SLOT_T0), p, slot(SLOT_T1));
            if (mpz_invert(want.v, a.v, m.v) == 0 || mpz_cmp_ui(m.v, 1) == 0) {
                ASSERT_EQ(r, -1) << Inputs({a, m});
                ASSERT_EQ(Get(SLOT_T1), sentinel) << Inputs({a, m});
            } else {
                ASSERT_GE(r, 0) << Inputs({a, m});
                ASSERT_EQ(Get(SLOT_T1), want) << Inputs({a, m});
            }
            ASSERT_EQ(Get(SLOT_T0), a) << "a is not changed; " << Inputs({a, m});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, BigIntTest, ::testing::Values(9u, 17u));

// Unlike BigIntTest, this fixture does not resize the pool, so each test starts from the size the
// instance set up.
class PoolTest : public ::testing::Test {
protected:
    ReadyInstance ready;
    _bigIntPool* pool() { return GetBigIntPool(ready.get()); }
};

TEST_F(PoolTest, SizingAndConstants)
{
    EXPECT_EQ(pool()->maxWords, 17u);
    // The limit counts the spare word: 16 value words need all 17, while 17 would need 18 and are
    // refused.
    EXPECT_EQ(SetBigIntPoolSize(pool(), 16), GK_SUCCESS);
    EXPECT_EQ(SetBigIntPoolSize(pool(), 17), GK_ERROR_BAD_ARGS);
    EXPECT_EQ(SetBigIntPoolSize(nullptr, 8), GK_ERROR_BAD_ARGS);
    ASSERT_EQ(SetBigIntPoolSize(pool(), 8), GK_SUCCESS);
    EXPECT_EQ(pool()->width, 9u);
    EXPECT_EQ(gmpref::FromWords(BigIntSlot(pool(), SLOT_TWO), 9), Z("2"));
    EXPECT_EQ(gmpref::FromWords(BigIntSlot(pool(), SLOT_ONE), 9), Z("1"));
    // Slots lie one after another in steps of the current width, so the same slot moves when the
    // pool is resized. At width 9 this one starts at word 306.
    EXPECT_EQ(BigIntSlot(pool(), SLOT_ONE), pool()->blockA + 34 * 9);
    EXPECT_EQ(CreateBigIntPool(nullptr, 16), GK_ERROR_BAD_ARGS);
    _bigIntPool empty;
    EXPECT_EQ(CreateBigIntPool(&empty, 0), GK_ERROR_BAD_ARGS);
    EXPECT_EQ(FreeBigIntPool(ready.get(), nullptr), GK_ERROR_BAD_ARGS);
    EXPECT_EQ(PurgeBigInts(nullptr, pool()), GK_ERROR_BAD_ARGS);
}

TEST_F(PoolTest, ByteConversions)
{
    uint32_t out[17];
    uint8_t bytes[65];
    for (int i = 0; i < 65; ++i) {
        bytes[i] = static_cast<uint8_t>(i + 1);
    }
    // Bytes are read most significant first. 32 of them fill words 1 to 8, and the spare word 0 is
    // cleared.
    EXPECT_EQ(BytesToBigInt(bytes, 32, 9, out), GK_SUCCESS);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[1], 0x01020304u);
    EXPECT_EQ(out[8], 0x1d1e1f20u);
    // The 33rd byte would need the spare word, since the leading byte is 1, so the call fails with
    // 0.
    EXPECT_EQ(BytesToBigInt(bytes, 33, 9, out), 0u);
    uint8_t wide[64] = {0};
    wide[63] = 7;
    // Byte 32 is the first of the low 32 bytes and ends up at the top of word 1. The 64 bytes are
    // accepted because the upper half is all zero.
    wide[32] = 0x80;
    EXPECT_EQ(BytesToBigInt(wide, 64, 9, out), GK_SUCCESS);
    EXPECT_EQ(out[1], 0x80000000u);
    EXPECT_EQ(out[8], 7u);
    EXPECT_EQ(BytesToBigInt(nullptr, 32, 9, out), 0u);
    EXPECT_EQ(BytesToBigInt(bytes, 0, 9, out), GK_SUCCESS);
    EXPECT_EQ(gmpref::FromWords(out, 9), Z("0"));

    uint8_t written[68];
    // The fill pattern shows where writing stops: 9 words give 32 bytes and 17 words give 64, as
    // the spare word is not written out.
    std::memset(written, 0xee, sizeof(written));
    BytesToBigInt(bytes, 32, 9, out);
    EXPECT_EQ(BigIntToBytes(out, 9, written), GK_SUCCESS);
    EXPECT_EQ(std::memcmp(written, bytes, 32), 0);
    EXPECT_EQ(written[32], 0xee);
    EXPECT_EQ(BigIntToBytes(nullptr, 9, written), 0u);
    BytesToBigInt(bytes, 64, 17, out);
    EXPECT_EQ(BigIntToBytes(out, 17, written), GK_SUCCESS);
    EXPECT_EQ(std::memcmp(written, bytes, 64), 0);
    EXPECT_EQ(written[64], 0xee);
}

// Every length up to 68 bytes, with and without leading zero bytes, against GMP.
TEST_F(PoolTest, BytesToBigIntAgainstGmp)
{
    gmp_randstate_t state;
    gmp_randinit_default(state);
    gmp_randseed_ui(state, kSeed);
    for (uint32_t width : {9u, 17u}) {
        for (uint64_t length = 0; length <= 68; ++length) {
            for (int zeros = 0; zeros < 3; ++zeros) {
                std::vector<uint8_t> bytes(length + 1);  // never null, also for length 0
                for (auto& b : bytes) {
                    b = static_cast<uint8_t>(gmp_urandomm_ui(state, 256));
                }
                // Clears 0, 3 or 6 leading bytes. At width 9 a 35-byte input with three of them
                // cleared still fits in 32 bytes.
                for (uint64_t i = 0; i < length && i < static_cast<uint64_t>(zeros) * 3; ++i) {
                    bytes[i] = 0;
                }
                Z want;
                mpz_import(want.v, length, 1, 1, 1, 0, bytes.data());
                uint32_t out[17];
                uint32_t status = BytesToBigInt(bytes.data(), length, width, out);
                // Acceptance depends on the size of the value and not on the number of bytes: it
                // must stay below the spare word.
                if (mpz_sizeinbase(want.v, 2) > 32 * (width - 1) && mpz_sgn(want.v) != 0) {
                    EXPECT_EQ(status, 0u) << "width " << width << " length " << length;
                } else {
                    ASSERT_EQ(status, GK_SUCCESS) << "width " << width << " length " << length;
                    ASSERT_EQ(gmpref::FromWords(out, width), want) << "seed " << kSeed << " width " << width
                                                                   << " length " << length << " " << want.hex();
                }
            }
        }
    }
    gmp_randclear(state);
}

TEST_F(PoolTest, PathCounterWraps)
{
    // 0xfffffff0 + 0x20 is 0x100000010, which wraps to 0x10 in 32 bits.
    SetPathCounter(pool(), 0xfffffff0u);
    AddPathCounter(pool(), 0x20u);
    EXPECT_EQ(CheckPathCounter(pool(), 0x10u), GK_SUCCESS);
    EXPECT_EQ(CheckPathCounter(pool(), 0x11u), 0u);
    _bigIntPool absent;
    // In an all-zero pool setting and adding leave the counter at 0, and the check fails even when
    // asked for that same 0.
    std::memset(&absent, 0, sizeof(absent));
    SetPathCounter(&absent, 5);
    AddPathCounter(&absent, 5);
    EXPECT_EQ(absent.pathCounter, 0u);
    EXPECT_EQ(CheckPathCounter(&absent, 0), 0u);
}

// A random source that can be switched off.
bool failRandom = false;
// Handed to the instance as its random source. When switched off it returns the error and leaves
// the buffer alone.
uint32_t SwitchableRandom(_cryptoLibraryInstance* instance, void* buffer, uint64_t length)
{
    if (failRandom) {
        return GK_ERROR_PRNG;
    }
    return gostkern_internal::SystemRandomBytes(instance, buffer, length);
}

TEST(PoolPurgeTest, PurgeOverwritesAndAFailingSourceBlocks)
{
    // The flag is global and outlives a test, so it is reset before the instance is built.
    failRandom = false;
    ReadyInstance ready(SwitchableRandom);
    _bigIntPool* pool = GetBigIntPool(ready.get());
    ASSERT_EQ(SetBigIntPoolSize(pool, 8), GK_SUCCESS);
    ASSERT_EQ(PurgeBigInts(ready.get(), pool), GK_SUCCESS);
    // Constant slots no longer hold their values: the whole pool was overwritten.
    EXPECT_NE(gmpref::FromWords(BigIntSlot(pool, SLOT_ONE), 9), Z("1"));
    failRandom = true;
    EXPECT_EQ(PurgeBigInts(ready.get(), pool), GK_ERROR_PRNG);
    // The source works again from here on, so the refusals below come from the blocked instance
    // and not from a new random failure. That is also why the error is GK_ERROR_LIBRARY and no
    // longer GK_ERROR_PRNG.
    failRandom = false;
    EXPECT_EQ(IsLibraryInitialized(ready.get()), 0u);
    EXPECT_EQ(PurgeBigInts(ready.get(), pool), GK_ERROR_LIBRARY);
    uint8_t out[32];
    EXPECT_EQ(GenerateCorrectSequence(ready.get(), out, 32, GetCurveByOid("test")), GK_ERROR_LIBRARY);
}

}  // namespace
