// platform::SafeFolder: what root refuses to open or replace in another account's
// folder (links, hard links, folders).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "AccountsFolder.h"
#include "platform/Platform.h"
#include "platform/SafeFolder.h"

namespace {

TEST_F(RootInAnAccountsFolder, RefusesWhatCouldLeadOutOfTheFolder)
{
    fs::create_symlink(base / "roots", own / "link");
    fs::create_hard_link(base / "roots", own / "hard");
    fs::create_directory(own / "folder");
    const platform::SafeFolder folder(own);
    for (const char* name : {"link", "hard", "folder"})
        EXPECT_THROW(::close(folder.open(name, O_WRONLY | O_TRUNC, 0600)), platform::Error) << name;
    EXPECT_EQ(fs::file_size(base / "roots"), 6u) << "nothing truncated through the hard link";
    // A replace puts a new file in place of a name and never writes into the
    // old one; a link or a folder in the name's place is refused.
    for (const char* name : {"link", "folder"})
        EXPECT_THROW(folder.replace(name, "new", 0600), platform::Error) << name;
    folder.replace("hard", "new", 0600);
    EXPECT_EQ(fs::file_size(base / "roots"), 6u);
    EXPECT_TRUE(fs::is_symlink(own / "link"));
}

}  // namespace
