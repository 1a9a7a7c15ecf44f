// 512-bit products and squares modulo 2^512 - 569: latency (each result is
// the next input) and throughput (two independent chains) of the plain-domain
// kernels, and of the special-form Montgomery product beside them. The
// per_op counter is the time of one product.
#include <benchmark/benchmark.h>

#include <random>

#include "CryptoLibrary/Math/FieldArith.h"
#include "CryptoLibrary/Math/FieldPm8.h"

#if defined(__x86_64__)

namespace {

// Times 512-bit modular products by feeding each result back in as an operand, so a call has to
// wait for the one before it in its chain. The throughput cases alternate a chain in x with a
// chain in z, and neither reads the other's result, so the processor may overlap them. Each case
// checks for processor support, builds the same operands from a fixed seed, loops, then passes
// them to Finish for the time per product.
const u64 kC = 569;

struct Operands {
    u64 x[8], y[8], z[8], m[8];
    u64 m0inv;
};

Operands MakeOperands()
{
    Operands o;
    std::mt19937_64 rng(7);
    for (int i = 0; i < 8; ++i) {
        o.x[i] = rng();
        o.y[i] = rng();
        o.z[i] = rng();
        o.m[i] = ~static_cast<u64>(0);
    }
    o.x[7] >>= 1;  // below p
    o.y[7] >>= 1;
    o.z[7] >>= 1;
    // Limbs 1 to 7 are all ones, so a low limb of 2^64 - 569 makes m equal to 2^512 - 569.
    o.m[0] = 0 - kC;
    // m[0] is odd, so 1 is right in the lowest bit. Each step doubles the count of right bits (1,
    // 2, 4, 8, 16, 32, 64), so six steps fill the limb.
    u64 inv = 1;  // m[0]^-1 mod 2^64 by Newton steps
    for (int i = 0; i < 6; ++i) {
        inv *= 2 - o.m[0] * inv;
    }
    // Montgomery reduction takes the negated inverse: m[0] * m0inv is -1 mod 2^64.
    o.m0inv = 0 - inv;
    return o;
}

void Finish(benchmark::State& state, const Operands& o, int perIteration)
{
    benchmark::DoNotOptimize(o.x[0]);
    benchmark::DoNotOptimize(o.z[0]);
    // The rate flag scales the count by the iterations and divides by the elapsed time, and
    // kInvert turns that over: two products in a 20 ns iteration show as 10 ns.
    state.counters["per_op"] =
        benchmark::Counter(perIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

bool HaveAdx(benchmark::State& state)
{
    if (!field::useAdx) {
        state.SkipWithError("the processor lacks BMI2/ADX");
        return false;
    }
    return true;
}

void BM_PmMulLatency(benchmark::State& state)
{
    if (!HaveAdx(state)) return;
    Operands o = MakeOperands();
    for (auto _ : state) {
        field::PmMulAdx8(o.x, o.x, o.y, kC);
    }
    Finish(state, o, 1);
}

void BM_PmMulThroughput(benchmark::State& state)
{
    if (!HaveAdx(state)) return;
    Operands o = MakeOperands();
    for (auto _ : state) {
        field::PmMulAdx8(o.x, o.x, o.y, kC);
        field::PmMulAdx8(o.z, o.z, o.y, kC);
    }
    Finish(state, o, 2);
}

void BM_PmSqrLatency(benchmark::State& state)
{
    if (!HaveAdx(state)) return;
    Operands o = MakeOperands();
    for (auto _ : state) {
        field::PmSqrAdx8(o.x, o.x, kC);
    }
    Finish(state, o, 1);
}

void BM_PmSqrThroughput(benchmark::State& state)
{
    if (!HaveAdx(state)) return;
    Operands o = MakeOperands();
    for (auto _ : state) {
        field::PmSqrAdx8(o.x, o.x, kC);
        field::PmSqrAdx8(o.z, o.z, kC);
    }
    Finish(state, o, 2);
}

// The Montgomery kernel squares with its product.
void BM_MontMulSpecialLatency(benchmark::State& state)
{
    if (!HaveAdx(state)) return;
    Operands o = MakeOperands();
    for (auto _ : state) {
        field::MontMulSpecialAdx8(o.x, o.x, o.y, o.m, o.m0inv, kC);
    }
    Finish(state, o, 1);
}

void BM_MontMulSpecialThroughput(benchmark::State& state)
{
    if (!HaveAdx(state)) return;
    Operands o = MakeOperands();
    for (auto _ : state) {
        field::MontMulSpecialAdx8(o.x, o.x, o.y, o.m, o.m0inv, kC);
        field::MontMulSpecialAdx8(o.z, o.z, o.y, o.m, o.m0inv, kC);
    }
    Finish(state, o, 2);
}

BENCHMARK(BM_PmMulLatency);
BENCHMARK(BM_PmMulThroughput);
BENCHMARK(BM_PmSqrLatency);
BENCHMARK(BM_PmSqrThroughput);
BENCHMARK(BM_MontMulSpecialLatency);
BENCHMARK(BM_MontMulSpecialThroughput);

}  // namespace

#endif
