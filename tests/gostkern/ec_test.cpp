// Built-in curves, the on-curve checks, random scalars and k x P against a
// GMP reference.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CryptoLibrary/GostR3410/GostR3410.h"
#include "CryptoLibrary/Math/BigNums.h"
#include "CryptoLibrary/Math/EcPointMultiply.h"
#include "CryptoLibrary/Math/EllipticCurves.h"
#include "CryptoLibrary/Math/FieldArith.h"
#include "EngineTestSupport.h"
#include "GmpReference.h"
#include "Hex.h"
#include "Vectors.h"

using enginetest::ReadyInstance;
using gmpref::Z;
using testsupport::Bytes;
using testsupport::fromHex;

namespace {

// Compares the engine's curve arithmetic with a plain GMP implementation and with the published
// examples. Curve records are converted once for the engine, through SetCurve, and once for the
// reference. A test then writes its inputs into slots of the instance's number pool, runs a step
// and converts the result slots back to GMP numbers. The slots are shared by all steps, so inputs
// go in after SetCurve and results come out before the next call. Infinity has no affine form, and
// the multiplications report it as status 0.
struct BuiltIn {
    const char* oid;
    const char* vectorName;
};

// Three of these identifiers lead to the same CryptoPro-A parameters, so that curve is run three
// times by the loops over this table.
const BuiltIn builtIns[] = {
    {"test", "id-GostR3410-2001-TestParamSet"},
    {"1.2.643.2.2.35.1", "id-GostR3410-2001-CryptoPro-A-ParamSet"},
    {"1.2.643.2.2.36.0", "id-GostR3410-2001-CryptoPro-A-ParamSet"},
    {"1.2.643.7.1.2.1.1.1", "id-tc26-gost-3410-2012-256-paramSetA"},
    {"1.2.643.7.1.2.1.1.2", "id-GostR3410-2001-CryptoPro-A-ParamSet"},
    {"1.2.643.7.1.2.1.1.3", "id-GostR3410-2001-CryptoPro-B-ParamSet"},
    {"1.2.643.7.1.2.1.1.4", "id-GostR3410-2001-CryptoPro-C-ParamSet"},
    {"1.2.643.7.1.2.1.2.1", "id-tc26-gost-3410-2012-512-paramSetA"},
};

// Record fields are 64 bytes wide, big-endian and right-aligned. For 256 bits the value is bytes
// 32 to 63; for 512 bits it is the whole field.
Bytes Field(const uint8_t* field, uint32_t bits) { return Bytes(field + 64 - bits / 8, field + 64); }

gmpref::Curve ReferenceOf(const FpCurve* c)
{
    gmpref::Curve r;
    // The full 64 bytes are read whatever the curve size, as leading zero bytes do not change a
    // big-endian number.
    auto z = [&](const uint8_t* f) { return gmpref::FromBytes(f, 64); };
    r.p = z(c->p);
    r.a = z(c->a);
    r.b = z(c->b);
    r.q = z(c->q);
    r.h = z(c->h);
    r.x = z(c->x);
    r.y = z(c->y);
    return r;
}

// A curve record made from a vector block (for curves that are not built in).
FpCurve CurveFromVector(const testsupport::VectorBlock& v, uint32_t bits, const std::string& px = "x",
                        const std::string& py = "y")
{
    FpCurve c;
    std::memset(&c, 0, sizeof(c));
    c.bits = bits;
    auto put = [&](uint8_t* field, const std::string& hex) {
        Bytes b = fromHex(hex);
        // Right-aligns the value over the zeros set above. The hex text must not hold more than 64
        // bytes, because the offset is 64 minus its size.
        std::memcpy(field + 64 - b.size(), b.data(), b.size());
    };
    put(c.x, v.at(px));
    put(c.y, v.at(py));
    put(c.a, v.at("a"));
    put(c.b, v.at("b"));
    put(c.p, v.at("p"));
    put(c.q, v.at("q"));
    // The cofactor is written as a single digit in the vector file, and the added 0 makes it a
    // whole hex byte: 4 becomes 04. A block without one gets cofactor 1.
    put(c.h, v.has("cofactor") ? std::string("0") + v.at("cofactor") : std::string("01"));
    return c;
}

class EcTest : public ::testing::Test {
protected:
    ReadyInstance ready;
    _cryptoLibraryInstance* instance() { return ready.get(); }
    _bigIntPool* pool() { return GetBigIntPool(ready.get()); }
    // Depends on the curve that is set: 9 words of 32 bits for a 256-bit curve and 17 for a
    // 512-bit one, which is one headroom word more than the field needs. Read it again after each
    // SetCurve.
    uint32_t width() { return pool()->width; }

    // k x P on the engine; P null: the base point. Status and the affine result.
    uint32_t Multiply(const FpCurve* curve, const Z& k, gmpref::Point* out, const gmpref::Point* p = nullptr)
    {
        EXPECT_EQ(SetCurve(pool(), curve), GK_SUCCESS);
        const uint32_t w = width();
        // SetCurve has just put the curve's base point in these slots, so writing here afterwards
        // makes the engine multiply p instead. The other order would lose p.
        if (p != nullptr) {
            gmpref::ToWords(p->x, BigIntSlot(pool(), SLOT_BASE_X), w);
            gmpref::ToWords(p->y, BigIntSlot(pool(), SLOT_BASE_Y), w);
        }
        uint32_t* kSlot = BigIntSlot(pool(), SLOT_SCALAR);
        gmpref::ToWords(k, kSlot, w);
        uint32_t status = EcPointMultiply(instance(), kSlot);
        ReadResult(status == GK_SUCCESS, out);
        return status;
    }

