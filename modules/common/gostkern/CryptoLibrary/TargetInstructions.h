// GOSTKERN_TARGET_BEGIN("feature,...") ... GOSTKERN_TARGET_END(): the
// functions between are compiled for those instructions, the rest of the
// file for the base CPU. clang takes no target pragma: it gives every
// function there the attribute. The compiler's own 512-bit intrinsics start
// from an undefined register, which its uninitialised-use warnings take for
// a fault; they are off between the two.
#ifndef GOSTKERN_TARGET_INSTRUCTIONS_H
#define GOSTKERN_TARGET_INSTRUCTIONS_H

#define GOSTKERN_PRAGMA(text) _Pragma(#text)

#if defined(__clang__)
#define GOSTKERN_TARGET_BEGIN(features)                                                           \
    GOSTKERN_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function)) \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wuninitialized\"")
#define GOSTKERN_TARGET_END() _Pragma("GCC diagnostic pop") _Pragma("clang attribute pop")
#else
#define GOSTKERN_TARGET_BEGIN(features)                                                    \
    _Pragma("GCC push_options") GOSTKERN_PRAGMA(GCC target(features))                      \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wuninitialized\"") \
    _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define GOSTKERN_TARGET_END() _Pragma("GCC diagnostic pop") _Pragma("GCC pop_options")
#endif

#endif
