// Fixed-size field kernels (products, squares, sums, differences, halves)
// against GMP on both kernel choices, over the curve primes and orders and
// random odd moduli of full size.
#include <gtest/gtest.h>

#include <gmp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CryptoLibrary/Math/FieldArith.h"
#include "CurveModuli.h"
#include "GmpReference.h"

namespace {

using gmpref::Z;
using gmpref::FromLimbs;
using gmpref::ToLimbs;

// Compares Montgomery products, squares and powers, and modular sums, differences and halves, with
// the same formulas worked out in GMP. CheckKernels fixes the kernel family through KernelChoice,
// takes the moduli from Moduli, and for each one derives the word inverse and R = 2^(64N) before
// running a set of operands below m. A Montgomery product carries a factor R^-1, so the expected
// values multiply by rInverse once for each such step. The family is a global flag, so these
// checks must not run at the same time as other users of it.
const unsigned long kSeed = 20261215;

// Gives -m^-1 modulo 2^64, the word that Montgomery reduction multiplies by. m must be odd or no
// inverse exists. If the low word of m is 2^64 - 1, it is its own inverse and the result is 1.
u64 NegInverse(const Z& m)
{
    Z word, inv;
    mpz_setbit(word.v, 64);
    mpz_invert(inv.v, m.v, word.v);
    mpz_sub(inv.v, word.v, inv.v);
    return static_cast<u64>(mpz_getlimbn(inv.v, 0));
}

// Restores the kernel choice of the processor on destruction.
struct KernelChoice {
    // saved is initialised before the constructor body changes the flag. Because the request is
    // combined with it, asking for the two-chain kernels on a processor without them leaves the
    // portable ones selected.
    bool saved = field::useAdx;
    explicit KernelChoice(bool adx) { field::useAdx = adx && saved; }
    ~KernelChoice() { field::useAdx = saved; }
};

template <int N>
std::vector<Z> Moduli(gmp_randstate_t state)
{
    std::vector<Z> moduli = CurveModuli<N>();
    for (int i = 0; i < 4; ++i) {
        Z m;
        mpz_urandomb(m.v, state, 64 * N);
        // Setting the top bit makes m use all N limbs, and setting the low bit makes it odd, so
        // that R and 2 have inverses modulo m.
        mpz_setbit(m.v, 64 * N - 1);  // full size
        mpz_setbit(m.v, 0);
        moduli.push_back(m);
    }
    // m = 2^(64N) - c for odd c of several sizes (the special-form kernels)
    for (unsigned long c : {1ul, 617ul, 569ul, 0xfffffffful, 0x8000000000000001ul, 0xfffffffffffffffful}) {
        Z m, cz;
        mpz_setbit(m.v, 64 * N);
        mpz_set_ui(cz.v, c);
        mpz_sub(m.v, m.v, cz.v);
        moduli.push_back(m);
    }
    Z c;
    mpz_urandomb(c.v, state, 64);
    mpz_setbit(c.v, 0);
    Z m;
    mpz_setbit(m.v, 64 * N);
    mpz_sub(m.v, m.v, c.v);
    moduli.push_back(m);
    return moduli;
}

template <int N>
void CheckKernels(bool adx)
{
    // Must come before the first kernel call; the destructor puts the flag back even when an
    // ASSERT returns early.
    KernelChoice choice(adx);
    gmp_randstate_t state;
    gmp_randinit_default(state);
    gmp_randseed_ui(state, kSeed + N);
    for (const Z& m : Moduli<N>(state)) {
        u64 lm[N];
        ToLimbs<N>(m, lm);
        const u64 m0inv = NegInverse(m);
        Z R, rInverse;
        mpz_setbit(R.v, 64 * N);
        // R is a power of two and m is odd, so this inverse exists for each modulus, prime or not.
        mpz_invert(rInverse.v, R.v, m.v);
        std::vector<Z> values;
        Z zero, one, top;
        mpz_set_ui(one.v, 1);
        mpz_sub_ui(top.v, m.v, 1);
        values.push_back(zero);
        values.push_back(one);
        values.push_back(top);
        for (int i = 0; i < 60; ++i) {
            Z v;
            mpz_urandomm(v.v, state, m.v);
            values.push_back(v);
        }
        for (size_t i = 0; i < values.size(); ++i) {
            const Z& a = values[i];
            const Z& b = values[(i * 7 + 3) % values.size()];
            u64 la[N], lb[N], out[N];
            ToLimbs<N>(a, la);
            ToLimbs<N>(b, lb);
            // The label reads the flag itself, not the adx argument, so it names the family that
            // really ran.
            const std::string where = "seed " + std::to_string(kSeed + N) + " m=" + m.hex() + " a=" + a.hex() +
                                      " b=" + b.hex() + (field::useAdx ? " (two-chain)" : " (portable)");
            Z want;

            field::MontMul<N>(out, la, lb, lm, m0inv);
            // The kernel returns a b R^-1 modulo m, for operands in either domain; want is rebuilt
            // from the inputs before each comparison.
            mpz_mul(want.v, a.v, b.v);
            mpz_mul(want.v, want.v, rInverse.v);
            mpz_mod(want.v, want.v, m.v);
            ASSERT_EQ(FromLimbs<N>(out), want) << "product " << where;

            field::MontSqr<N>(out, la, lm, m0inv);
            mpz_mul(want.v, a.v, a.v);
            mpz_mul(want.v, want.v, rInverse.v);
            mpz_mod(want.v, want.v, m.v);
            ASSERT_EQ(FromLimbs<N>(out), want) << "square " << where;

            const u64 c0 = field::SpecialFormConstant<N>(lm);
            // A zero constant marks a modulus without the special form, and the special kernels
            // are called only with the two-chain family selected.
            if (field::useAdx && c0 != 0) {
                field::MontMulSpecial<N>(out, la, lb, lm, m0inv, c0);
                mpz_mul(want.v, a.v, b.v);
                mpz_mul(want.v, want.v, rInverse.v);
                mpz_mod(want.v, want.v, m.v);
                ASSERT_EQ(FromLimbs<N>(out), want) << "special-form product " << where;
                field::MontSqrSpecial<N>(out, la, lm, m0inv, c0);
                mpz_mul(want.v, a.v, a.v);
                mpz_mul(want.v, want.v, rInverse.v);
                mpz_mod(want.v, want.v, m.v);
                ASSERT_EQ(FromLimbs<N>(out), want) << "special-form square " << where;
                u64 acc[N];
                field::Copy<N>(acc, la);
                // The square leaves a^2 R^-1 in acc. Multiplying that by itself, with all three
                // pointers equal, gives a^4 R^-2 and one more R^-1, hence the a^4 R^-3 expected
                // below.
                field::MontSqrSpecial<N>(acc, acc, lm, m0inv, c0);
                field::MontMulSpecial<N>(acc, acc, acc, lm, m0inv, c0);
                mpz_powm_ui(want.v, a.v, 4, m.v);
                Z r3;
                mpz_powm_ui(r3.v, rInverse.v, 3, m.v);
                mpz_mul(want.v, want.v, r3.v);
                mpz_mod(want.v, want.v, m.v);
                ASSERT_EQ(FromLimbs<N>(acc), want) << "special-form in place " << where;
            }

            field::ModAdd<N>(out, la, lb, lm);
            mpz_add(want.v, a.v, b.v);
            mpz_mod(want.v, want.v, m.v);
            ASSERT_EQ(FromLimbs<N>(out), want) << "sum " << where;

            field::ModSub<N>(out, la, lb, lm);
            mpz_sub(want.v, a.v, b.v);
            mpz_mod(want.v, want.v, m.v);
            ASSERT_EQ(FromLimbs<N>(out), want) << "difference " << where;

            field::ModHalf<N>(out, la, lm);
            mpz_set_ui(want.v, 2);
            // Since m is odd, 2 has an inverse, and an odd a is halved to (a + m) / 2.
            mpz_invert(want.v, want.v, m.v);
            mpz_mul(want.v, want.v, a.v);
            mpz_mod(want.v, want.v, m.v);
            ASSERT_EQ(FromLimbs<N>(out), want) << "half " << where;

            // x^(m - 2) (the inverse) and x^e for an exponent without a long
            // leading run of ones, on the Montgomery one
            if (i < 6) {
                u64 one[N], e[N], pw[N];
                Z oneM, em;
                // R mod m stands for 1 in Montgomery form and is what the power starts from. This
                // limb array hides the outer one, which is the plain integer 1.
                mpz_mod(oneM.v, R.v, m.v);
                ToLimbs<N>(oneM, one);
                for (int which = 0; which < 2; ++which) {
                    if (which == 0) {
                        mpz_sub_ui(em.v, m.v, 2);
                    } else {
                        // Shifting m right by three clears the top three bits of the exponent, so
                        // the power also meets leading zeros.
                        mpz_tdiv_q_2exp(em.v, m.v, 3);
                    }
                    ToLimbs<N>(em, e);
                    field::MontPow<N>(pw, la, e, one, lm, m0inv);
                    // (a R^-1)^e R
                    mpz_mul(want.v, a.v, rInverse.v);
                    // la is read as the Montgomery form of a R^-1, so the result is that value to
                    // the power e, times R. This holds for composite m too, as no inverse is
                    // assumed.
                    mpz_powm(want.v, want.v, em.v, m.v);
                    mpz_mul(want.v, want.v, R.v);
                    mpz_mod(want.v, want.v, m.v);
                    ASSERT_EQ(FromLimbs<N>(pw), want) << "power e=" << em.hex() << " " << where;
                }
            }

            // results may overwrite an operand
            u64 acc[N];
            field::Copy<N>(acc, la);
            // acc goes through a^2 R^-1, then a^2 b R^-2, then that minus a, then twice the
            // difference. The last call has its output over both operands.
            field::MontSqr<N>(acc, acc, lm, m0inv);
            field::MontMul<N>(acc, acc, lb, lm, m0inv);
            field::ModSub<N>(acc, acc, la, lm);
            field::ModAdd<N>(acc, acc, acc, lm);
            mpz_mul(want.v, a.v, a.v);
            mpz_mul(want.v, want.v, rInverse.v);
            mpz_mul(want.v, want.v, b.v);
            mpz_mul(want.v, want.v, rInverse.v);
            mpz_sub(want.v, want.v, a.v);
            mpz_mul_ui(want.v, want.v, 2);
            // The GMP value may be negative after subtracting a; mpz_mod brings it back into 0 to
            // m - 1.
            mpz_mod(want.v, want.v, m.v);
            ASSERT_EQ(FromLimbs<N>(acc), want) << "in place " << where;
        }
    }
    gmp_randclear(state);
}

TEST(FieldKernels, Width256TwoChain) { CheckKernels<4>(true); }
TEST(FieldKernels, Width256Portable) { CheckKernels<4>(false); }
TEST(FieldKernels, Width512TwoChain) { CheckKernels<8>(true); }
TEST(FieldKernels, Width512Portable) { CheckKernels<8>(false); }

}  // namespace
