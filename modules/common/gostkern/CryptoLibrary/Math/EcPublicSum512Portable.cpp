// PublicSum for the 512-bit curves without ADX.
#include "EcPointKernels.h"

GK_EC_DEFINE_PUBLIC_SUM(8, false, false, false)
