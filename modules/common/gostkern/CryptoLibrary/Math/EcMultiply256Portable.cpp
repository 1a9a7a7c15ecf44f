// Multiply for the 256-bit curves: without ADX.
#include "EcPointKernels.h"

GK_EC_DEFINE_MULTIPLY(4, false, false, false)
