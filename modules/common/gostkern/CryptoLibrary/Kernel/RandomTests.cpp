// The routine test of a generator as a whole.
#include "RandomTests.h"

#include <stdlib.h>

#include "Library.h"
#include "RandomBits.h"

namespace {

const u64 regControlLength = 102400;
const u64 regControlBitsLow = 409600 - 1493;
const u64 regControlBitsHigh = 409600 + 1492;
const u64 regControlChiBound = 31641601;  // (chi-square bound 309) x 102400 + 1
const u64 regControlRunBound = 25;

// Far bounds: a sound generator's run reaches one of them with a chance of
// at most 8.353e-11 (chi-square 440 of 255 degrees: 5.14e-12; 3000 off the
// mean of the bit counts, 6.6 standard deviations: 3.351e-11 each; a run of
// 56 in 819200 bits: 1.137e-11). A refusal inside them is near its bound;
// one past them is a broken generator.
const u64 regControlChiFar = 45056001;  // (chi-square 440) x 102400 + 1
const u64 regControlBitsFarLow = 409600 - 3000;
const u64 regControlBitsFarHigh = 409600 + 3000;
const u64 regControlRunFar = 56;

// S / 256 with S = sum over v of (256 c_v - 102400)^2.
u64 ByteFrequency(const PrngRegStatistics* stats)
{
    u64 sum = 0;
    for (u64 v = 0; v < 256; ++v) {
        i64 d = static_cast<i64>(256 * stats->byteCounts[v]) - static_cast<i64>(regControlLength);
        sum += static_cast<u64>(d * d);
    }
    return sum / 256;
}

}  // namespace

void CountPrngRegStatistics(const u8* bytes, u64 length, PrngRegStatistics* stats)
{
    BitStats bits;
    for (u64 v = 0; v < 256; ++v) {
        stats->byteCounts[v] = 0;
    }
    for (u64 i = 0; i < length; ++i) {
        ++stats->byteCounts[bytes[i]];
        bits.add(bytes[i]);
    }
    stats->ones = bits.ones;
    stats->changes = bits.changes;
    stats->longestRun = bits.longestRun;
}

u32 JudgePrngRegStatistics(const PrngRegStatistics* stats)
{
    if (ByteFrequency(stats) >= regControlChiBound) {
        return GK_REG_CONTROL_PIRRSON_BORDER;
    }
    if (stats->ones < regControlBitsLow || stats->ones > regControlBitsHigh) {
        return GK_REG_CONTROL_INVALID_ONE_COUNT;
    }
    if (stats->changes < regControlBitsLow || stats->changes > regControlBitsHigh) {
        return GK_REG_CONTROL_INVALID_BIT_VOLATILE;
    }
    if (stats->longestRun >= regControlRunBound) {
        return GK_REG_CONTROL_INVALID_LENGTH;
    }
    return GK_SUCCESS;
}

bool PrngRegNearBounds(const PrngRegStatistics* stats)
{
    return ByteFrequency(stats) < regControlChiFar && stats->ones >= regControlBitsFarLow &&
           stats->ones <= regControlBitsFarHigh && stats->changes >= regControlBitsFarLow &&
           stats->changes <= regControlBitsFarHigh && stats->longestRun < regControlRunFar;
}

namespace {

u32 RunPrngRegControl(_cryptoLibraryInstance* instance, uint32_t* marginal)
{
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    if (instance == nullptr) {
        GK_LOG("Error: prng reg control bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        GK_LOG("Error: prng reg control library init error\n");
        return GK_ERROR_LIBRARY;
    }
    u8* bytes = static_cast<u8*>(malloc(regControlLength));
    if (bytes == nullptr) {
        GK_LOG("Error: prng reg control memory allocate error\n");
        return GK_ERROR_MEMORY;
    }
    if (instance->randomBytes(instance, bytes, regControlLength) != GK_SUCCESS) {
        free(bytes);
        BlockLibraryInstance(instance);
        GK_LOG("Error: prng reg control create test sequence error\n");
        return GK_ERROR_PRNG;
    }
    PrngRegStatistics stats;
    CountPrngRegStatistics(bytes, regControlLength, &stats);
    free(bytes);
    const u32 status = JudgePrngRegStatistics(&stats);
    if (marginal != nullptr) {
        *marginal = status != GK_SUCCESS && PrngRegNearBounds(&stats) ? 1 : 0;
    }
    return status;
}

}  // namespace

extern "C" GOSTKERN_API uint32_t PrngRegControl(_cryptoLibraryInstance* instance)
{
    GK_EXPORT_ENTRY();
    return RunPrngRegControl(instance, nullptr);
}

extern "C" GOSTKERN_API uint32_t PrngRegControlMargin(_cryptoLibraryInstance* instance, uint32_t* marginal)
{
    GK_EXPORT_ENTRY();
    if (marginal != nullptr) {
        *marginal = 0;
    }
    return RunPrngRegControl(instance, marginal);
}
