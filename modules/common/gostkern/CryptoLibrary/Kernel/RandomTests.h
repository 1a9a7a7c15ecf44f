// Statistical tests of random sequences.
#ifndef GOSTKERN_KERNEL_RANDOMTESTS_H
#define GOSTKERN_KERNEL_RANDOMTESTS_H

#include "../Types.h"

// Bounds of TestRandomSequence: ones and changes must lie strictly between
// their low and high bounds, no measured run may exceed maxRun.
struct RandomSequenceBounds {
    u64 length;
    u64 onesLow;
    u64 onesHigh;
    u64 changesLow;
    u64 changesHigh;
    u64 maxRun;
};

extern const RandomSequenceBounds defaultRandomSequenceBounds;

// TestRandomSequence (declared in gostkern.h): 65535 when the sequence
// passes, 0 when not. Null bounds: the defaults over 32 bytes plus the
// nibble test.

// Figures of the routine generator test over one sequence.
struct PrngRegStatistics {
    u64 byteCounts[256];
    u64 ones;
    u64 changes;
    u64 longestRun;
};

// Counts the statistics of PrngRegControl over length bytes.
void CountPrngRegStatistics(const u8* bytes, u64 length, PrngRegStatistics* stats);
// Decision of PrngRegControl over the statistics of 102400 bytes: 65535 or 257-260.
u32 JudgePrngRegStatistics(const PrngRegStatistics* stats);
// Whether every statistic lies inside its far bound, where a sound generator
// stays: a refusal there is chance, one past it a broken generator.
bool PrngRegNearBounds(const PrngRegStatistics* stats);

#endif
