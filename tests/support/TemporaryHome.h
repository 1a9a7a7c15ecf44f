// A fresh temporary folder holding a home, a common data folder and a working
// folder; HOME, TALVEX_COMMON_DATA and the working folder point into it while
// the object lives.
#ifndef TALVEX_TESTS_TEMPORARY_HOME_H
#define TALVEX_TESTS_TEMPORARY_HOME_H

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace testsupport {

// Switches the whole process to a private folder tree: the constructor makes the tree, notes the
// old environment and working folder, then points both into the tree. The destructor puts the old
// state back and deletes the tree. That state is shared by the process, so objects that overlap
// must end in reverse order.
class TemporaryHome {
public:
    TemporaryHome()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "talvex-home-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so `pattern` is the real path
        // afterwards.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root = pattern;
        home = root / "home";
        common = root / "common";
        work = root / "work";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(common);
        std::filesystem::create_directories(work);
        previousDirectory_ = std::filesystem::current_path();
        save("HOME", previousHome_);
        save("TALVEX_COMMON_DATA", previousCommon_);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("TALVEX_COMMON_DATA", common.c_str(), 1);
        std::filesystem::current_path(work);
    }

    ~TemporaryHome()
    {
        std::error_code ignored;
        // Leaves the tree before it is deleted; the error_code form keeps a failure from throwing
        // out of the destructor.
        std::filesystem::current_path(previousDirectory_, ignored);
        restore("HOME", previousHome_);
        restore("TALVEX_COMMON_DATA", previousCommon_);
        std::filesystem::remove_all(root, ignored);
    }

    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    // Permission bits of a path (0 when it does not exist).
    static unsigned mode(const std::filesystem::path& path)
    {
        struct stat info {};
        // lstat gives a symbolic link's own bits, not its target's.
        if (::lstat(path.c_str(), &info) != 0)
            return 0;
        // Drops the file type: 040700 gives 0700.
        return info.st_mode & 07777;
    }

    std::filesystem::path root, home, common, work;

private:
    // Copies the text, since a later setenv may invalidate getenv's pointer. An unset variable
    // leaves `into` without a value, and restore() then unsets it again.
    static void save(const char* name, std::optional<std::string>& into)
    {
        if (const char* value = ::getenv(name))
            into = value;
    }
    static void restore(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

    std::filesystem::path previousDirectory_;
    std::optional<std::string> previousHome_, previousCommon_;
};

}  // namespace testsupport

#endif
