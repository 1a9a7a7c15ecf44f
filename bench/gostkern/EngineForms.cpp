// The engine's benchmark reports name the forms the engine runs on this
// CPU. TALVEX_BENCH_WITHOUT_AVX512=1 puts the best forms without AVX-512 in
// use first, so that a machine with AVX-512 also measures what CPUs without
// it get.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "CryptoLibrary/GostR3412/Kuznyechik.h"
#include "CryptoLibrary/Gost28147_89/Gost89Lanes.h"

namespace {

struct EngineForms {
    EngineForms()
    {
        const char* without = getenv("TALVEX_BENCH_WITHOUT_AVX512");
        if (without != nullptr && strcmp(without, "1") == 0) {
            const u32 kuznyechik = gostkern_internal::KuznyechikFormSupported(KUZNYECHIK_FORM_AFFINE256)
                                       ? KUZNYECHIK_FORM_AFFINE256
                                   : gostkern_internal::KuznyechikFormSupported(KUZNYECHIK_FORM_SLICED)
                                       ? KUZNYECHIK_FORM_SLICED
                                       : KUZNYECHIK_FORM_PORTABLE;
            gostkern_internal::SetKuznyechikForm(kuznyechik);
            if (!gostkern_internal::SetGost89LanesForm(GOST89_LANES_AVX2)) {
                gostkern_internal::SetGost89LanesForm(GOST89_LANES_NONE);
            }
            benchmark::AddCustomContext("engine forms", "AVX-512 forms switched off");
        }
        benchmark::AddCustomContext("kuznyechik form", KuznyechikFormName(KuznyechikForm()));
        benchmark::AddCustomContext("magma lanes form", Gost89LanesFormName(Gost89LanesForm()));
    }
};
const EngineForms engineForms;

}  // namespace
