// Forced inlining of the field and point kernels. The instrumented build
// (sanitizers) defines GOSTKERN_NO_FORCED_INLINE: there the kernels are
// plain `inline`, since instrumented code forced inline into every call
// site takes the compiler many minutes per source.
#ifndef GOSTKERN_MATH_FORCEDINLINE_H
#define GOSTKERN_MATH_FORCEDINLINE_H

// GK_ALL_REGISTERS_INLINE: a kernel whose assembly takes nearly every
// register; inlined into an instrumented caller it finds too few, so the
// instrumented build calls it out of line.
#if defined(GOSTKERN_NO_FORCED_INLINE)
#define GK_FORCED_INLINE inline
#define GK_ALL_REGISTERS_INLINE __attribute__((noinline)) inline
#else
#define GK_FORCED_INLINE __attribute__((always_inline)) inline
#define GK_ALL_REGISTERS_INLINE GK_FORCED_INLINE
#endif

#endif
