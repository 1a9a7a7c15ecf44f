// platform::SafeFolder: the walk to another account's folder as root: a link is
// followed only where root alone could have made it; folders made on the way
// and files made in them go to the folder's owner.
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

TEST_F(RootInAnAccountsFolder, WalksOnlyThroughRootsLinks)
{
    // A link to a folder is no folder to walk through, nor to remove in.
    fs::create_directory_symlink(base, own / "out");
    EXPECT_THROW(platform::SafeFolder(own / "out"), platform::Error);
    EXPECT_THROW(platform::SafeFolder(own / "out" / "new", true), platform::Error);
    EXPECT_FALSE(fs::exists(base / "new"));

    // A link that only root could have made (in a root-only folder) is
    // followed, absolute or relative; one in the account's folder is not.
    fs::create_directory_symlink(own, base / "absolute");
    fs::create_directory_symlink("own", base / "relative");
    for (const char* alias : {"absolute", "relative"}) {
        const platform::SafeFolder through(base / alias);
        ::close(through.open(std::string("via-") + alias, O_WRONLY, 0600));
        EXPECT_TRUE(fs::is_regular_file(own / (std::string("via-") + alias))) << alias;
    }
    fs::create_directory_symlink(".", own / "self");
    EXPECT_THROW(platform::SafeFolder(own / "self"), platform::Error);

    // A new file and folder go to the folder's owner.
    const platform::SafeFolder made(own / "a" / "b", true);
    ::close(made.open("file", O_WRONLY, 0600));
    for (const fs::path& path : {own / "a", own / "a" / "b", own / "a" / "b" / "file"}) {
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 4242u) << path;
    }
}

}  // namespace
