// The drawing of includes between rooms (the top-level modules and the
// deliverable folders): every #include of a room's source names a file of
// the tree; an arrow runs from the including room to the included one.
// No arrow may run up a floor and no rooms may include each other, directly
// or around a circle. The drawing is printed on every run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Floors from the bottom up, in the order the subsystems build on each other;
// the service's common modules stand below its API modules, and the
// certificate verifier beside the operations that use it.
const std::vector<std::pair<std::string, std::vector<std::string>>> kFloors = {
    {"safe files", {"modules/common/safefiles"}},
    {"engine", {"modules/common/gostkern"}},
    {"stand-alone digest", {"modules/common/streebog"}},
    {"windows", {"windows/common", "windows/clickseed", "windows/password", "windows/signpreview"}},
    {"foundations",
     {"modules/common/logging", "modules/common/platform", "modules/common/httpserver", "modules/common/exceptions",
      "modules/common/storage", "modules/common/server_utils"}},
    {"PKI objects", {"modules/common/asn"}},
    {"crypto layer", {"modules/common/crypto"}},
    {"stores and records", {"modules/common/Metastorage"}},
    {"service core, common", {"modules/common/Config"}},
    {"service core, API", {"modules/api/ApiModule", "modules/api/auth"}},
    {"crypto operations and certificate storage API",
     {"modules/api/engine", "modules/api/kmanager", "modules/api/core", "modules/api/utm", "modules/api/cms",
      "modules/api/certificates_storage"}},
    {"XML security", {"modules/api/xml"}},
    {"service program", {"src", "include"}},
    {"admin GUI", {"admin"}},
    {"tray launcher", {"tray"}},
    {"file digest tool", {"tools/filehash"}},
};

// Sums up all includes from one room to another, however many files they come from.
struct Arrow {
    int includes = 0;
    std::string example;  // "file:line name" of the first include
};

// Filled by draw() and then only read. floorOf knows every room of kFloors, while files has an
// entry only for rooms in which a source was found.
struct Drawing {
    std::map<std::string, int> floorOf;             // room -> floor
    std::map<std::string, std::set<fs::path>> files;  // room -> its sources and headers
    // Keyed by (including room, included room). The two always differ, as draw() drops includes
    // that stay inside a room.
    std::map<std::pair<std::string, std::string>, Arrow> arrows;
    std::vector<std::string> unresolved;  // includes naming files of several rooms
};

// The extension is compared as written, case included; a file without one is no source.
bool isSource(const fs::path& path)
{
    static const std::set<std::string> kinds = {".h", ".hpp", ".c", ".cpp", ".cc", ".inc", ".ipp"};
    return kinds.count(path.extension().string()) > 0;
}

// The slash added to the room makes whole folder names match: "src/main.cpp" belongs to "src",
// "srcs/main.cpp" does not. A path outside all rooms gives an empty string, which callers must
// expect.
std::string roomOf(const Drawing& drawing, const fs::path& relative)
{
    const std::string text = relative.generic_string();
    for (const auto& [room, floor] : drawing.floorOf) {
        if (text.compare(0, room.size() + 1, room + "/") == 0)
            return room;
    }
    return {};
}

