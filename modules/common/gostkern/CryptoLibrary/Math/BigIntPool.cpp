// Big-number pool: allocation, sizing, purging and the path counter.
#include "BigIntPool.h"

#include <stdlib.h>
#include <string.h>

#include "../Kernel/Library.h"
#include "../EngineUtils.h"

namespace {

// Sizes, fills and releases the two heap blocks that hold the working numbers of the curve
// arithmetic. CreateBigIntPool reserves them for the largest curve; SetBigIntPoolSize must follow,
// since it picks the width of the current curve and writes the constants 1 and 2. A slot lies at
// its index times the width, so a new width moves every slot except slot 0. Purging leaves random
// words everywhere, the constants included, so the size has to be set again before further
// arithmetic. The path counter lives outside the blocks, yet its functions act only while block A
// exists.
u64 BlockABytes(const _bigIntPool* pool) { return static_cast<u64>(pool->maxWords) * BIGINT_SLOTS_A * sizeof(u32); }
// For curves of 16 words maxWords is 17, giving 17 x 28 x 4 = 1904 bytes here and 17 x 35 x 4 =
// 2380 for block A. The product is formed in 64 bits so that it cannot wrap.
u64 BlockBBytes(const _bigIntPool* pool) { return static_cast<u64>(pool->maxWords) * BIGINT_SLOTS_B * sizeof(u32); }

}  // namespace

