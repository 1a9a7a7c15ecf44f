// 32-bit words read from and written to bytes in either order, inline for
// the block routines (EngineUtils.h converts whole checked arrays).
#ifndef GOSTKERN_BYTE_ORDER_H
#define GOSTKERN_BYTE_ORDER_H

#include "Types.h"

inline u32 LoadBE32(const u8* p)
{
    return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3];
}

inline u32 LoadLE32(const u8* p)
{
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}

inline void StoreBE32(u32 v, u8* p)
{
    p[0] = static_cast<u8>(v >> 24);
    p[1] = static_cast<u8>(v >> 16);
    p[2] = static_cast<u8>(v >> 8);
    p[3] = static_cast<u8>(v);
}

inline void StoreLE32(u32 v, u8* p)
{
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
    p[3] = static_cast<u8>(v >> 24);
}

#endif
