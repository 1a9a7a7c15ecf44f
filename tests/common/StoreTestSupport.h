// A small record and a fresh temporary folder for the storage tests.
#ifndef TALVEX_TESTS_COMMON_STORE_TEST_SUPPORT_H
#define TALVEX_TESTS_COMMON_STORE_TEST_SUPPORT_H

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hoardix/Json.h"

namespace testsupport {

struct Note : public hoardix::Json {
    std::string title;
    int count = 0;

    Note(std::string title, int count) : title(std::move(title)), count(count) {}
    template <class Tree, FromTree<Tree> = 0>
    explicit Note(const Tree& tree)
    {
        Dict object = Json::get<Dict>(tree, "something");
        title = Json::get(object, "title").text;
        // Looked up by hand because the exact stored type matters: a missing count throws
        // KeyError, and one held as anything but int makes any_cast throw std::bad_any_cast.
        auto found = object.find("count");
        if (found == object.end())
            throw KeyError("count");
        count = std::any_cast<int>(found->second);
    }
    // count goes in as int, the type the tree constructor's any_cast asks for.
    std::any to_json() const override { return Dict{{"title", title}, {"count", count}}; }
    bool operator==(const Note& other) const { return title == other.title && count == other.count; }
};

// A new empty folder under the test temporary folder, removed afterwards.
class TempFolder {
public:
    TempFolder()
    {
        static int counter = 0;
        // The process id keeps test processes running at once apart, the counter the folders of
        // one process: process 812 makes talvex-812-0, then talvex-812-1.
        path_ = std::filesystem::path(::testing::TempDir()) /
                ("talvex-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // An earlier process with the same id may have left its folder behind.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
        // Readable and searchable by others whatever the umask (tests also run as another user).
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                std::filesystem::perms::group_exec |
                                                std::filesystem::perms::others_read |
                                                std::filesystem::perms::others_exec);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        // A test may have taken permissions away, and remove_all could then not list the folder.
        // Errors go into the code, since an exception leaving a destructor ends the process.
        std::filesystem::permissions(path_, std::filesystem::perms::all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string readText(const std::filesystem::path& path)
{
    // A file that cannot be opened reads as empty text, like an empty one.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeText(const std::filesystem::path& path, const std::string& text)
{
    // Replaces the old content; the temporary stream closes with this statement, so a read right
    // after sees the text.
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace testsupport

#endif