// Each failed allocation or memory check frees what was already obtained and nulls the pointers,
// so no half-built pool remains. The memset drops earlier pointers without freeing them: pass a
// pool that owns no blocks.
u32 CreateBigIntPool(_bigIntPool* pool, u32 maxCurveWords)
{
    if (pool == nullptr || maxCurveWords == 0) {
        GK_LOG("BigInt memory allocate bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    memset(pool, 0, sizeof(*pool));
    // The extra word is the headroom at word 0, which takes the carry when two reduced numbers are
    // added.
    pool->maxWords = maxCurveWords + 1;
    pool->blockA = static_cast<u32*>(malloc(BlockABytes(pool)));
    if (pool->blockA == nullptr) {
        GK_LOG("BigInt memory allocate error\n");
        return GK_ERROR_MEMORY;
    }
    if (CheckMemory(pool->blockA, BlockABytes(pool)) != GK_SUCCESS) {
        free(pool->blockA);
        pool->blockA = nullptr;
        GK_LOG("BigInt memory check error\n");
        return GK_ERROR_MEMORY;
    }
    pool->blockB = static_cast<u32*>(malloc(BlockBBytes(pool)));
    if (pool->blockB == nullptr) {
        free(pool->blockA);
        pool->blockA = nullptr;
        GK_LOG("BigInt memory allocate error\n");
        return GK_ERROR_MEMORY;
    }
    if (CheckMemory(pool->blockB, BlockBBytes(pool)) != GK_SUCCESS) {
        free(pool->blockA);
        free(pool->blockB);
        pool->blockA = nullptr;
        pool->blockB = nullptr;
        GK_LOG("BigInt memory check error\n");
        return GK_ERROR_MEMORY;
    }
    pool->width = pool->maxWords;
    return GK_SUCCESS;
}

u32 SetBigIntPoolSize(_bigIntPool* pool, u32 curveWords)
{
    // A pool created for 16 words accepts curveWords from 1 to 16.
    if (pool == nullptr || pool->blockA == nullptr || pool->blockB == nullptr || curveWords == 0 ||
        curveWords > pool->maxWords - 1) {
        GK_LOG("BigInt memory set bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    // Both blocks are cleared in full, because slots move with the width and old words would
    // otherwise turn up inside other numbers.
    memset(pool->blockA, 0, BlockABytes(pool));
    memset(pool->blockB, 0, BlockBBytes(pool));
    pool->width = curveWords + 1;
    pool->digitCount = 0;
    // The value goes into the last word, the least significant one. At width 9 SLOT_ONE starts at
    // word 306 and its 1 sits at word 314.
    BigIntSlot(pool, SLOT_TWO)[pool->width - 1] = 2;
    BigIntSlot(pool, SLOT_ONE)[pool->width - 1] = 1;
    return GK_SUCCESS;
}

u32 PurgeBigInts(_cryptoLibraryInstance* instance, _bigIntPool* pool)
{
    if (instance == nullptr || pool == nullptr) {
        GK_LOG("BigInt purge bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        GK_LOG("BigInt purge library init error\n");
        return GK_ERROR_LIBRARY;
    }
    if (pool->blockA != nullptr) {
        // If this fails, block B keeps its contents and the caller gets the status of the random
        // source.
        u32 status = GetRandomBytes(instance, pool->blockA, BlockABytes(pool));
        if (status != GK_SUCCESS) {
            GK_LOG("BigInt purge prng error\n");
            BlockLibraryInstance(instance);
            return status;
        }
    }
    if (pool->blockB != nullptr) {
        u32 status = GetRandomBytes(instance, pool->blockB, BlockBBytes(pool));
        if (status != GK_SUCCESS) {
            GK_LOG("BigInt purge prng error\n");
            BlockLibraryInstance(instance);
            return status;
        }
    }
    return GK_SUCCESS;
}

// The blocks are released whatever the overwriting returned; the status only reports how that
// went. With both pointers already null nothing is overwritten and the result is GK_SUCCESS, so a
// second call does no harm.
u32 FreeBigIntPool(_cryptoLibraryInstance* instance, _bigIntPool* pool)
{
    if (instance == nullptr || pool == nullptr) {
        GK_LOG("BigInt free bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    u32 status = GK_SUCCESS;
    if (pool->blockA != nullptr || pool->blockB != nullptr) {
        if (IsLibraryInitialized(instance) != GK_SUCCESS) {
            // No random source to overwrite with: zero the numbers instead.
            if (pool->blockA != nullptr) {
                SecureZero(pool->blockA, static_cast<size_t>(BlockABytes(pool)));
            }
            if (pool->blockB != nullptr) {
                SecureZero(pool->blockB, static_cast<size_t>(BlockBBytes(pool)));
            }
            status = GK_ERROR_LIBRARY;
        } else {
            if (pool->blockA != nullptr) {
                status = GetRandomBytes(instance, pool->blockA, BlockABytes(pool));
            }
            if (status == GK_SUCCESS && pool->blockB != nullptr) {
                status = GetRandomBytes(instance, pool->blockB, BlockBBytes(pool));
            }
            // One failed fill makes both blocks fall back to zeroing, since block B may not have
            // been reached at all.
            if (status != GK_SUCCESS) {
                GK_LOG("BigInt purge prng error\n");
                BlockLibraryInstance(instance);
                if (pool->blockA != nullptr) {
                    SecureZero(pool->blockA, static_cast<size_t>(BlockABytes(pool)));
                }
                if (pool->blockB != nullptr) {
                    SecureZero(pool->blockB, static_cast<size_t>(BlockBBytes(pool)));
                }
            }
        }
    }
    free(pool->blockA);
    free(pool->blockB);
    pool->blockA = nullptr;
    pool->blockB = nullptr;
    return status;
}

u32* BigIntSlot(_bigIntPool* pool, u32 slot)
{
    if (pool == nullptr || pool->blockA == nullptr || slot >= BIGINT_SLOTS_A) {
        return nullptr;
    }
    // The stride is the current width, not maxWords, so pointers taken before a change of width no
    // longer match their slots.
    return pool->blockA + static_cast<size_t>(slot) * pool->width;
}

u32* BigIntSlotB(_bigIntPool* pool, u32 slot)
{
    if (pool == nullptr || pool->blockB == nullptr || slot >= BIGINT_SLOTS_B) {
        return nullptr;
    }
    return pool->blockB + static_cast<size_t>(slot) * pool->width;
}

void SetPathCounter(_bigIntPool* pool, u32 value)
{
    if (pool != nullptr && pool->blockA != nullptr) {
        pool->pathCounter = value;
    }
}

void AddPathCounter(_bigIntPool* pool, u32 value)
{
    if (pool != nullptr && pool->blockA != nullptr) {
        pool->pathCounter += value;
    }
}

u32 CheckPathCounter(_bigIntPool* pool, u32 expected)
{
    if (pool == nullptr || pool->blockA == nullptr) {
        return 0;
    }
    return pool->pathCounter == expected ? GK_SUCCESS : 0;
}