    // The affine result in the point slots (Montgomery form), when there is one.
    void ReadResult(bool present, gmpref::Point* out)
    {
        // Without a result the point is marked as infinity and x and y keep their former values,
        // so callers look at the status or the flag first.
        out->infinity = true;
        if (present) {
            const uint32_t w = width();
            const uint32_t* prime = BigIntSlot(pool(), SLOT_CURVE_P);
            // The conversion goes to two scratch slots, which leaves the Montgomery values in the
            // result slots for a test that wants to look at them.
            uint32_t* x = BigIntSlot(pool(), SLOT_T1);
            uint32_t* y = BigIntSlot(pool(), SLOT_T2);
            FromMontgomery(pool(), BigIntSlot(pool(), SLOT_X), prime, x);
            FromMontgomery(pool(), BigIntSlot(pool(), SLOT_Y), prime, y);
            out->infinity = false;
            out->x = gmpref::FromWords(x, w);
            out->y = gmpref::FromWords(y, w);
        }
    }
};

std::string Describe(const char* oid, const Z& k)
{
    return std::string("curve ") + oid + " k = " + k.hex();
}

TEST_F(EcTest, BuiltInRecordsHoldThePublishedParameters)
{
    auto blocks = testsupport::readVectors("curves.txt");
    for (const BuiltIn& b : builtIns) {
        SCOPED_TRACE(b.oid);
        const FpCurve* c = GetCurveByOid(b.oid);
        ASSERT_NE(c, nullptr);
        auto v = testsupport::findVector(blocks, b.vectorName);
        Bytes p = fromHex(v.at("p"));
        // The size is taken from the printed prime: 32 bytes make a 256-bit curve.
        EXPECT_EQ(c->bits, p.size() * 8);
        EXPECT_EQ(Field(c->p, c->bits), p);
        EXPECT_EQ(Field(c->a, c->bits), fromHex(v.at("a")));
        EXPECT_EQ(Field(c->b, c->bits), fromHex(v.at("b")));
        EXPECT_EQ(Field(c->q, c->bits), fromHex(v.at("q")));
        EXPECT_EQ(Field(c->x, c->bits), fromHex(v.at("x")));
        EXPECT_EQ(Field(c->y, c->bits), fromHex(v.at("y")));
        EXPECT_EQ(static_cast<int>(c->h[63]), std::stoi(v.at("cofactor")));
        // The unused front of each field must be zero, because other code reads all 64 bytes as
        // one number. The OR of the six bytes is 0 only if each of them is. For 512 bits the loop
        // does not run.
        for (int i = 0; i < 64 - static_cast<int>(c->bits / 8); ++i) {
            ASSERT_EQ(c->p[i] | c->x[i] | c->y[i] | c->a[i] | c->b[i] | c->q[i], 0);
        }
        EXPECT_EQ(SetCurve(pool(), c), GK_SUCCESS);
    }
}

TEST_F(EcTest, CurveLookupAndComparison)
{
    EXPECT_EQ(GetCurveByOid(nullptr), nullptr);
    // The lookup needs an exact match: neither a trailing space nor a shortened name may find the
    // test curve.
    EXPECT_EQ(GetCurveByOid("test "), nullptr);
    EXPECT_EQ(GetCurveByOid("tes"), nullptr);
    EXPECT_EQ(GetCurveByOid("1.2.643.7.1.2.1.2.0"), nullptr);
    const FpCurve* a = GetCurveByOid("1.2.643.2.2.35.1");
    const FpCurve* xchA = GetCurveByOid("1.2.643.2.2.36.0");
    const FpCurve* setB = GetCurveByOid("1.2.643.7.1.2.1.1.2");
    // The first two identifiers share one record, while the third has its own with equal contents.
    // Comparing pointers is therefore not enough to tell whether two curves are the same, and
    // EqualCurves has to look at the values.
    EXPECT_EQ(a, xchA);
    EXPECT_NE(a, setB);
    EXPECT_EQ(EqualCurves(a, setB), GK_SUCCESS);
    EXPECT_EQ(EqualCurves(a, GetCurveByOid("1.2.643.7.1.2.1.1.3")), 0u);
    EXPECT_EQ(EqualCurves(GetCurveByOid("test"), GetCurveByOid("test")), GK_SUCCESS);
}

// Explicit parameters as a parsed key would carry them.
struct Explicit {
    Bytes p, q, a, b, point, h;
    // Holds plain pointers into the vectors above. A change in place, such as a new first byte of
    // point, is seen through params, but resizing a vector or copying the object would leave
    // params pointing at the wrong storage.
    EcParameters params;
    explicit Explicit(const FpCurve* c, bool withCofactor = true)
    {
        p = Field(c->p, c->bits);
        q = Field(c->q, c->bits);
        a = Field(c->a, c->bits);
        b = Field(c->b, c->bits);
        // 0x04 marks an uncompressed point, so x and y follow in full: 65 bytes for a 256-bit
        // curve.
        point.push_back(0x04);
        Bytes x = Field(c->x, c->bits), y = Field(c->y, c->bits);
        point.insert(point.end(), x.begin(), x.end());
        point.insert(point.end(), y.begin(), y.end());
        if (withCofactor) {
            h.push_back(c->h[63]);
        }
        // Must come last, after the vectors have reached their final size. A missing cofactor is
        // passed as a null pointer with length 0.
        params = {p.data(), p.size(), q.data(), q.size(), a.data(), a.size(),
                  b.data(), b.size(), point.data(), point.size(), h.empty() ? nullptr : h.data(), h.size()};
    }
};

TEST_F(EcTest, DeterminateCurveOidRecognisesThreeCurves)
{
    struct Case {
        const char* oid;
        bool cofactor;
        const char* expected;
    };
    // Explicit parameters carry no name, so the CryptoPro-A values get the same answer whichever
    // identifier they were taken from. Without the cofactor nothing is recognised, even on a curve
    // that is otherwise known.
    const Case cases[] = {
        {"1.2.643.7.1.2.1.1.1", true, "1.2.643.7.1.2.1.1.1"},
        {"1.2.643.7.1.2.1.1.2", true, "1.2.643.2.2.35.1"},
        {"1.2.643.2.2.36.0", true, "1.2.643.2.2.35.1"},
        {"1.2.643.7.1.2.1.2.1", true, "1.2.643.7.1.2.1.2.1"},
        {"1.2.643.7.1.2.1.1.3", true, nullptr},
        {"1.2.643.7.1.2.1.1.4", true, nullptr},
        {"test", true, nullptr},
        {"1.2.643.7.1.2.1.1.1", false, nullptr},
        {"1.2.643.2.2.35.1", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.oid) + (c.cofactor ? "" : " without cofactor"));
        Explicit e(GetCurveByOid(c.oid), c.cofactor);
        const char* got = DeterminateCurveOID(&e.params);
        if (c.expected == nullptr) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.expected);
        }
    }
    EXPECT_EQ(DeterminateCurveOID(nullptr), nullptr);
    Explicit compressed(GetCurveByOid("1.2.643.2.2.35.1"));
    // Only the prefix byte changes, to that of a compressed point, while the coordinates still
    // match the curve.
    compressed.point[0] = 0x02;
    EXPECT_EQ(DeterminateCurveOID(&compressed.params), nullptr);
    Explicit shortPoint(GetCurveByOid("1.2.643.2.2.35.1"));
    // One byte short: the length has to fit the field size exactly.
    shortPoint.params.basePointLength -= 1;
    EXPECT_EQ(DeterminateCurveOID(&shortPoint.params), nullptr);
}

TEST_F(EcTest, PointOnCurveOfEachBaseAndAlteredPoint)
{
    for (const BuiltIn& b : builtIns) {
        SCOPED_TRACE(b.oid);
        const FpCurve* c = GetCurveByOid(b.oid);
        Bytes point = Field(c->x, c->bits);
        Bytes y = Field(c->y, c->bits);
        point.insert(point.end(), y.begin(), y.end());
        EXPECT_EQ(PointOnCurve(instance(), point.data(), point.size(), b.oid), GK_SUCCESS);
        // For a given x only y and p - y lie on the curve, and y with its lowest bit flipped is
        // neither here. The answer is then 0, which is distinct from the bad-arguments status for
        // input that could not be checked.
        point.back() ^= 1;
        EXPECT_EQ(PointOnCurve(instance(), point.data(), point.size(), b.oid), 0u);
    }
    uint8_t point[64] = {1};
    EXPECT_EQ(PointOnCurve(instance(), point, 0, "test"), GK_ERROR_BAD_ARGS);
    EXPECT_EQ(PointOnCurve(instance(), nullptr, 64, "test"), GK_ERROR_BAD_ARGS);
    EXPECT_EQ(PointOnCurve(instance(), point, 64, nullptr), GK_ERROR_BAD_ARGS);
    EXPECT_EQ(PointOnCurve(nullptr, point, 64, "test"), GK_ERROR_BAD_ARGS);
    // An unknown identifier counts as a bad argument and not as a point off the curve.
    EXPECT_EQ(PointOnCurve(instance(), point, 64, "1.2.3"), GK_ERROR_BAD_ARGS);
}

