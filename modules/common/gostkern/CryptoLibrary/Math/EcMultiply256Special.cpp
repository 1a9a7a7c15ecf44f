// Multiply for the 256-bit curves: ADX, special-form Montgomery products.
#include "EcPointKernels.h"

GK_EC_DEFINE_MULTIPLY(4, true, true, false)
