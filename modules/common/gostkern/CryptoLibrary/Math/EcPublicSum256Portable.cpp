// PublicSum for the 256-bit curves without ADX.
#include "EcPointKernels.h"

GK_EC_DEFINE_PUBLIC_SUM(4, false, false, false)