TEST_F(EcTest, PointOnCurveOfTheExamplePublicKeys)
{
    auto blocks = testsupport::readVectors("gost3410-2012.txt");
    auto a1 = testsupport::findVector(blocks, "gost3410-2012-a1");
    Bytes q = fromHex(a1.at("qx"));
    Bytes qy = fromHex(a1.at("qy"));
    // The export takes the point as x followed by y, with no prefix byte.
    q.insert(q.end(), qy.begin(), qy.end());
    EXPECT_EQ(PointOnCurve(instance(), q.data(), q.size(), "test"), GK_SUCCESS);
    EXPECT_EQ(PointOnCurve(instance(), q.data(), q.size(), "1.2.643.2.2.35.1"), 0u);
}

TEST_F(EcTest, GenerateCorrectSequenceGivesScalarsBelowQAndPurges)
{
    for (const char* oid : {"1.2.643.7.1.2.1.1.1", "1.2.643.2.2.35.1", "1.2.643.7.1.2.1.2.1"}) {
        SCOPED_TRACE(oid);
        const FpCurve* c = GetCurveByOid(oid);
        const uint32_t n = c->bits / 8;
        Bytes out(n);
        // The length must be the curve's own, so 31 bytes for a 256-bit curve are refused.
        EXPECT_EQ(GenerateCorrectSequence(instance(), out.data(), n - 1, c), GK_ERROR_BAD_ARGS);
        for (int round = 0; round < 20; ++round) {
            ASSERT_EQ(GenerateCorrectSequence(instance(), out.data(), n, c), GK_SUCCESS);
            Z k = gmpref::FromBytes(out.data(), n);
            Z q = gmpref::FromBytes(c->q, 64);
            EXPECT_LT(mpz_cmp(k.v, q.v), 0);
            EXPECT_GT(mpz_sgn(k.v), 0);
            // The bounds are worked out again here, so the scalar that came out is tested by the
            // same statistical rule rather than trusted on the status alone.
            RandomSequenceBounds bounds;
            CurveRandomBounds(n, &bounds);
            EXPECT_EQ(TestRandomSequence(out.data(), &bounds), GK_SUCCESS);
            // No slot holds the scalar after the call.
            const uint32_t* blockA = pool()->blockA;
            const uint32_t w = pool()->width;
            std::vector<uint32_t> kw(w);
            gmpref::ToWords(k, kw.data(), w);
            for (uint32_t s = 0; s + 1 < BIGINT_SLOTS_A; ++s) {
                // The comparison starts at word 1, so a slot that differs from the scalar only in
                // word 0 still counts as holding it.
                ASSERT_NE(std::memcmp(blockA + s * w + 1, kw.data() + 1, (w - 1) * 4), 0) << "slot " << s;
            }
        }
    }
}

TEST(EcBoundsTest, BoundsForBothCurveSizes)
{
    RandomSequenceBounds b;
    // 32 bytes have 256 bits, and the range 100 to 156 for the ones is centred on 128.
    // Neighbouring bits can differ in 255 places, so the range for changes ends one lower.
    CurveRandomBounds(32, &b);
    EXPECT_EQ(b.length, 32u);
    EXPECT_EQ(b.onesLow, 100u);
    EXPECT_EQ(b.onesHigh, 156u);
    EXPECT_EQ(b.changesLow, 100u);
    EXPECT_EQ(b.changesHigh, 155u);
    EXPECT_EQ(b.maxRun, 24u);
    CurveRandomBounds(64, &b);
    EXPECT_EQ(b.length, 64u);
    EXPECT_EQ(b.onesLow, 217u);
    EXPECT_EQ(b.onesHigh, 294u);
    EXPECT_EQ(b.changesLow, 217u);
    EXPECT_EQ(b.changesHigh, 293u);
    EXPECT_EQ(b.maxRun, 24u);
}

TEST_F(EcTest, ScalarMultipleEdgeValuesOnEveryCurve)
{
    for (const BuiltIn& b : builtIns) {
        const FpCurve* c = GetCurveByOid(b.oid);
        gmpref::Curve ref = ReferenceOf(c);
        gmpref::Point g = gmpref::Base(ref);
        std::vector<Z> ks;
        Z one("1"), three("3");
        Z qm1, qp1, twoQ;
        // q is odd, so q - 1 is an even scalar, and its product is the base point with y negated.
        // q + 1 must give the base point itself.
        mpz_sub_ui(qm1.v, ref.q.v, 1);
        mpz_add_ui(qp1.v, ref.q.v, 1);
        ks = {one, three, qm1, qp1};
        for (const Z& k : ks) {
            gmpref::Point got;
            ASSERT_EQ(Multiply(c, k, &got), GK_SUCCESS) << Describe(b.oid, k);
            // The reference gets k reduced modulo q, the engine the raw value, so the engine has
            // to cope with scalars above q.
            gmpref::Point want = gmpref::Multiply(ref, gmpref::Mod(k, ref.q), g);
            EXPECT_TRUE(got.x == want.x && got.y == want.y) << Describe(b.oid, k);
        }
        gmpref::Point got;
        // Multiples of q, and 0 below, lead to infinity, which must come back as status 0 and not
        // as some pair of coordinates.
        EXPECT_EQ(Multiply(c, ref.q, &got), 0u) << Describe(b.oid, ref.q);
        mpz_mul_ui(twoQ.v, ref.q.v, 2);
        EXPECT_EQ(Multiply(c, twoQ, &got), 0u) << Describe(b.oid, twoQ);
        EXPECT_EQ(Multiply(c, Z("0"), &got), 0u);
    }
}