// Works in two passes: first it collects the files of all rooms, then it reads their includes. An
// include may name a room that comes later in the order, so the full list must exist before the
// first one is resolved.
Drawing draw(const fs::path& root)
{
    Drawing drawing;
    for (size_t floor = 0; floor < kFloors.size(); ++floor) {
        for (const std::string& room : kFloors[floor].second) {
            // Set before the folder is looked for, so a room whose folder is absent still has its
            // floor.
            drawing.floorOf[room] = static_cast<int>(floor);
            if (!fs::is_directory(root / room))
                continue;
            for (const auto& entry : fs::recursive_directory_iterator(root / room)) {
                if (entry.is_regular_file() && isSource(entry.path()))
                    drawing.files[room].insert(fs::relative(entry.path(), root));
            }
        }
    }
    // Every file of every room, found by the tail of its path.
    std::vector<std::pair<std::string, fs::path>> all;
    for (const auto& [room, paths] : drawing.files) {
        for (const fs::path& path : paths)
            all.emplace_back(room, path);
    }

    // Takes both the quoted and the angle form. The anchor leaves out an include behind "//"; one
    // in an inactive #if branch still counts, because lines are read without preprocessing.
    const std::regex include(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])");
    for (const auto& [room, paths] : drawing.files) {
        for (const fs::path& path : paths) {
            std::ifstream in(root / path);
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                std::smatch match;
                if (!std::regex_search(line, match, include))
                    continue;
                const std::string name = match[1];
                std::set<std::string> rooms;
                // The folder of the including file is tried first, for both forms. From
                // "src/a/x.cpp", the name "../b/y.h" becomes "src/b/y.h"; without normalising, the
                // ".." would stay in the path and roomOf() could pick the wrong room.
                const fs::path beside = (path.parent_path() / name).lexically_normal();
                if (fs::is_regular_file(root / beside)) {
                    rooms.insert(roomOf(drawing, beside));
                } else {
                    // The leading slash makes the tail start at a folder boundary: "/Log.h"
                    // matches "src/Log.h" but not "src/CatLog.h".
                    const std::string tail = "/" + fs::path(name).lexically_normal().generic_string();
                    for (const auto& [other, candidate] : all) {
                        const std::string text = candidate.generic_string();
                        // The size check comes first, since the subtraction would wrap around for
                        // a path shorter than the tail.
                        if (text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
                            rooms.insert(other);
                    }
                    // A name found in the including room is that room's own file;
                    // of other rooms, only what their include folders export.
                    if (rooms.count(room)) {
                        rooms = {room};
                    } else if (rooms.size() > 1) {
                        std::set<std::string> exported;
                        for (const auto& [other, candidate] : all) {
                            const std::string text = candidate.generic_string();
                            if (!rooms.count(other) || text.size() <= tail.size() ||
                                text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
                                continue;
                            // What is left before the tail must be a folder called "include" or
                            // the room itself. For "x/y.h", the file "admin/include/x/y.h" leaves
                            // "admin/include" and counts, while "admin/src/x/y.h" leaves
                            // "admin/src" and does not.
                            const fs::path folder = text.substr(0, text.size() - tail.size());
                            if (folder.filename() == "include" || folder == fs::path(other))
                                exported.insert(other);
                        }
                        // Only a single exporter settles the question. With none or several, the
                        // set stays as it was and the include ends up as unresolved.
                        if (exported.size() == 1)
                            rooms = exported;
                    }
                }
                const std::string where = path.generic_string() + ":" + std::to_string(number) + " " + name;
                if (rooms.size() > 1) {
                    drawing.unresolved.push_back(where);
                    continue;
                }
                // No room at all means a system header or another file outside the rooms, and an
                // empty name is roomOf()'s answer for a neighbouring file outside them. The
                // emptiness test must stay first, because begin() of an empty set can't be
                // dereferenced.
                if (rooms.empty() || rooms.count(room) || rooms.begin()->empty())
                    continue;
                // The first access creates the arrow with a count of zero, and only then is the
                // example stored. Files are walked in path order, so the example is the same on
                // every run.
                Arrow& arrow = drawing.arrows[{room, *rooms.begin()}];
                if (arrow.includes++ == 0)
                    arrow.example = where;
            }
        }
    }
    return drawing;
}

// The circles: groups of rooms that reach each other along the arrows.
std::vector<std::vector<std::string>> circlesOf(const Drawing& drawing)
{
    // Room -> the rooms it can get to. As no arrow starts and ends in one room, a room turns up in
    // its own set only through a circle.
    std::map<std::string, std::set<std::string>> reach;
    for (const auto& [ends, arrow] : drawing.arrows)
        reach[ends.first].insert(ends.second);
    // Transitive closure: the rooms are few.
    for (bool grew = true; grew;) {
        // Repeats until a whole pass adds nothing, which must come because the sets only grow and
        // the rooms are finite. For a -> b -> c -> a, the first pass gives a {b, c}, b {a, c} and
        // c {a, b, c}; the second completes a and b; the third changes nothing.
        grew = false;
        for (auto& [from, to] : reach) {
            // Collects into a copy, so the set being walked stays as it is. Comparing sizes is
            // enough to see a change, since nothing is removed.
            std::set<std::string> more = to;
            for (const std::string& next : to) {
                // Uses find, as a room without arrows of its own has no entry here.
                auto further = reach.find(next);
                if (further != reach.end())
                    more.insert(further->second.begin(), further->second.end());
            }
            if (more.size() != to.size()) {
                to = std::move(more);
                grew = true;
            }
        }
    }
    std::vector<std::vector<std::string>> circles;
    std::set<std::string> placed;
    for (const auto& [from, to] : reach) {
        // Skips rooms already in a circle, so each circle is reported once, and rooms that can't
        // get back to themselves.
        if (placed.count(from) || !to.count(from))
            continue;
        std::vector<std::string> circle;
        for (const std::string& other : to) {
            // Being reachable is not enough: the other room must also lead back. A room that
            // merely hangs below the circle is left out. The lookup may add an empty entry during
            // the walk, which map iterators survive and the test above skips.
            if (reach[other].count(from)) {
                circle.push_back(other);
                placed.insert(other);
            }
        }
        circles.push_back(circle);
    }
    return circles;
}

