// Files and folders the stores create: private modes whatever the umask,
// and, for root writing into another account's folder, that account's
// ownership and no following of the links the account planted there.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "hoardix/StorageExceptions.h"
#include "hoardix/File.h"
#include "hoardix/IntegrityFiles.h"
#include "hoardix/Storage.h"

namespace {

namespace fs = std::filesystem;

class Folder {
public:
    Folder()
    {
        std::string pattern = (fs::temp_directory_path() / "talvex-owner-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
        ::chmod(path.c_str(), 0755);
    }
    ~Folder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

struct stat statOf(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

unsigned modeOf(const fs::path& path)
{
    return statOf(path).st_mode & 07777;
}

// Another account's numbers: no name is needed for ownership.
const uid_t otherUid = 4242;
const gid_t otherGid = 4243;

TEST(CreatedFiles, PrivateWhateverTheUmask)
{
    Folder temp;
    const mode_t before = ::umask(022);
    hoardix::files::write(temp.path / "a" / "b" / "file.json", "{}");
    hoardix::FileStorage<std::string> store(temp.path / "c", ".txt", false);
    store.set(hoardix::Usi("X"), "x");
    { hoardix::integrity::WriterLock lock(temp.path / "d" / ".integrity.writer.lock", true); }
    ::umask(before);
    for (const fs::path& folder : {temp.path / "a", temp.path / "a" / "b", temp.path / "c", temp.path / "d"})
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
    for (const fs::path& file : {temp.path / "a" / "b" / "file.json", temp.path / "c" / "X.txt",
                                 temp.path / "d" / ".integrity.writer.lock"})
        EXPECT_EQ(modeOf(file), 0600u) << file;
    // A replaced file gets the new file's mode, not the old one's.
    ::chmod((temp.path / "c" / "X.txt").c_str(), 0666);
    store.set(hoardix::Usi("X"), "y");
    EXPECT_EQ(modeOf(temp.path / "c" / "X.txt"), 0600u);
}

class RootForAnAccount : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: files root makes in another account's folder";
        own = temp.path / "account";
        fs::create_directories(own);
        ASSERT_EQ(::chown(own.c_str(), otherUid, otherGid), 0);
        ::chmod(own.c_str(), 0700);
        elsewhere = temp.path / "elsewhere";
        fs::create_directories(elsewhere);
    }

    Folder temp;
    fs::path own, elsewhere;
};

TEST_F(RootForAnAccount, NewFilesAndFoldersBelongToTheFoldersOwner)
{
    hoardix::files::write(own / "config.txt", "text");
    hoardix::files::write(own / "sub" / "deeper" / "record.json", "{}");
    { hoardix::integrity::WriterLock lock(own / ".integrity.writer.lock", false); }
    for (const fs::path& path : {own / "config.txt", own / "sub", own / "sub" / "deeper",
                                 own / "sub" / "deeper" / "record.json", own / ".integrity.writer.lock"}) {
        EXPECT_EQ(statOf(path).st_uid, otherUid) << path;
        EXPECT_EQ(statOf(path).st_gid, otherGid) << path;
    }
    // A replaced file goes to the folder's owner, whoever owned the old one;
    // root's own folders keep root's files.
    ASSERT_EQ(::chown((own / "config.txt").c_str(), otherUid + 1, otherGid), 0);
    hoardix::files::write(own / "config.txt", "new text");
    EXPECT_EQ(statOf(own / "config.txt").st_uid, otherUid);
    hoardix::files::write(elsewhere / "root.txt", "root");
    EXPECT_EQ(statOf(elsewhere / "root.txt").st_uid, 0u);
}

TEST_F(RootForAnAccount, LinksPlantedInTheAccountsFolderAreNotFollowed)
{
    const fs::path target = elsewhere / "target";
    // A lock file that points elsewhere.
    fs::create_symlink(target, own / ".integrity.writer.lock");
    EXPECT_THROW(hoardix::integrity::WriterLock(own / ".integrity.writer.lock", false),
                 hoardix::exceptions::CanNotWriteFile);
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    // A data file that points elsewhere is no stored file.
    hoardix::files::write(elsewhere / "secret", "secret");
    fs::create_symlink(elsewhere / "secret", own / "config.txt");
    EXPECT_THROW(hoardix::File<std::string>(own / "config.txt").read(), hoardix::exceptions::CanNotReadFile);
    // A folder that points elsewhere is not written through nor read through.
    fs::create_symlink(elsewhere, own / "linked");
    EXPECT_THROW(hoardix::files::write(own / "linked" / "new.json", "{}"), hoardix::exceptions::CanNotWriteFile);
    EXPECT_THROW(hoardix::files::createFolders(own / "linked" / "made"), hoardix::exceptions::CanNotWriteFile);
    EXPECT_THROW(hoardix::File<std::string>(own / "linked" / "secret").read(), hoardix::exceptions::CanNotReadFile);
    EXPECT_FALSE(fs::exists(elsewhere / "new.json"));
    EXPECT_FALSE(fs::exists(elsewhere / "made"));
    // Root's own links are followed as before.
    fs::create_symlink(elsewhere, temp.path / "rootlink");
    hoardix::files::write(temp.path / "rootlink" / "through.json", "{}");
    EXPECT_TRUE(fs::exists(elsewhere / "through.json"));
}

}  // namespace
