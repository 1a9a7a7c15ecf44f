// Placeholder until the big-number arithmetic lands: an empty pool.
#include "BigIntPool.h"

#include <string.h>

u32 CreateBigIntPool(_bigIntPool* pool, u32 maxCurveWords)
{
    if (pool == nullptr || maxCurveWords == 0) {
        return GK_ERROR_BAD_ARGS;
    }
    memset(pool, 0, sizeof(*pool));
    pool->maxWords = maxCurveWords + 1;
    return GK_SUCCESS;
}

u32 FreeBigIntPool(_cryptoLibraryInstance* instance, _bigIntPool* pool)
{
    if (instance == nullptr || pool == nullptr) {
        return GK_ERROR_BAD_ARGS;
    }
    return GK_SUCCESS;
}
