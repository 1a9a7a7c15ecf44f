// Multiply for the 256-bit curves: ADX, general Montgomery products.
#include "EcPointKernels.h"

GK_EC_DEFINE_MULTIPLY(4, true, false, false)