TEST_F(EcTest, RandomScalarsAgainstReference)
{
    const unsigned seed = 20261215;
    // Both generators start from the same seed, which is printed on failure, so a failing case can
    // be repeated.
    std::mt19937_64 rng(seed);
    gmp_randstate_t state;
    gmp_randinit_default(state);
    gmp_randseed_ui(state, seed);
    for (const BuiltIn& b : builtIns) {
        const FpCurve* c = GetCurveByOid(b.oid);
        gmpref::Curve ref = ReferenceOf(c);
        gmpref::Point g = gmpref::Base(ref);
        const int rounds = 200;
        for (int i = 0; i < rounds; ++i) {
            Z k;
            switch (i % 4) {
            case 0:  // any value of the curve size
                mpz_urandomb(k.v, state, c->bits);
                break;
            case 1:  // below q
                mpz_urandomm(k.v, state, ref.q.v);
                break;
            case 2:  // fills the headroom word too
                // 256 + 32 = 288 bits take all 9 words, far above q.
                mpz_urandomb(k.v, state, c->bits + 32);
                break;
            default:  // short scalars
                // 1 to 40 bits, which reaches scalars with few digits that a uniform draw would
                // practically not produce.
                mpz_urandomb(k.v, state, 1 + rng() % 40);
                break;
            }
            // Short draws often give 0; that scalar has its check in the edge-value test.
            if (mpz_sgn(k.v) == 0) {
                continue;
            }
            gmpref::Point got;
            gmpref::Point want = gmpref::Multiply(ref, gmpref::Mod(k, ref.q), g);
            uint32_t status = Multiply(c, k, &got);
            if (want.infinity) {
                EXPECT_EQ(status, 0u) << "seed " << seed << " " << Describe(b.oid, k);
                continue;
            }
            ASSERT_EQ(status, GK_SUCCESS) << "seed " << seed << " " << Describe(b.oid, k);
            ASSERT_TRUE(got.x == want.x && got.y == want.y) << "seed " << seed << " " << Describe(b.oid, k);
        }
    }
    gmp_randclear(state);
}

TEST_F(EcTest, PortableKernelAgreesWithReference)
{
    // The switch is shared by the whole process, so the old value is kept and put back after the
    // loops.
    bool saved = field::useAdx;
    field::useAdx = false;
    gmp_randstate_t state;
    gmp_randinit_default(state);
    gmp_randseed_ui(state, 5);
    for (const char* oid : {"test", "1.2.643.7.1.2.1.1.1", "1.2.643.7.1.2.1.2.1"}) {
        const FpCurve* c = GetCurveByOid(oid);
        gmpref::Curve ref = ReferenceOf(c);
        for (int i = 0; i < 30; ++i) {
            Z k;
            mpz_urandomm(k.v, state, ref.q.v);
            gmpref::Point want = gmpref::Multiply(ref, k, gmpref::Base(ref));
            gmpref::Point got;
            ASSERT_EQ(Multiply(c, k, &got), GK_SUCCESS) << Describe(oid, k);
            ASSERT_TRUE(got.x == want.x && got.y == want.y) << Describe(oid, k);
        }
    }
    gmp_randclear(state);
    field::useAdx = saved;
}

TEST_F(EcTest, OtherPointsThanTheBase)
{
    gmp_randstate_t state;
    gmp_randinit_default(state);
    gmp_randseed_ui(state, 7);
    for (const char* oid : {"1.2.643.7.1.2.1.1.1", "1.2.643.2.2.35.1", "1.2.643.7.1.2.1.2.1"}) {
        const FpCurve* c = GetCurveByOid(oid);
        gmpref::Curve ref = ReferenceOf(c);
        for (int i = 0; i < 10; ++i) {
            Z j, k;
            mpz_urandomm(j.v, state, ref.q.v);
            mpz_urandomm(k.v, state, ref.q.v);
            // A multiple of the base point, so p lies in the subgroup of order q and the product
            // is infinity only when k is a multiple of q.
            gmpref::Point p = gmpref::Multiply(ref, j, gmpref::Base(ref));
            gmpref::Point want = gmpref::Multiply(ref, k, p);
            gmpref::Point got;
            ASSERT_EQ(Multiply(c, k, &got, &p), GK_SUCCESS) << Describe(oid, k);
            ASSERT_TRUE(got.x == want.x && got.y == want.y) << Describe(oid, k);
        }
    }
    gmp_randclear(state);
}

TEST_F(EcTest, PublicKeysOfTheStandardsExamples)
{
    auto blocks = testsupport::readVectors("gost3410-2012.txt");
    struct Case {
        const char* name;
        uint32_t bits;
    };
    for (const Case& cs : {Case{"gost3410-2012-a1", 256}, Case{"gost3410-2012-a2", 512}}) {
        SCOPED_TRACE(cs.name);
        auto v = testsupport::findVector(blocks, cs.name);
        // These blocks name their base point px and py, since the same block also holds the points
        // of the signature example.
        FpCurve curve = CurveFromVector(v, cs.bits, "px", "py");
        gmpref::Point got;
        // The private key d times the base point must be the public key.
        ASSERT_EQ(Multiply(&curve, Z(v.at("d")), &got), GK_SUCCESS);
        EXPECT_EQ(got.x, Z(v.at("qx")));
        EXPECT_EQ(got.y, Z(v.at("qy")));
        ASSERT_EQ(Multiply(&curve, Z(v.at("k")), &got), GK_SUCCESS);
        EXPECT_EQ(got.x, Z(v.at("cx")));
        // The signature's first half is the x coordinate of k x P reduced modulo q. The reduction
        // matters because x is only known to be below p.
        Z r = gmpref::Mod(got.x, Z(v.at("q")));
        EXPECT_EQ(r, Z(v.at("r")));
    }
    // The built-in test curve is the A.1 curve.
    auto a1 = testsupport::findVector(blocks, "gost3410-2012-a1");
    gmpref::Point got;
    ASSERT_EQ(Multiply(GetCurveByOid("test"), Z(a1.at("d")), &got), GK_SUCCESS);
    EXPECT_EQ(got.x, Z(a1.at("qx")));
    EXPECT_EQ(got.y, Z(a1.at("qy")));
}

TEST_F(EcTest, PathCounterGrowsByTheFixedAmount)
{
    gmp_randstate_t state;
    gmp_randinit_default(state);
    gmp_randseed_ui(state, 11);
    for (const char* oid : {"1.2.643.2.2.35.1", "1.2.643.7.1.2.1.1.1", "1.2.643.7.1.2.1.2.1"}) {
        const FpCurve* c = GetCurveByOid(oid);
        gmpref::Curve ref = ReferenceOf(c);
        for (int i = 0; i < 12; ++i) {
            Z k;
            if (i < 4) {
                // The scalars 1, 3, 5 and 7 for the first four rounds. Later odd rounds draw the
                // full size and even ones 20 * i bits, for example 80 bits in round 4.
                mpz_set_ui(k.v, 1 + 2 * i);  // one to a few digits
            } else {
                mpz_urandomb(k.v, state, i % 2 ? c->bits : 20 * i);
            }
            SetCurve(pool(), c);
            // Any start value will do, as only the growth is tested; this one would also show a
            // counter that was reset on the way.
            SetPathCounter(pool(), 0x12345678u);
            uint32_t* kSlot = BigIntSlot(pool(), SLOT_SCALAR);
            gmpref::ToWords(k, kSlot, width());
            ASSERT_EQ(EcPointMultiply(instance(), kSlot), GK_SUCCESS) << Describe(oid, k);
            // The expected growth is a function of the width alone. A scalar of one digit and a
            // full-size one must take the same number of counted steps, so a shortcut for short
            // scalars would break this check.
            EXPECT_EQ(pool()->pathCounter, 0x12345678u + EcPathCounterIncrement(width())) << Describe(oid, k);
        }
    }
    gmp_randclear(state);
    // One window stands for four bits: 9 words less the headroom word are 256 bits, or 64 windows,
    // and 17 words give 128.
    EXPECT_EQ(EcWindowCount(9), 64u);
    EXPECT_EQ(EcWindowCount(17), 128u);
}

