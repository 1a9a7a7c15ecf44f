// The three libraries as the service loads them, on a machine without a
// display: every export answers its failure result and the process lives on.
#include "clickseed.h"
#include "password.h"
#include "signpreview.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>

namespace {

class NoDisplay : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        // A named X platform whose server is not there aborts Qt just the same.
        if (GetParam()) {
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            setenv("DISPLAY", GetParam(), 1);
        }
    }
};

}  // namespace

TEST_P(NoDisplay, EveryExportFailsAtOnce)
{
    char password[64];
    std::fill(std::begin(password), std::end(password), 'x');
    int state = 12345;
    EXPECT_EQ(InitWindow_Password(&state, password, "t", "w", "r", "v", "c", "k", "e"), 0);
    EXPECT_EQ(InitWindow_NewPassword(&state, password, "t", "w", "r", "v", "c", "k"), 0);
    EXPECT_EQ(state, 12345);
    for (char c : password)
        EXPECT_EQ(c, 'x');

    testing::internal::CaptureStdout();
    EXPECT_EQ(InitWindow("Проверьте подписываемые данные", "<data/>"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DLL NO INIT\n");

    EXPECT_EQ(BIORNG_InitWindow(), 0);
    // Each library says why: no display.
    EXPECT_EQ(InitWindow_NoDisplay(), 1);
    EXPECT_EQ(BIORNG_NoDisplay(), 1);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

// A platform Qt can start on is a display; asking starts nothing.
TEST(Display, OffscreenCountsAsOne)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    EXPECT_EQ(InitWindow_NoDisplay(), 0);
    EXPECT_EQ(BIORNG_NoDisplay(), 0);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Windows, NoDisplay, ::testing::Values(nullptr, ":97"));

TEST(ClickseedBoundary, AFailedResultThrowsBioRngExceptionIntoTheCaller)
{
    unsigned char out[32];
    std::fill(std::begin(out), std::end(out), 0xAA);
    try {
        BIORNG_GetResult(out);
        FAIL() << "no exception";
    } catch (const BioRngException& e) {
        EXPECT_STREQ(e.what(), "BioRNG not entropy got");
        const BioRngException copy = e;
        EXPECT_STREQ(copy.what(), e.what());
    }
    for (unsigned char b : out)
        EXPECT_EQ(b, 0);
    EXPECT_EQ(BIORNG_GetResult(nullptr), 0);
}
