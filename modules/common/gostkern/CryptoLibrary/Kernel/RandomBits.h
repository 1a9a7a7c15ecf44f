// Bit figures of random-sequence tests: per byte value, and over a stream of
// bytes. Internal to the engine's random tests.
#ifndef GOSTKERN_KERNEL_RANDOMBITS_H
#define GOSTKERN_KERNEL_RANDOMBITS_H

#include "../Types.h"

namespace {


// Per byte value, bits read from bit 0 to bit 7: the count of ones, the
// changes inside the byte, the length of the run that starts at bit 0 (8 for
// a uniform byte), of the run that ends at bit 7, and the longest run that
// begins and ends inside the byte (0 when there is none).
struct ByteBits {
    u8 ones[256] = {};
    u8 changes[256] = {};
    u8 lead[256] = {};
    u8 trail[256] = {};
    u8 inner[256] = {};
    constexpr ByteBits()
    {
        for (int v = 0; v < 256; ++v) {
            int c = 0;
            int changeCount = 0;
            int run = 1;
            int first = 0;
            int longest = 0;
            for (int b = 0; b < 8; ++b) {
                c += (v >> b) & 1;
                if (b > 0) {
                    if (((v >> b) & 1) == ((v >> (b - 1)) & 1)) {
                        ++run;
                    } else {
                        if (changeCount == 0) {
                            first = run;
                        } else if (run > longest) {
                            longest = run;
                        }
                        ++changeCount;
                        run = 1;
                    }
                }
            }
            ones[v] = static_cast<u8>(c);
            changes[v] = static_cast<u8>(changeCount);
            lead[v] = static_cast<u8>(changeCount == 0 ? 8 : first);
            trail[v] = static_cast<u8>(run);
            inner[v] = static_cast<u8>(longest);
        }
    }
};
constexpr ByteBits byteBits;

// Bit statistics over a stream of bytes, bits taken from bit 0 to bit 7.
// A run is measured when it ends at a change; the run reaching the end of
// the data is not measured, and a stream without a change has a longest run of 1.
struct BitStats {
    u64 ones = 0;
    u64 changes = 0;
    u64 longestRun = 1;
    u64 run = 0;  // length of the run in progress
    int previous = -1;

    void measure(u64 length)
    {
        if (length > longestRun) {
            longestRun = length;
        }
    }

    void add(u8 value)
    {
        ones += byteBits.ones[value];
        int first = value & 1;
        if (previous >= 0 && first != previous) {
            ++changes;  // between the last bit before and bit 0
            measure(run);
            run = 0;
        }
        previous = value >> 7;
        u8 lead = byteBits.lead[value];
        if (lead == 8) {
            run += 8;
            return;
        }
        measure(run + lead);
        measure(byteBits.inner[value]);
        changes += byteBits.changes[value];
        run = byteBits.trail[value];
    }
};

}  // namespace

#endif
