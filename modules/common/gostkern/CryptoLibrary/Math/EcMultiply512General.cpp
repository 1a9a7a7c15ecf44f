// Multiply for the 512-bit curves: ADX, general Montgomery products.
#include "EcPointKernels.h"

GK_EC_DEFINE_MULTIPLY(8, true, false, false)
