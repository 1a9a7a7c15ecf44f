// Independent big-number and curve reference on GMP for the engine's
// differential tests: conversion to and from pool slots, affine point
// arithmetic and double-and-add scalar multiplication.
#ifndef TALVEX_GMP_REFERENCE_H
#define TALVEX_GMP_REFERENCE_H

#include <gmp.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace gmpref {

// RAII mpz_t.
struct Z {
    mpz_t v;
    Z() { mpz_init(v); }
    explicit Z(const std::string& hex) { mpz_init_set_str(v, hex.c_str(), 16); }
    Z(const Z& o) { mpz_init_set(v, o.v); }
    Z& operator=(const Z& o) { mpz_set(v, o.v); return *this; }
    ~Z() { mpz_clear(v); }
    std::string hex() const
    {
        // With a null buffer GMP allocates the string itself, so it goes back through GMP's own
        // free function, which takes the allocated size: the digits plus the final zero.
        char* s = mpz_get_str(nullptr, 16, v);
        std::string r(s);
        void (*freeFunc)(void*, size_t);
        mp_get_memory_functions(nullptr, nullptr, &freeFunc);
        freeFunc(s, r.size() + 1);
        return r;
    }
    bool operator==(const Z& o) const { return mpz_cmp(v, o.v) == 0; }
    bool operator!=(const Z& o) const { return mpz_cmp(v, o.v) != 0; }
};

// W words, most significant first.
inline Z FromWords(const uint32_t* words, uint32_t width)
{
    Z r;
    mpz_import(r.v, width, 1, sizeof(uint32_t), 0, 0, words);
    return r;
}

// Writes z into W words (z must fit).
inline void ToWords(const Z& z, uint32_t* words, uint32_t width)
{
    // mpz_export writes as many words as z holds and sets count to that number, 0 for zero. The
    // loop turns the order round and fills the missing high words: z = 5 at width 3 gives 0, 0, 5.
    std::vector<uint32_t> tmp(width + 64, 0);
    size_t count = 0;
    mpz_export(tmp.data(), &count, -1, sizeof(uint32_t), 0, 0, z.v);  // least significant first
    for (uint32_t i = 0; i < width; ++i) {
        words[width - 1 - i] = i < count ? tmp[i] : 0;
    }
}

inline Z FromBytes(const uint8_t* bytes, size_t length)
{
    Z r;
    mpz_import(r.v, length, 1, 1, 0, 0, bytes);
    return r;
}

struct Curve {
    Z p, a, b, q, h, x, y;
};

// x and y count only while infinity is false; a fresh point is the neutral element.
struct Point {
    bool infinity = true;
    Z x, y;
};

inline Z Mod(const Z& a, const Z& m)
{
    Z r;
    mpz_mod(r.v, a.v, m.v);
    return r;
}

// Affine addition by the chord or tangent slope. The x values are compared as they stand, so both
// points need coordinates already in 0..p-1. On y^2 = x^3 + 2x + 2 over p = 17, doubling (5, 1)
// gives lambda = 77/2 = 13 and the point (6, 3).
inline Point Add(const Curve& c, const Point& p1, const Point& p2)
{
    if (p1.infinity) return p2;
    if (p2.infinity) return p1;
    Z lambda, t, u;
    if (mpz_cmp(p1.x.v, p2.x.v) == 0) {
        mpz_add(t.v, p1.y.v, p2.y.v);
        mpz_mod(t.v, t.v, c.p.v);
        // Equal x with y values summing to 0 mod p means opposite points, or a doubling with y =
        // 0, where 2y has no inverse.
        if (mpz_sgn(t.v) == 0) {
            return Point();
        }
        // (3x^2 + a) / 2y
        mpz_mul(t.v, p1.x.v, p1.x.v);
        mpz_mul_ui(t.v, t.v, 3);
        mpz_add(t.v, t.v, c.a.v);
        mpz_mul_ui(u.v, p1.y.v, 2);
        mpz_invert(u.v, u.v, c.p.v);
        mpz_mul(lambda.v, t.v, u.v);
    } else {
        mpz_sub(t.v, p2.y.v, p1.y.v);
        mpz_sub(u.v, p2.x.v, p1.x.v);
        mpz_mod(u.v, u.v, c.p.v);
        mpz_invert(u.v, u.v, c.p.v);
        mpz_mul(lambda.v, t.v, u.v);
    }
    mpz_mod(lambda.v, lambda.v, c.p.v);
    Point r;
    r.infinity = false;
    mpz_mul(r.x.v, lambda.v, lambda.v);
    mpz_sub(r.x.v, r.x.v, p1.x.v);
    mpz_sub(r.x.v, r.x.v, p2.x.v);
    mpz_mod(r.x.v, r.x.v, c.p.v);
    // y is computed from the new x, so x comes first; mpz_mod brings a negative result back into
    // 0..p-1.
    mpz_sub(t.v, p1.x.v, r.x.v);
    mpz_mul(r.y.v, lambda.v, t.v);
    mpz_sub(r.y.v, r.y.v, p1.y.v);
    mpz_mod(r.y.v, r.y.v, c.p.v);
    return r;
}

inline Point Multiply(const Curve& c, const Z& k, const Point& p)
{
    Point r;
    size_t bits = mpz_sizeinbase(k.v, 2);
    if (mpz_sgn(k.v) == 0) {
        return r;
    }
    // Runs from the top bit down, doubling before each conditional add: k = 5 (101) goes P, 2P, 4P
    // + P. The first doubling acts on infinity and changes nothing.
    for (size_t i = bits; i-- > 0;) {
        r = Add(c, r, r);
        if (mpz_tstbit(k.v, i)) {
            r = Add(c, r, p);
        }
    }
    return r;
}

inline Point Base(const Curve& c)
{
    Point g;
    g.infinity = false;
    g.x = c.x;
    g.y = c.y;
    return g;
}

// N little-endian 64-bit limbs (the field kernels' layout).
template <int N>
inline Z FromLimbs(const uint64_t* limbs)
{
    Z r;
    mpz_import(r.v, N, -1, sizeof(uint64_t), 0, 0, limbs);
    return r;
}

// z must fit in N limbs.
template <int N>
inline void ToLimbs(const Z& z, uint64_t* limbs)
{
    // Zeroed because the export leaves limbs above the value's own untouched.
    uint64_t tmp[N + 1] = {};
    size_t count = 0;
    mpz_export(tmp, &count, -1, sizeof(uint64_t), 0, 0, z.v);
    for (int i = 0; i < N; ++i) {
        limbs[i] = tmp[i];
    }
}

// Hex text in test failure messages.
inline std::ostream& operator<<(std::ostream& os, const Z& z) { return os << "0x" << z.hex(); }

}  // namespace gmpref

#endif
