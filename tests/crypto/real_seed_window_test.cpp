// The seed bridge over the real seed window (offscreen, driven through the
// library's test hook).
#include <gtest/gtest.h>

#include "Clickseed.h"
#include "Window/Window.h"
#include "WindowTestSupport.h"
#include "exceptions/Exceptions.h"

using windowtest::Drive;

TEST(RealSeedWindow, CancellingTheCollectionIsAWindowError)
{
    Drive<talvex::clickseed::Clickseed> drive([](talvex::clickseed::Clickseed& dialog) { dialog.reject(); });
    try {
        crypto::window::random_sequence(32);
        ADD_FAILURE() << "no exception";
    } catch (const exceptions::ErrorWindow& error) {
        EXPECT_STREQ(error.what(),
                     "Error dealing with window : generating random sequence (was cancelled by user or got error)");
    }
    EXPECT_TRUE(drive.ran);
}
