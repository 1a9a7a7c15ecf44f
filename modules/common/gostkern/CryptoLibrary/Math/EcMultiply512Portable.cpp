// Multiply for the 512-bit curves: without ADX.
#include "EcPointKernels.h"

GK_EC_DEFINE_MULTIPLY(8, false, false, false)
