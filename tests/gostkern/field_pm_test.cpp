// Products, squares, sums, differences and halves modulo 2^(64N) - c in
// the plain domain against GMP, portable and two-chain kernels, random and
// corner inputs.
#include <gtest/gtest.h>

#include <gmp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CryptoLibrary/Math/FieldPm.h"
#include "GmpReference.h"

namespace {

using gmpref::Z;
using gmpref::FromLimbs;
using gmpref::ToLimbs;

// Runs the templated kernels for moduli 2^(64N) - c at four and eight limbs and compares them with
// GMP. CheckKernel builds each modulus, confirms that its constant is recognised, then sends
// corner pairs and random pairs through CheckOne for products and squares and through CheckLinear
// for sums, differences and halves. The Adx template flag selects the kernel family, so the same
// checks serve both. Fatal assertions leave only the helper they are in, so CheckKernel has to
// look for a failure after the calls.
const unsigned long kSeed = 20261216;

template <int N>
std::string Hex(const u64* limbs)
{
    return FromLimbs<N>(limbs).hex();
}

// Inputs near the edges: 0, 1, c - 1, p - 1, p, p + 1, 2^(64N) - 1, and
// values whose products land on or just past p.
template <int N>
std::vector<Z> Corners(const Z& p, u64 c)
{
    std::vector<Z> v;
    Z full;
    mpz_setbit(full.v, 64 * N);
    mpz_sub_ui(full.v, full.v, 1);
    // For c = 1 the values p + 1 and p + 2 do not fit in N limbs and are dropped, while p itself
    // equals full and stays. d = 0 enters p twice, which does no harm.
    for (long d : {0L, 1L, 2L}) {
        Z x;
        mpz_set_ui(x.v, static_cast<unsigned long>(d));
        v.push_back(x);
        Z y;
        mpz_sub_ui(y.v, p.v, static_cast<unsigned long>(d));
        v.push_back(y);  // p - d
        Z z;
        mpz_add_ui(z.v, p.v, static_cast<unsigned long>(d));
        if (mpz_cmp(z.v, full.v) <= 0) {
            v.push_back(z);  // p + d, still below 2^(64N)
        }
    }
    Z cm1;
    mpz_set_ui(cm1.v, c - 1);
    v.push_back(cm1);
    v.push_back(full);
    Z half;  // 2^(32N): its square is 2^(64N) = c mod p
    mpz_setbit(half.v, 32 * N);
    v.push_back(half);
    Z top;  // 2^(64N-1)
    mpz_setbit(top.v, 64 * N - 1);
    v.push_back(top);
    return v;
}

// Takes any x and y that fit in N limbs, also p and above, and expects a result below p. Separate
// outputs are checked first, then outputs that share storage with one or both inputs.
template <int N, bool Adx>
void CheckOne(const Z& p, u64 c, const Z& x, const Z& y, const char* what)
{
    u64 a[N], b[N], r[N], s[N];
    ToLimbs<N>(x, a);
    ToLimbs<N>(y, b);
    Z expect;
    mpz_mul(expect.v, x.v, y.v);
    mpz_mod(expect.v, expect.v, p.v);
    field::PmMulK<N, Adx>(r, a, b, c);
    ASSERT_EQ(Hex<N>(r), expect.hex()) << what << " product, c = " << c << ", seed " << kSeed << "\n a = " << x.hex()
                                       << "\n b = " << y.hex();
    Z sq;
    mpz_mul(sq.v, x.v, x.v);
    mpz_mod(sq.v, sq.v, p.v);
    field::PmSqrK<N, Adx>(s, a, c);
    ASSERT_EQ(Hex<N>(s), sq.hex()) << what << " square, c = " << c << ", seed " << kSeed << "\n a = " << x.hex();
    // in place
    u64 t[N];
    // t is reloaded before each call, since the previous one replaced the operand with its result.
    field::Copy<N>(t, a);
    field::PmMulK<N, Adx>(t, t, b, c);
    ASSERT_EQ(Hex<N>(t), expect.hex()) << what << " product in place";
    field::Copy<N>(t, a);
    field::PmSqrK<N, Adx>(t, t, c);
    ASSERT_EQ(Hex<N>(t), sq.hex()) << what << " square in place";
    field::Copy<N>(t, a);
    field::PmMulK<N, Adx>(t, t, t, c);
    ASSERT_EQ(Hex<N>(t), sq.hex()) << what << " product of aliased inputs";
}

// Sums, differences and halves: inputs below p.
template <int N, bool Adx>
void CheckLinear(const Z& p, u64 c, const Z& x, const Z& y, const char* what)
{
    // The corner list holds p and larger values for the product checks; those pairs are passed
    // over here.
    if (mpz_cmp(x.v, p.v) >= 0 || mpz_cmp(y.v, p.v) >= 0) {
        return;
    }
    u64 a[N], b[N], m[N], r[N];
    ToLimbs<N>(x, a);
    ToLimbs<N>(y, b);
    ToLimbs<N>(p, m);
    Z sum, diff, half, two;
    mpz_add(sum.v, x.v, y.v);
    mpz_mod(sum.v, sum.v, p.v);
    mpz_sub(diff.v, x.v, y.v);
    // mpz_mod returns a non-negative residue even for a negative difference, so 0 - 1 becomes p -
    // 1.
    mpz_mod(diff.v, diff.v, p.v);
    mpz_set_ui(two.v, 2);
    // Halving is multiplication by the inverse of 2, which exists because p is odd. For x = 1 the
    // result is (p + 1) / 2.
    mpz_invert(half.v, two.v, p.v);
    mpz_mul(half.v, half.v, x.v);
    mpz_mod(half.v, half.v, p.v);
    field::PmAddK<N, Adx>(r, a, b, m, c);
    ASSERT_EQ(Hex<N>(r), sum.hex()) << what << " sum, c = " << c << "\n a = " << x.hex() << "\n b = " << y.hex();
    field::PmSubK<N, Adx>(r, a, b, m, c);
    ASSERT_EQ(Hex<N>(r), diff.hex()) << what << " difference, c = " << c << "\n a = " << x.hex() << "\n b = " << y.hex();
    field::PmHalfK<N, Adx>(r, a, m, c);
    ASSERT_EQ(Hex<N>(r), half.hex()) << what << " half, c = " << c << "\n a = " << x.hex();
    u64 t[N];
    field::Copy<N>(t, a);
    // Doubling and then subtracting a must give x back. The sum has its output over both inputs,
    // the difference over the first.
    field::PmAddK<N, Adx>(t, t, t, m, c);
    field::PmSubK<N, Adx>(t, t, a, m, c);
    ASSERT_EQ(Hex<N>(t), x.hex()) << what << " in place";
}

template <int N, bool Adx>
void CheckKernel()
{
    gmp_randstate_t state;
    gmp_randinit_default(state);
    // The seed differs by width and by kernel family, so the four runs draw different random
    // inputs.
    gmp_randseed_ui(state, kSeed + N + (Adx ? 100 : 0));
    std::vector<u64> cs = {1, 3, 569, 617, (1ull << 31) + 1, 0xffffffffull};
    // Forcing the low bit keeps c odd and p odd, without which CheckLinear could not invert 2.
    cs.push_back(gmp_urandomb_ui(state, 32) | 1);
    for (u64 c : cs) {
        Z p;
        mpz_setbit(p.v, 64 * N);
        mpz_sub_ui(p.v, p.v, c);
        u64 limbs[N];
        ToLimbs<N>(p, limbs);
        // The recognised constant must be exactly the c that p was built from.
        u64 found = 0;
        ASSERT_TRUE(field::PseudoMersenneConstant<N>(limbs, &found));
        ASSERT_EQ(found, c);
        std::vector<Z> corners = Corners<N>(p, c);
        for (const Z& x : corners) {
            for (const Z& y : corners) {
                CheckOne<N, Adx>(p, c, x, y, "corner");
                CheckLinear<N, Adx>(p, c, x, y, "corner");
                // An ASSERT in the helpers returns from the helper alone; without this test the
                // loops would go on and repeat the failure for the remaining pairs.
                if (::testing::Test::HasFatalFailure()) {
                    return;
                }
            }
        }
        for (int i = 0; i < 2000; ++i) {
            Z x, y;
            mpz_urandomb(x.v, state, 64 * N);  // below 2^(64N): may exceed p
            if (i % 2 == 0) {
                mpz_mod(x.v, x.v, p.v);
            }
            mpz_urandomb(y.v, state, 64 * N);
            // The product check comes first to use y over the full range; only then is y reduced
            // for the linear check, which needs operands below p.
            CheckOne<N, Adx>(p, c, x, y, "random");
            mpz_mod(y.v, y.v, p.v);
            CheckLinear<N, Adx>(p, c, x, y, "random");
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
    gmp_randclear(state);
}

TEST(PseudoMersenne, PortableKernels)
{
    CheckKernel<4, false>();
    CheckKernel<8, false>();
}

TEST(PseudoMersenne, TwoChainKernels)
{
#if defined(__x86_64__)
    // The processor is asked at run time, because running the two-chain code without these
    // instructions would stop the program with an illegal instruction.
    if (!field::useAdx) {
        GTEST_SKIP() << "no mulx/adcx/adox on this processor";
    }
    CheckKernel<4, true>();
    CheckKernel<8, true>();
#else
    GTEST_SKIP() << "x86-64 only";
#endif
}

TEST(PseudoMersenne, OtherModuliAreNotTaken)
{
    u64 c = 0;
    // Limbs are stored lowest first. 2^64 - 0xfffffffffffffd97 is 0x269 = 617, and the upper limbs
    // are all ones, so the modulus is 2^256 - 617.
    u64 m4[4] = {0xfffffffffffffd97ull, ~0ull, ~0ull, ~0ull};
    EXPECT_TRUE(field::PseudoMersenneConstant<4>(m4, &c));
    EXPECT_EQ(c, 617u);
    u64 wide[4] = {0x0000000100000001ull, ~0ull, ~0ull, ~0ull};  // c >= 2^32
    EXPECT_FALSE(field::PseudoMersenneConstant<4>(wide, &c));
    // The low limb fits c = 617, but one zero bit at the top of limb 2 means the modulus is not
    // 2^256 minus a small constant.
    u64 generic[4] = {0xfffffffffffffd97ull, ~0ull, 0x7fffffffffffffffull, ~0ull};
    EXPECT_FALSE(field::PseudoMersenneConstant<4>(generic, &c));
}

}  // namespace
