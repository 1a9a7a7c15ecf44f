// The primes p and orders q of the built-in curves of one width, as GMP
// numbers, for the field tests.
#ifndef TESTS_GOSTKERN_CURVEMODULI_H
#define TESTS_GOSTKERN_CURVEMODULI_H

#include <vector>

#include "CryptoLibrary/Math/EllipticCurves.h"
#include "GmpReference.h"

template <int N>
std::vector<gmpref::Z> CurveModuli()
{
    std::vector<gmpref::Z> moduli;
    using namespace curvetables;
    for (const FpCurve* c : {&curveTest, &curveCryptoProA, &curveTc26A256, &curveTc26B256, &curveTc26C256,
                             &curveTc26D256, &curveTc26A512}) {
        if (CurveWords(c) != 2 * N) {
            continue;
        }
        moduli.push_back(gmpref::FromBytes(c->p, 64));
        moduli.push_back(gmpref::FromBytes(c->q, 64));
    }
    return moduli;
}

#endif
