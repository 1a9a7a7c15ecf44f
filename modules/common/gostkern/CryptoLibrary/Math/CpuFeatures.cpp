// Processor features that select the multiplication kernels.
#include "FieldArith.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

bool DetectAdx()
{
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Zero means the processor has no CPUID leaf 7, so neither feature can be present.
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) {
        return false;
    }
    const unsigned bmi2 = 1u << 8;
    const unsigned adx = 1u << 19;
    return (b & bmi2) != 0 && (b & adx) != 0;
#else
    return false;
#endif
}

}  // namespace

namespace field {
// Filled in during dynamic initialisation; static initialisers that run earlier read false.
bool useAdx = DetectAdx();
}
