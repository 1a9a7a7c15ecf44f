/*
 * Binds references to the engine's tables, so no second copy is stored.
 */
#include "StandaloneStreebogConstants.h"

#include "CryptoLibrary/GostR3411/StreebogTables.h"

namespace streebog_constants {

const uint64_t (&lps)[8][256] = streebogLps;
const uint64_t (&iteration)[12][8] = streebogC;

}  // namespace streebog_constants
