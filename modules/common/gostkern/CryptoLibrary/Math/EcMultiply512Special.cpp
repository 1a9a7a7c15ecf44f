// Multiply for the 512-bit curves: ADX, special-form Montgomery products.
#include "EcPointKernels.h"

GK_EC_DEFINE_MULTIPLY(8, true, true, false)
