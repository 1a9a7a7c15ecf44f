// Constant-time inverses against GMP: curve primes and orders, random odd
// moduli, random and corner inputs.
#include <gtest/gtest.h>

#include <gmp.h>

#include <vector>

#include "CryptoLibrary/Math/FieldInverse.h"
#include "CurveModuli.h"
#include "GmpReference.h"

namespace {

using gmpref::Z;
using gmpref::FromLimbs;
using gmpref::ToLimbs;

const unsigned long kSeed = 20261217;

// The state is advanced by the random draws here, and CheckWidth goes on drawing inputs from it,
// so changing the number of draws changes the later inputs too.
template <int N>
std::vector<Z> Moduli(gmp_randstate_t state)
{
    std::vector<Z> moduli = CurveModuli<N>();
    Z small;  // 2^(64N) - c
    mpz_setbit(small.v, 64 * N);
    // Subtracting 1 brings the value back into N limbs with every bit set. It is composite
    // (divisible by 3, for example), so some inputs have no inverse.
    mpz_sub_ui(small.v, small.v, 1);
    moduli.push_back(small);
    for (int i = 0; i < 4; ++i) {
        Z m;
        mpz_urandomb(m.v, state, 64 * N);
        // Forcing this bit sets a minimum length: for N = 4 and i = 3, bit 252 is set, so m has at
        // least 253 bits.
        mpz_setbit(m.v, 64 * N - 1 - i);  // full size and a little shorter
        mpz_setbit(m.v, 0);
        moduli.push_back(m);
    }
    // Smallest modulus here: the fixed input 2 is still below it, and is its own inverse since 2 *
    // 2 = 4 = 1 mod 3.
    Z three;
    mpz_set_ui(three.v, 3);
    moduli.push_back(three);
    return moduli;
}

template <int N>
void CheckWidth()
{
    gmp_randstate_t state;
    gmp_randinit_default(state);
    gmp_randseed_ui(state, kSeed + N);
    for (const Z& m : Moduli<N>(state)) {
        u64 ml[N];
        ToLimbs<N>(m, ml);
        std::vector<Z> inputs;
        for (unsigned long v : {0UL, 1UL, 2UL}) {
            Z x;
            mpz_set_ui(x.v, v);
            inputs.push_back(x);
        }
        Z last;
        // m - 1 is the largest reduced input and its own inverse, as (-1) * (-1) = 1.
        mpz_sub_ui(last.v, m.v, 1);
        inputs.push_back(last);
        for (int i = 0; i < 300; ++i) {
            Z x;
            mpz_urandomm(x.v, state, m.v);
            inputs.push_back(x);
        }
        for (const Z& x : inputs) {
            Z g;
            mpz_gcd(g.v, x.v, m.v);
            Z expect;
            // Zero needs its own case before the gcd test: gcd(0, m) = m would skip it, while the
            // test requires ModInverse to return 0.
            if (mpz_sgn(x.v) == 0) {
                mpz_set_ui(expect.v, 0);
            } else if (mpz_cmp_ui(g.v, 1) != 0) {
                continue;  // no inverse
            } else {
                mpz_invert(expect.v, x.v, m.v);
            }
            u64 a[N], r[N];
            ToLimbs<N>(x, a);
            field::ModInverse<N>(r, a, ml);
            ASSERT_EQ(FromLimbs<N>(r), expect) << "seed " << kSeed << ", m = " << m << ", a = " << x;
            // Output aliases input here. This call must come second because it overwrites a.
            field::ModInverse<N>(a, a, ml);
            ASSERT_EQ(FromLimbs<N>(a), expect) << "in place, m = " << m << ", a = " << x;
        }
    }
    gmp_randclear(state);
}

TEST(ModInverse, AgreesWithGmp256) { CheckWidth<4>(); }

TEST(ModInverse, AgreesWithGmp512) { CheckWidth<8>(); }

}  // namespace