TEST_F(EcTest, EqualInputsGiveEqualResultsDespiteBlinding)
{
    const FpCurve* c = GetCurveByOid("1.2.643.7.1.2.1.1.1");
    gmpref::Curve ref = ReferenceOf(c);
    Z k("5ad3c1e0f00d5eedcafe1234567890abcdef0123456789abcdef0123456789ab");
    gmpref::Point first, second;
    ASSERT_EQ(Multiply(c, k, &first), GK_SUCCESS);
    std::vector<uint32_t> zFirst(BigIntSlot(pool(), SLOT_Z), BigIntSlot(pool(), SLOT_Z) + width());
    // The second run may use other blinding values inside, but none of that may show in the affine
    // result.
    ASSERT_EQ(Multiply(c, k, &second), GK_SUCCESS);
    EXPECT_TRUE(first.x == second.x && first.y == second.y);
    // An even k and k + q give the same point.
    Z even("1000"), evenPlusQ;
    // q is odd, so adding it turns the even 0x1000 into an odd scalar of full length. The two runs
    // reach the same point from recodings that have little in common.
    mpz_add(evenPlusQ.v, even.v, ref.q.v);
    ASSERT_EQ(Multiply(c, even, &first), GK_SUCCESS);
    ASSERT_EQ(Multiply(c, evenPlusQ, &second), GK_SUCCESS);
    EXPECT_TRUE(first.x == second.x && first.y == second.y);
}

// Scalars whose last addition meets P1 = +-P2 (k = 2d modulo q for a digit d)
// and other small or near-q scalars: the right point, or 0 for infinity.
TEST_F(EcTest, ContrivedScalarsNeverGiveAWrongPoint)
{
    for (const char* oid : {"test", "1.2.643.7.1.2.1.1.1", "1.2.643.2.2.35.1", "1.2.643.7.1.2.1.1.4"}) {
        const FpCurve* c = GetCurveByOid(oid);
        gmpref::Curve ref = ReferenceOf(c);
        gmpref::Point g = gmpref::Base(ref);
        // Near q this covers the 81 scalars from q - 40 to q + 40, and near zero only 1 to 40,
        // since a delta of 0 or below is skipped there. That makes 121 scalars per curve, one of
        // them q itself with infinity as its result.
        for (long delta = -40; delta <= 40; ++delta) {
            for (int nearQ = 0; nearQ < 2; ++nearQ) {
                Z k;
                if (nearQ) {
                    mpz_set(k.v, ref.q.v);
                    if (delta < 0) {
                        mpz_sub_ui(k.v, k.v, static_cast<unsigned long>(-delta));
                    } else {
                        mpz_add_ui(k.v, k.v, static_cast<unsigned long>(delta));
                    }
                } else if (delta > 0) {
                    mpz_set_ui(k.v, static_cast<unsigned long>(delta));
                } else {
                    continue;
                }
                gmpref::Point want = gmpref::Multiply(ref, gmpref::Mod(k, ref.q), g);
                gmpref::Point got;
                uint32_t status = Multiply(c, k, &got);
                if (want.infinity) {
                    EXPECT_EQ(status, 0u) << Describe(oid, k);
                } else {
                    ASSERT_EQ(status, GK_SUCCESS) << Describe(oid, k);
                    EXPECT_TRUE(got.x == want.x && got.y == want.y) << Describe(oid, k);
                }
            }
        }
    }
}

// Points of the whole group of tc26 256-bit set A (cofactor 4, p = 3 mod 4):
// the first point with x >= x0.
gmpref::Point PointFrom(const gmpref::Curve& ref, Z* x)
{
    // Tries one x after another: about half of them have a right-hand side that is a square, so
    // the search ends quickly.
    for (;; mpz_add_ui(x->v, x->v, 1)) {
        Z rhs, y, e, ax;
        mpz_powm_ui(rhs.v, x->v, 3, ref.p.v);
        mpz_mul(ax.v, ref.a.v, x->v);
        mpz_add(rhs.v, rhs.v, ax.v);
        mpz_add(rhs.v, rhs.v, ref.b.v);
        mpz_mod(rhs.v, rhs.v, ref.p.v);
        // Only 1 means a non-zero square. The value -1 has no root, and 0 would give a point with
        // y = 0, which is passed over too.
        if (mpz_legendre(rhs.v, ref.p.v) != 1) {
            continue;
        }
        // When p = 3 mod 4, a square r has the root r^((p + 1) / 4). With p = 7 and r = 2 the
        // exponent is 2 and the root 4, and 4 * 4 = 16 = 2 mod 7. For another kind of prime this y
        // would be wrong.
        mpz_add_ui(e.v, ref.p.v, 1);
        mpz_fdiv_q_2exp(e.v, e.v, 2);
        mpz_powm(y.v, rhs.v, e.v, ref.p.v);
        gmpref::Point r;
        r.infinity = false;
        r.x = *x;
        r.y = y;
        // Moves past the x just used, so the next call with the same variable finds a new point.
        mpz_add_ui(x->v, x->v, 1);
        return r;
    }
}

// A point of order 4: q x R for a point R of the whole group.
gmpref::Point PointOfOrderFour(const gmpref::Curve& ref)
{
    Z x("2");
    for (int tries = 0; tries < 200; ++tries) {
        // Multiplying by q removes the part of order q and leaves a point whose order divides the
        // cofactor 4.
        gmpref::Point small = gmpref::Multiply(ref, ref.q, PointFrom(ref, &x));
        // Neither the point nor its double may be infinity, which rules out the orders 1 and 2 and
        // leaves exactly 4.
        if (!small.infinity && !gmpref::Multiply(ref, Z("2"), small).infinity) {
            return small;
        }
    }
    return gmpref::Point();
}

TEST_F(EcTest, PointOfSmallOrderGivesZero)
{
    const FpCurve* c = GetCurveByOid("1.2.643.7.1.2.1.1.1");
    gmpref::Curve ref = ReferenceOf(c);
    gmpref::Point small = PointOfOrderFour(ref);
    ASSERT_FALSE(small.infinity);
    gmpref::Point four = gmpref::Multiply(ref, Z("4"), small);
    ASSERT_TRUE(four.infinity);
    // One odd digit runs no window: the table entry itself, which is right.
    for (const char* k : {"1", "3", "5", "f"}) {
        gmpref::Point got;
        gmpref::Point want = gmpref::Multiply(ref, Z(k), small);
        ASSERT_EQ(Multiply(c, Z(k), &got, &small), GK_SUCCESS) << k;
        EXPECT_TRUE(got.x == want.x && got.y == want.y) << k;
    }
    // Longer scalars double the accumulator into infinity, where it stays.
    for (const char* k : {"2", "11", "123456789abcdef", "3fffffffffffffffffffffffffffffff"}) {
        gmpref::Point got;
        EXPECT_EQ(Multiply(c, Z(k), &got, &small), 0u) << k;
    }
}

