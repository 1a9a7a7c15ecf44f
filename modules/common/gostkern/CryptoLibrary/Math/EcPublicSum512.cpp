// PublicSum for the 512-bit curves with the ADX kernel sets.
#include "EcPointKernels.h"

GK_EC_DEFINE_PUBLIC_SUM(8, true, true, true)
GK_EC_DEFINE_PUBLIC_SUM(8, true, true, false)
GK_EC_DEFINE_PUBLIC_SUM(8, true, false, false)
