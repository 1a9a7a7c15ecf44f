// PublicSum for the 256-bit curves with the ADX kernel sets.
#include "EcPointKernels.h"

GK_EC_DEFINE_PUBLIC_SUM(4, true, true, true)
GK_EC_DEFINE_PUBLIC_SUM(4, true, true, false)
GK_EC_DEFINE_PUBLIC_SUM(4, true, false, false)