// z1 x G + z2 x Q of the verification against the reference.
class PublicSumTest : public EcTest {
protected:
    // Status, whether it ran, and the affine sum.
    uint32_t Sum(const FpCurve* curve, const Z& z1, const Z& z2, const gmpref::Point& q, bool* done,
                 gmpref::Point* out)
    {
        EXPECT_EQ(SetCurve(pool(), curve), GK_SUCCESS);
        const uint32_t w = width();
        // The four inputs borrow slots that belong to other steps, so they are filled only after
        // SetCurve and just before the call.
        uint32_t* s1 = BigIntSlot(pool(), SLOT_DIGEST);
        uint32_t* s2 = BigIntSlot(pool(), SLOT_WORK);
        uint32_t* qx = BigIntSlot(pool(), SLOT_SHARE);
        uint32_t* qy = BigIntSlot(pool(), SLOT_MASK);
        gmpref::ToWords(z1, s1, w);
        gmpref::ToWords(z2, s2, w);
        gmpref::ToWords(q.x, qx, w);
        gmpref::ToWords(q.y, qy, w);
        uint32_t status = EcPublicSum(instance(), s1, s2, qx, qy, done);
        // Both conditions count: done says whether the sum was computed at all, and the status
        // whether it is a finite point.
        ReadResult(*done && status == GK_SUCCESS, out);
        return status;
    }

    void Expect(const FpCurve* curve, const gmpref::Curve& ref, const Z& z1, const Z& z2, const gmpref::Point& q,
                const std::string& what)
    {
        gmpref::Point want =
            gmpref::Add(ref, gmpref::Multiply(ref, z1, gmpref::Base(ref)), gmpref::Multiply(ref, z2, q));
        gmpref::Point got;
        bool done = false;
        uint32_t status = Sum(curve, z1, z2, q, &done, &got);
        // Separates a sum that ran and came to infinity, done with status 0, from one that was
        // turned down. Only the first is acceptable here.
        ASSERT_TRUE(done) << what;
        if (want.infinity) {
            EXPECT_EQ(status, 0u) << what;
            return;
        }
        ASSERT_EQ(status, GK_SUCCESS) << what;
        EXPECT_TRUE(got.x == want.x && got.y == want.y) << what << " z1 = " << z1 << " z2 = " << z2;
    }
};

TEST_F(PublicSumTest, AgainstReferenceOnEveryCurveAndKernel)
{
    gmp_randstate_t state;
    gmp_randinit_default(state);
    gmp_randseed_ui(state, 11);
    const bool saved = field::useAdx;
    for (bool adx : {true, false}) {
        // Switches the kernel on only if it was on before the test. Where it was off, both passes
        // run the portable code.
        field::useAdx = adx && saved;
        for (const BuiltIn& b : builtIns) {
            const FpCurve* c = GetCurveByOid(b.oid);
            gmpref::Curve ref = ReferenceOf(c);
            const std::string what = std::string(b.oid) + (adx ? "" : " portable");
            gmpref::Point g = gmpref::Base(ref);
            gmpref::Point minusG = g;
            // The opposite point has the same x and the y coordinate p - y.
            mpz_sub(minusG.y.v, ref.p.v, g.y.v);
            Z qm1, qm2;
            mpz_sub_ui(qm1.v, ref.q.v, 1);
            mpz_sub_ui(qm2.v, ref.q.v, 2);
            // Q = G and Q = -G meet the doubling and the opposite point in the chain.
            struct Case {
                Z z1, z2;
                const gmpref::Point* q;
            };
            // The results are small multiples of G that can be checked by hand. 1 and 1 with Q = G
            // give 2G, 1 and q - 1 give infinity, and 2 and q - 1 give G. With Q = -G, 5 and 5
            // cancel to infinity, while q - 1 and q - 2 give -G + 2G = G.
            const Case cases[] = {
                {Z("1"), Z("1"), &g},      {Z("1"), qm1, &g},       {Z("2"), qm1, &g},
                {Z("5"), Z("5"), &minusG}, {qm1, qm1, &g},          {qm1, qm2, &minusG},
                {Z("1"), Z("3"), &g},      {Z("10"), Z("f"), &g},   {Z("123456789"), Z("123456789"), &minusG},
            };
            for (const Case& k : cases) {
                Expect(c, ref, k.z1, k.z2, *k.q, what);
            }
            for (int i = 0; i < (adx ? 40 : 10); ++i) {
                Z j, z1, z2;
                mpz_urandomm(j.v, state, ref.q.v);
                mpz_urandomm(z1.v, state, ref.q.v);
                mpz_urandomm(z2.v, state, ref.q.v);
                // Every eighth round cuts the second scalar down, to 8 bits in round 7 and 40 bits
                // in round 39, so that one scalar runs out long before the other.
                if (i % 8 == 7) {
                    mpz_urandomb(z2.v, state, 1 + i % 60);  // short second scalar
                }
                Expect(c, ref, z1, z2, gmpref::Multiply(ref, j, g), what);
            }
        }
    }
    field::useAdx = saved;
    gmp_randclear(state);
}

// On the cofactor-4 curve: public keys outside the subgroup of order q are
// summed exactly; a key of small order is left to the two multiplications.
TEST_F(PublicSumTest, PointsOutsideTheSubgroup)
{
    const FpCurve* c = GetCurveByOid("1.2.643.7.1.2.1.1.1");
    gmpref::Curve ref = ReferenceOf(c);
    gmpref::Point small = PointOfOrderFour(ref);
    ASSERT_FALSE(small.infinity);
    gmpref::Point got;
    // Starts as true, so the false expected after the call has to be written by the call.
    bool done = true;
    Sum(c, Z("5"), Z("123456789abcdef"), small, &done, &got);
    EXPECT_FALSE(done);
    // Twice a point of order 4 has order 2, the other small order that must be turned down.
    gmpref::Point two = gmpref::Multiply(ref, Z("2"), small);
    Sum(c, Z("5"), Z("7"), two, &done, &got);
    EXPECT_FALSE(done);

    Z x("1000");
    // No step in the loop header: only points outside the subgroup are counted, and the search
    // goes on from the x that PointFrom left behind.
    for (int found = 0; found < 5;) {
        gmpref::Point r = PointFrom(ref, &x);
        // Infinity here means that the order of r divides q, so r lies in the subgroup.
        if (gmpref::Multiply(ref, ref.q, r).infinity) {
            continue;  // in the subgroup
        }
        ++found;
        Expect(c, ref, Z("abcdef0123456789"), Z("fedcba9876543210123"), r, "whole group");
        // and the multiplication of such a point
        Z k("3c1e0f00d5eedcafe1234567890abcdef0123456789abcdef0123456789ab77");
        gmpref::Point want = gmpref::Multiply(ref, k, r);
        ASSERT_EQ(Multiply(c, k, &got, &r), GK_SUCCESS);
        EXPECT_TRUE(got.x == want.x && got.y == want.y);
    }

    // Verification with the key of order 4 still answers "not verified".
    const uint32_t n = 32;
    Bytes key(2 * n), digest(n, 0x11), sig(2 * n, 0);
    // mpz_export writes only the significant bytes, so the start is moved to align the number to
    // the right in its 32 bytes. A 240-bit x takes 30 bytes and starts at offset 2. The vector was
    // filled with zeros, which supplies the leading bytes.
    mpz_export(key.data() + n - (mpz_sizeinbase(small.x.v, 2) + 7) / 8, nullptr, 1, 1, 0, 0, small.x.v);
    mpz_export(key.data() + 2 * n - (mpz_sizeinbase(small.y.v, 2) + 7) / 8, nullptr, 1, 1, 0, 0, small.y.v);
    // Both halves are small and non-zero, hence within the range from 1 to q - 1, so the signature
    // is not turned down for its range alone.
    sig[n - 1] = 3;
    sig[2 * n - 1] = 5;
    EXPECT_EQ(GostR3410_VerifyHash(instance(), key.data(), digest.data(), sig.data(), "1.2.643.7.1.2.1.1.1"), 0u);
}

