// The call frame before CryptoLibrarySetGlobalVariables: this program never sets the globals.
#include <gtest/gtest.h>

#include "CryptoLibrary/Kernel/Library.h"

TEST(NoGlobals, StatusAndPointerFunctions)
{
    ASSERT_EQ(GetGlobalVarsSetup(), 0u);
    uint32_t error = 777;
    EXPECT_EQ(InitCryptoLibraryInstance(nullptr, nullptr, nullptr, &error), nullptr);
    EXPECT_EQ(error, 777u) << "the error is left untouched";
    EXPECT_EQ(SelftestCryptoLibrary(nullptr), GK_ERROR_SET_GLOBAL_VARS);
}
