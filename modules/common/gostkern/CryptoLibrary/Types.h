// Fixed-width names used inside the engine.
#ifndef GOSTKERN_TYPES_H
#define GOSTKERN_TYPES_H

#include <stdint.h>
#include <stddef.h>

#include "gostkern.h"

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int32_t i32;
typedef int64_t i64;
typedef u8 byte;

#endif