// The recoding against its step rule: d = (k mod 32) - 16, k := (k - d) / 16
// while k has five bits or more, then the last digit k mod 16.
TEST_F(EcTest, RecodingFollowsTheStepRule)
{
    gmp_randstate_t state;
    gmp_randinit_default(state);
    gmp_randseed_ui(state, 13);
    for (const char* oid : {"1.2.643.7.1.2.1.1.1", "1.2.643.7.1.2.1.2.1"}) {
        ASSERT_EQ(SetCurve(pool(), GetCurveByOid(oid)), GK_SUCCESS);
        const uint32_t w = width();
        const uint32_t maxBits = 32 * (w - 1) + 1;  // k + q fills one bit of the headroom word
        std::vector<Z> ks = {Z("1"), Z("f"), Z("10"), Z("11"), Z("1f"), Z("20"), Z("21"), Z("ff"), Z("1ff")};
        // The step varies between 1 and 7, which gives the lengths 1, 3, 7, 8, 10, 14, 15 and so
        // on. All remainders modulo the digit size turn up without trying each length.
        for (uint32_t bits = 1; bits <= maxBits; bits += 1 + bits % 7) {
            for (int i = 0; i < 4; ++i) {
                Z k;
                mpz_urandomb(k.v, state, bits);
                // Sets the top bit, so the number has exactly the intended length and is never 0.
                mpz_setbit(k.v, bits - 1);
                ks.push_back(k);
            }
        }
        for (const Z& k : ks) {
            std::vector<int> want;
            Z v = k;
            // The number of steps follows from the bit length at the start: none up to 4 bits, one
            // for 5 to 8, two for 9 to 12, and 64 for 257.
            const int steps = mpz_sizeinbase(v.v, 2) >= 5 ? (static_cast<int>(mpz_sizeinbase(v.v, 2)) - 5) / 4 + 1 : 0;
            for (int i = 0; i < steps; ++i) {
                // Worked for hex 21, which is 33 with 6 bits and one step: 33 mod 32 = 1, so d =
                // -15, and (33 + 15) / 16 = 3 is the last digit. Check: 3 * 16 - 15 = 33. Digits
                // may be negative, which is why the sum below splits by sign; GMP takes only
                // unsigned small operands.
                int d = static_cast<int>(mpz_fdiv_ui(v.v, 32)) - 16;
                if (d > 0) {
                    mpz_sub_ui(v.v, v.v, static_cast<unsigned long>(d));
                } else {
                    mpz_add_ui(v.v, v.v, static_cast<unsigned long>(-d));
                }
                mpz_fdiv_q_2exp(v.v, v.v, 4);
                want.push_back(d);
            }
            want.push_back(static_cast<int>(mpz_fdiv_ui(v.v, 16)));
            uint32_t* slot = BigIntSlot(pool(), SLOT_WORK);
            gmpref::ToWords(k, slot, w);
            ASSERT_EQ(EcRecodeScalar(pool(), slot), 1u);
            // The digits lie as signed bytes in a slot of block B that is otherwise addressed as
            // words, lowest digit first.
            const int8_t* digits = reinterpret_cast<const int8_t*>(BigIntSlotB(pool(), SLOTB_DIGITS));
            ASSERT_EQ(pool()->digitCount, want.size()) << k;
            for (size_t i = 0; i < want.size(); ++i) {
                ASSERT_EQ(digits[i], want[i]) << k << " digit " << i;
            }
            // The recoding uses up its input: the slot must be zero afterwards, so the scalar has
            // to be written again before another run.
            EXPECT_TRUE(BigIntIsZero(slot, w));
        }
    }
    gmp_randclear(state);
}

TEST_F(EcTest, NoSlotHoldsTheScalarAfterPurge)
{
    const FpCurve* c = GetCurveByOid("1.2.643.2.2.35.1");
    Z k("3c1e0f00d5eedcafe1234567890abcdef0123456789abcdef0123456789ab77");
    gmpref::Point got;
    ASSERT_EQ(Multiply(c, k, &got), GK_SUCCESS);
    // The multiplication alone makes no promise about what stays in the slots; the scan below
    // holds only after this call.
    ASSERT_EQ(PurgeBigInts(instance(), pool()), GK_SUCCESS);
    const uint32_t w = width();
    std::vector<uint32_t> kw(w);
    gmpref::ToWords(k, kw.data(), w);
    // Both blocks are scanned to the last slot. Word 0 is left out of the comparison, so a copy
    // altered only there is still found.
    for (uint32_t s = 0; s < BIGINT_SLOTS_A; ++s) {
        EXPECT_NE(std::memcmp(pool()->blockA + s * w + 1, kw.data() + 1, (w - 1) * 4), 0) << s;
    }
    for (uint32_t s = 0; s < BIGINT_SLOTS_B; ++s) {
        EXPECT_NE(std::memcmp(pool()->blockB + s * w + 1, kw.data() + 1, (w - 1) * 4), 0) << s;
    }
}

TEST_F(EcTest, MultiplyRefusesMissingInputs)
{
    // The curve is set first, so the null argument is the only thing wrong with each call. The
    // answer is 0, the same as for infinity, and not the bad-arguments status.
    SetCurve(pool(), GetCurveByOid("test"));
    EXPECT_EQ(EcPointMultiply(nullptr, BigIntSlot(pool(), SLOT_SCALAR)), 0u);
    EXPECT_EQ(EcPointMultiply(instance(), nullptr), 0u);
}

