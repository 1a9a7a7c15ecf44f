// A folder of another account (uid 4242) beside a file of root's, for what
// root may open, walk through and make there; skipped when not root.
#ifndef TALVEX_TESTS_ACCOUNTS_FOLDER_H
#define TALVEX_TESTS_ACCOUNTS_FOLDER_H

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

class RootInAnAccountsFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: what root opens in another account's folder";
        std::string pattern = (fs::temp_directory_path() / "talvex-safe-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base = pattern;
        own = base / "own";
        fs::create_directory(own);
        ASSERT_EQ(::chown(own.c_str(), 4242, 4242), 0);
        std::ofstream(base / "roots") << "root's";
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
    fs::path base, own;
};

#endif