TEST(IncludeFloors, NoArrowRunsUpAndNoRoomsStandOnEachOther)
{
    const Drawing drawing = draw(TALVEX_SOURCE_ROOT);
    ASSERT_FALSE(drawing.files.empty()) << "no rooms under " << TALVEX_SOURCE_ROOT;
    // A module folder of its own is a room on a floor, else its arrows go unseen.
    for (const char* parent : {"modules/common", "modules/api", "windows"}) {
        for (const auto& entry : fs::directory_iterator(fs::path(TALVEX_SOURCE_ROOT) / parent)) {
            const std::string room = std::string(parent) + "/" + entry.path().filename().string();
            // The CMakeLists.txt is what marks a folder as a module; other entries are passed
            // over.
            if (fs::exists(entry.path() / "CMakeLists.txt") && !drawing.floorOf.count(room))
                ADD_FAILURE() << "a module on no floor: " << room;
        }
    }

    std::cout << "Rooms by floor, from the bottom (room: its files):\n";
    for (size_t floor = 0; floor < kFloors.size(); ++floor) {
        std::cout << "  " << floor << " " << kFloors[floor].first << ":";
        for (const std::string& room : kFloors[floor].second) {
            auto files = drawing.files.find(room);
            if (files != drawing.files.end())
                std::cout << " " << room << " (" << files->second.size() << ")";
        }
        std::cout << "\n";
    }
    std::vector<std::string> upward;
    int running = 0;
    std::cout << "Arrows (from -> to: includes, first of them):\n";
    for (const auto& [ends, arrow] : drawing.arrows) {
        // at() finds both ends, because draw() takes them from the rooms of kFloors.
        const int from = drawing.floorOf.at(ends.first), to = drawing.floorOf.at(ends.second);
        // Strictly greater, so rooms on one floor may include each other's files in one direction;
        // only a circle makes that a failure. For example, "modules/common/crypto" (6) to
        // "modules/api/cms" (10) runs up, the reverse runs down.
        const bool up = to > from;
        running += up;
        std::cout << "  " << (up ? "UP " : "   ") << ends.first << " (" << from << ") -> " << ends.second << " (" << to
                  << "): " << arrow.includes << ", " << arrow.example << "\n";
        if (up)
            upward.push_back(ends.first + " -> " + ends.second + " (" + arrow.example + ")");
    }
    const auto circles = circlesOf(drawing);
    for (const auto& circle : circles) {
        std::cout << "Circle:";
        for (const std::string& room : circle)
            std::cout << " " << room;
        std::cout << "\n";
    }
    std::cout << drawing.arrows.size() << " arrows, " << running << " running up, "
              << circles.size() << " circles\n";

    // These failures don't end the test, so one run reports every upward arrow, circle and
    // unresolved include, after the whole drawing is printed.
    for (const std::string& arrow : upward)
        ADD_FAILURE() << "an include runs up a floor: " << arrow;
    for (const auto& circle : circles) {
        std::string rooms;
        for (const std::string& room : circle)
            rooms += " " + room;
        ADD_FAILURE() << "rooms include each other:" << rooms;
    }
    for (const std::string& where : drawing.unresolved)
        ADD_FAILURE() << "an include names files of several rooms: " << where;
}

}  // namespace