TEST_F(EcTest, AffineAdditionAgainstReference)
{
    gmp_randstate_t state;
    gmp_randinit_default(state);
    gmp_randseed_ui(state, 3);
    for (const char* oid : {"test", "1.2.643.7.1.2.1.1.1", "1.2.643.7.1.2.1.2.1"}) {
        const FpCurve* c = GetCurveByOid(oid);
        gmpref::Curve ref = ReferenceOf(c);
        ASSERT_EQ(SetCurve(pool(), c), GK_SUCCESS);
        const uint32_t w = width();
        // Coordinates go in and come out as ordinary numbers here, not in Montgomery form, so the
        // result slots are read without a conversion.
        uint32_t* x1 = BigIntSlot(pool(), SLOT_SCALAR);
        uint32_t* y1 = BigIntSlot(pool(), SLOT_SHARE);
        uint32_t* x2 = BigIntSlot(pool(), SLOT_MASK);
        uint32_t* y2 = BigIntSlot(pool(), SLOT_DIGEST);
        uint32_t* rx = BigIntSlot(pool(), SLOT_WORK);
        uint32_t* ry = BigIntSlot(pool(), SLOT_EUCLID_C0);
        const uint32_t* p = BigIntSlot(pool(), SLOT_CURVE_P);
        for (int i = 0; i < 6; ++i) {
            Z j, k;
            mpz_urandomm(j.v, state, ref.q.v);
            mpz_urandomm(k.v, state, ref.q.v);
            gmpref::Point a = gmpref::Multiply(ref, j, gmpref::Base(ref));
            // The last round adds a point to itself, where the slope of the chord would be 0 / 0
            // and the tangent has to be used.
            gmpref::Point b = i == 5 ? a : gmpref::Multiply(ref, k, gmpref::Base(ref));
            gmpref::Point want = gmpref::Add(ref, a, b);
            gmpref::ToWords(a.x, x1, w);
            gmpref::ToWords(a.y, y1, w);
            gmpref::ToWords(b.x, x2, w);
            gmpref::ToWords(b.y, y2, w);
            ASSERT_EQ(PointAddition(pool(), x1, y1, x2, y2, p, 0, rx, ry), GK_SUCCESS) << oid;
            EXPECT_EQ(gmpref::FromWords(rx, w), want.x) << oid;
            EXPECT_EQ(gmpref::FromWords(ry, w), want.y) << oid;
            // P + (-P) is refused.
            Z negY;
            // The points (x, y) and (x, p - y) add up to infinity, which two affine coordinates
            // cannot express, so the function must refuse.
            mpz_sub(negY.v, ref.p.v, a.y.v);
            gmpref::ToWords(a.x, x2, w);
            gmpref::ToWords(negY, y2, w);
            EXPECT_EQ(PointAddition(pool(), x1, y1, x2, y2, p, 0, rx, ry), GK_ERROR_BAD_ARGS);
        }
    }
    gmp_randclear(state);
}

}  // namespace

namespace {

// The separate point steps (Jacobian doubling, mixed addition) on pool slots
// in Montgomery form: 2G, 3G, 6G and 7G against the reference.
TEST_F(EcTest, JacobianStepsAgreeWithReference)
{
    for (const char* oid : {"test", "1.2.643.2.2.35.1", "1.2.643.7.1.2.1.1.1", "1.2.643.7.1.2.1.2.1"}) {
        SCOPED_TRACE(oid);
        const FpCurve* c = GetCurveByOid(oid);
        gmpref::Curve ref = ReferenceOf(c);
        ASSERT_EQ(SetCurve(pool(), c), GK_SUCCESS);
        const uint32_t w = width();
        _bigIntPool* p = pool();
        const uint32_t* prime = BigIntSlot(p, SLOT_CURVE_P);
        // The conversions below depend on this constant for the prime, so it has to come first.
        ASSERT_EQ(MontgomeryConstant(p, prime), 1u);
        uint32_t* x = BigIntSlot(p, SLOT_X);
        uint32_t* y = BigIntSlot(p, SLOT_Y);
        ToMontgomery(p, BigIntSlot(p, SLOT_BASE_X), prime, x);
        ToMontgomery(p, BigIntSlot(p, SLOT_BASE_Y), prime, y);
        // The step functions take no curve argument, so the coefficient a must already be waiting
        // in its slot in Montgomery form.
        ToMontgomery(p, BigIntSlot(p, SLOT_CURVE_A), prime, BigIntSlot(p, SLOT_A_MONT));
        uint32_t* X = BigIntSlotB(p, SLOTB_TABLE_X);
        uint32_t* Y = BigIntSlotB(p, SLOTB_TABLE_Y);
        uint32_t* Zs = BigIntSlot(p, SLOT_Z);
        // The running point starts as a copy of the base point with Z = 1. It needs slots of its
        // own, because x and y stay unchanged as the point that EcAddMixed adds.
        std::memcpy(X, x, w * sizeof(uint32_t));
        std::memcpy(Y, y, w * sizeof(uint32_t));
        ToMontgomery(p, BigIntSlot(p, SLOT_ONE), prime, Zs);

        // Turns the running point into affine form on the GMP side, x = X / Z^2 and y = Y / Z^3,
        // and only reads the slots, so the chain of steps can go on after each check.
        auto affine = [&]() {
            std::vector<uint32_t> words(w);
            auto plain = [&](uint32_t* s) {
                FromMontgomery(p, s, prime, words.data());
                return gmpref::FromWords(words.data(), w);
            };
            Z jx = plain(X), jy = plain(Y), jz = plain(Zs), zi, t;
            gmpref::Point r;
            r.infinity = false;
            // mpz_invert returns 0 when there is no inverse, which is the case for Z = 0, the
            // point at infinity.
            EXPECT_NE(mpz_invert(zi.v, jz.v, ref.p.v), 0);
            mpz_mul(t.v, zi.v, zi.v);
            mpz_mul(r.x.v, jx.v, t.v);
            mpz_mod(r.x.v, r.x.v, ref.p.v);
            mpz_mul(t.v, t.v, zi.v);
            mpz_mul(r.y.v, jy.v, t.v);
            mpz_mod(r.y.v, r.y.v, ref.p.v);
            return r;
        };
        auto expect = [&](unsigned long k, const char* step) {
            Z kz;
            mpz_set_ui(kz.v, k);
            gmpref::Point want = gmpref::Multiply(ref, kz, gmpref::Base(ref));
            gmpref::Point got = affine();
            EXPECT_TRUE(got.x == want.x && got.y == want.y) << step << " " << k << "G";
        };
        // Each step works on the result of the one before: 2 = 2 * 1, 3 = 2 + 1, 6 = 2 * 3 and 7 =
        // 6 + 1. From the second doubling on Z is no longer 1, so the general formulas are
        // exercised as well.
        ASSERT_EQ(EcDoubleJacobian(p, X, Y, Zs), 1u);
        expect(2, "double");
        ASSERT_EQ(EcAddMixed(p, X, Y, Zs, x, y), 1u);
        expect(3, "add");
        ASSERT_EQ(EcDoubleJacobian(p, X, Y, Zs), 1u);
        expect(6, "double");
        ASSERT_EQ(EcAddMixed(p, X, Y, Zs, x, y), 1u);
        expect(7, "add");
    }
}

}  // namespace
