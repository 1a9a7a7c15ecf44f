// Big-number pool of an instance: two fixed blocks of number slots, the
// Montgomery constant in use and the path counter. Nothing is allocated
// after CreateBigIntPool.
#ifndef GOSTKERN_MATH_BIGINTPOOL_H
#define GOSTKERN_MATH_BIGINTPOOL_H

#include "../Types.h"

struct _bigIntPool {
    u32 maxWords;       // curve words + 1, fixed at creation
    u32 pathCounter;    // wrapping
    u32 width;          // working width W of the current curve (curve words + 1)
    u32* blockA;        // maxWords x 35 words
    u32 montConstant;   // -m^-1 mod 2^32 of the modulus in use
    u32* blockB;        // maxWords x 28 words
    u32 digitCount;     // digits in the digit string of the scalar multiplication
    _cryptoLibraryInstance* instance;
    u64 montConstant64; // -m^-1 mod 2^64 of the same modulus (two-word products)
    // R^2 of the last two moduli of the Montgomery conversions (public values;
    // the curve's p and q): 64-bit limbs of each (0: entry empty), the
    // modulus, R^2 modulo it, and the entry to replace next.
    u32 squareOfRLimbs[2];
    u64 squareOfRModulus[2][8];
    u64 squareOfR[2][8];
    u32 squareOfRNext;
};

enum { BIGINT_SLOTS_A = 35, BIGINT_SLOTS_B = 28 };

// Slots of block A. A number occupies W words, most significant word first;
// word 0 is headroom and stays zero for reduced values.
enum BigIntSlotA {
    SLOT_ACC = 0,         // scratch accumulator of products, subtractions, copies
    SLOT_DIV_SHIFT = 1,   // shifted divisor of divisions
    SLOT_DIV_ONE = 2,     // shifted one of divisions
    SLOT_INV_0 = 3,       // temporaries of the inverses
    SLOT_INV_1 = 4,
    SLOT_INV_2 = 5,
    SLOT_CHECK_0 = 6,     // temporaries of the on-curve check
    SLOT_CHECK_1 = 7,
    SLOT_X = 8,           // point being multiplied, then the result (Montgomery form)
    SLOT_Y = 9,
    SLOT_Z = 10,          // Jacobian Z of the scalar multiplication
    SLOT_HALF = 11,       // free (the doublings halve modulo p directly)
    SLOT_A_MONT = 12,     // a modulo p, Montgomery form
    SLOT_B_MONT = 13,     // b modulo p, Montgomery form
    SLOT_T0 = 14,         // temporaries of the point formulas
    SLOT_T1 = 15,
    SLOT_T2 = 16,
    SLOT_T3 = 17,
    SLOT_SCALAR = 18,     // scalar, key share, key mask and digest of the signature code
    SLOT_SHARE = 19,
    SLOT_MASK = 20,
    SLOT_DIGEST = 21,
    SLOT_EUCLID_C0 = 22,  // cofactors and quotient of the extended Euclid
    SLOT_EUCLID_C1 = 23,
    SLOT_EUCLID_Q = 24,
    SLOT_BASE_X = 25,     // curve: base point (or the point to multiply), a, b, p, q, h
    SLOT_BASE_Y = 26,
    SLOT_CURVE_A = 27,
    SLOT_CURVE_B = 28,
    SLOT_CURVE_P = 29,
    SLOT_CURVE_Q = 30,
    SLOT_CURVE_H = 31,
    SLOT_WORK = 32,       // free for the callers of the EC routines
    SLOT_TWO = 33,        // the constant 2
    SLOT_ONE = 34         // the constant 1
};

// Slots of block B: the table of the scalar multiplication (entry 0 is the
// accumulator), the temporaries of its shared inversion, the scalar copy and
// the digit string (the last two slots, 8 x W bytes).
enum BigIntSlotB {
    SLOTB_TABLE_X = 0,    // 9 slots: entries 0..8, x
    SLOTB_TABLE_Y = 9,    // 9 slots: entries 0..8, y
    SLOTB_INV_TEMP = 18,  // 7 slots
    SLOTB_SCALAR = 25,    // scalar copy; running product of the table's Z factors
    SLOTB_DIGITS = 26     // 2 slots: one signed byte per digit
};

// Allocates and memory-checks both blocks for curves of up to maxCurveWords words.
u32 CreateBigIntPool(_bigIntPool* pool, u32 maxCurveWords);
// Zeroes both blocks, sets the width to curveWords + 1, writes the constants 2 and 1.
u32 SetBigIntPoolSize(_bigIntPool* pool, u32 curveWords);
// Overwrites both blocks with random bytes of the instance; a failure blocks it.
u32 PurgeBigInts(_cryptoLibraryInstance* instance, _bigIntPool* pool);
// Purges both blocks as PurgeBigInts does, then releases them.
u32 FreeBigIntPool(_cryptoLibraryInstance* instance, _bigIntPool* pool);

// Slot i of block A (or B) at the current width; null without the block.
u32* BigIntSlot(_bigIntPool* pool, u32 slot);
u32* BigIntSlotB(_bigIntPool* pool, u32 slot);

// Path counter (additions modulo 2^32); all three do nothing without block A.
void SetPathCounter(_bigIntPool* pool, u32 value);
void AddPathCounter(_bigIntPool* pool, u32 value);
// 65535 when the counter equals expected, else 0 (also without block A).
u32 CheckPathCounter(_bigIntPool* pool, u32 expected);

#endif
