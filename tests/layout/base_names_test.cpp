// Every source file outside tests/ has a base name of its own in the tree:
// a name found twice is reported with each of its paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool isSource(const fs::path& path)
{
    static const std::set<std::string> kinds = {".h", ".hpp", ".c", ".cpp", ".cc", ".inc", ".ipp", ".S"};
    return kinds.count(path.extension().string()) > 0;
}

// The source files under `root` by base name, outside the tests, the build
// folders and the hidden folders.
std::map<std::string, std::vector<fs::path>> sourcesByName(const fs::path& root)
{
    std::map<std::string, std::vector<fs::path>> byName;
    for (auto entry = fs::recursive_directory_iterator(root); entry != fs::recursive_directory_iterator();
         ++entry) {
        const std::string name = entry->path().filename().string();
        if (entry->is_directory() && entry.depth() == 0 && (name == "tests" || name.rfind("build", 0) == 0)) {
            entry.disable_recursion_pending();
            continue;
        }
        if (entry->is_directory() && !name.empty() && name[0] == '.') {
            entry.disable_recursion_pending();
            continue;
        }
        if (entry->is_regular_file() && isSource(entry->path()))
            byName[name].push_back(fs::relative(entry->path(), root));
    }
    return byName;
}

TEST(BaseNames, EverySourceFileOutsideTheTestsHasItsOwn)
{
    const auto byName = sourcesByName(TALVEX_SOURCE_ROOT);
    ASSERT_FALSE(byName.empty()) << "no sources under " << TALVEX_SOURCE_ROOT;
    for (const auto& [name, paths] : byName) {
        if (paths.size() < 2)
            continue;
        std::string where;
        for (const fs::path& path : paths)
            where += " " + path.generic_string();
        ADD_FAILURE() << name << " stands " << paths.size() << " times:" << where;
    }
}

}  // namespace
