// Big-number pool of an instance.
#ifndef GOSTKERN_MATH_BIGINTPOOL_H
#define GOSTKERN_MATH_BIGINTPOOL_H

#include "../Types.h"

struct _bigIntPool {
    u32 maxWords;       // curve words + 1, fixed at creation
    u32 pathCounter;    // wrapping
    u32 width;          // working width of the current curve
    u32* blockA;        // maxWords x 35 words
    u32 montConstant;   // -m^-1 mod 2^32
    u32* blockB;        // maxWords x 28 words
    u32 digitCount;
    _cryptoLibraryInstance* instance;
};

// Allocates and memory-checks both blocks for curves of up to maxCurveWords words.
u32 CreateBigIntPool(_bigIntPool* pool, u32 maxCurveWords);
// Overwrites both blocks with random bytes and releases them.
u32 FreeBigIntPool(_cryptoLibraryInstance* instance, _bigIntPool* pool);

#endif
