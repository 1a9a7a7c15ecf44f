// The words that write the trusted store, killed at each file call they make
// in it: every object is whole or absent, the word run again ends where one
// run would, and no digest without its record is left for good.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "Program.h"
#include "StorageWords.h"
#include "TemporaryHome.h"

namespace {

namespace fs = std::filesystem;
using storagetest::addedUsis;
using testservice::readFile;

// The size test comes first: for a text shorter than the end, the unsigned subtraction would wrap
// round and compare would throw std::out_of_range.
bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// What the trusted folders hold: the records that read (their data confirmed
// by the digest file or the staged digest) by name, revocation lists by count
// (each add gives a new USI), the data files that do not, and the digests
// without their data file.
struct Stored {
    std::map<std::string, int> readable;
    std::vector<std::string> unreadable;
    std::vector<std::string> loneDigests;
};

// Sorts the regular files under the folder by name ending and by whether the record reads. A
// folder that does not exist gives an empty Stored, since the iterator then reports through the
// error code and the loop is not entered.
Stored storedIn(const fs::path& trusted)
{
    Stored stored;
    std::error_code absent;
    for (fs::recursive_directory_iterator entry(trusted, absent), end; !absent && entry != end; ++entry) {
        const std::string name = entry->path().filename().string();
        const fs::path folder = entry->path().parent_path();
        const std::string shown = folder.filename().string() + "/" + name;
        // Names that begin with a dot are left out of the picture altogether, neither as records
        // nor as unreadable files.
        if (name.front() == '.' || !entry->is_regular_file())
            continue;
        if (endsWith(name, ".json.digest")) {
            // Cuts the 7 characters of ".digest": "a.json.digest" is looked up as "a.json" in the
            // same folder.
            if (!fs::exists(folder / name.substr(0, name.size() - 7)))
                stored.loneDigests.push_back(shown);
            continue;
        }
        if (!endsWith(name, ".json"))
            continue;
        if (testservice::recordReads(entry->path()))
            ++stored.readable[folder.filename() == "revoked_certificates_list" ? folder.filename().string() + "/*"
                                                                                : shown];
        else
            stored.unreadable.push_back(shown);
    }
    return stored;
}

// The map is sorted, so equal maps give equal texts; comparing texts lets a failed check print
// both sides readably.
std::string joinedNames(const std::map<std::string, int>& names)
{
    std::string text;
    for (const auto& [name, count] : names)
        text += name + " x" + std::to_string(count) + " ";
    return text;
}

// A name that is absent counts 0, and looking it up does not insert it.
int countOf(const std::map<std::string, int>& names, const std::string& name)
{
    const auto found = names.find(name);
    return found == names.end() ? 0 : found->second;
}

// A word of the trusted store and the words that make the store it meets.
using Arguments = std::vector<std::string>;
using Prepared = std::function<Arguments(const Arguments&)>;
struct Word {
    std::string name;
    // Runs the earlier words through the function it is given and returns the arguments of the
    // word under test, with .pem names still bare.
    std::function<Arguments(const Prepared&)> prepare;
};

// Found by gtest through the type's namespace; without it a failure would print the parameter as
// raw bytes.
void PrintTo(const Word& word, std::ostream* out)
{
    *out << word.name;
}

class TrustedStoreKill : public ::testing::TestWithParam<Word> {
protected:
    fs::path trusted() const { return home_.common / "Talvex" / "trusted"; }
    fs::path snapshot() const { return home_.work / "trusted-snapshot"; }
    fs::path count() const { return home_.work / "crash-count"; }

    fs::path joined(const std::string& name, const std::vector<std::string>& parts)
    {
        return storagetest::joinedFixtures(home_.work / name, parts);
    }

    // Runs the word; with `killAt`, under the crash library counting from the
    // start (0: count only).
    testservice::Result run(const std::vector<std::string>& arguments, std::optional<unsigned long> killAt)
    {
        // The optional is tested for presence, not for its value: 0 still runs under the crash
        // library, and only nullopt runs the word plainly.
        return killAt ? testservice::runKilledAt(TALVEX_CRASH_PRELOAD, arguments, *killAt, trusted(), count())
                      : testservice::run(arguments);
    }

    // Copies the store as the prepared words left it. With no store there is no snapshot, which
    // restore() takes as "the folder was absent". The ASSERT leaves only this function, so callers
    // wrap it in ASSERT_NO_FATAL_FAILURE.
    void keep()
    {
        fs::remove_all(snapshot());
        if (fs::exists(trusted())) {
            ASSERT_EQ(std::system(("cp -a '" + trusted().string() + "' '" + snapshot().string() + "'").c_str()), 0);
        }
    }
    void restore()
    {
        // The folder must be gone before the copy: cp -a onto an existing directory would put the
        // snapshot inside it and keep what the last run left.
        fs::remove_all(trusted());
        if (fs::exists(snapshot())) {
            ASSERT_EQ(std::system(("cp -a '" + snapshot().string() + "' '" + trusted().string() + "'").c_str()), 0);
        }
    }

    testsupport::TemporaryHome home_;
};

TEST_P(TrustedStoreKill, KilledAtEachCall)
{
    // Only arguments ending in .pem become paths in the work folder; word names, USIs and subject
    // names pass unchanged.
    const auto inWork = [&](Arguments arguments) {
        for (std::string& argument : arguments)
            if (endsWith(argument, ".pem"))
                argument = (home_.work / argument).string();
        return arguments;
    };
    // Runs a preparing word without the crash library and returns the USIs it added. A lambda that
    // returns a value cannot use ASSERT, so a failure is only recorded here and stops the test at
    // the HasFailure check below.
    const Prepared prepared = [&](const Arguments& arguments) {
        const testservice::Result result = run(inWork(arguments), std::nullopt);
        EXPECT_EQ(result.status, 0) << result.output;
        return addedUsis(result.output);
    };
    // The fixtures' files, named as the table's words give them.
    joined("chain.pem", {"root.pem", "inter.pem"});
    joined("lists.pem", {"root.crl", "inter.crl"});
    const Arguments arguments = inWork(GetParam().prepare(prepared));
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(keep());
    const Stored before = storedIn(trusted());

    // The counted run starts from the same copy as each killed run, so that call numbers mean the
    // same in both.
    ASSERT_NO_FATAL_FAILURE(restore());
    const testservice::Result counted = run(arguments, 0ul);
    ASSERT_EQ(counted.status, 0) << counted.output;
    // The leading "0" turns an empty count into 0 instead of an exception from stoul, and the next
    // check then fails; "12" is still read as 12.
    const unsigned long calls = std::stoul("0" + readFile(count()));
    ASSERT_GT(calls, 3u);
    const Stored done = storedIn(trusted());
    // A word that changed no record would make the bounds checked below say nothing.
    ASSERT_NE(done.readable, before.readable);
    std::set<std::string> names;
    for (const auto* stored : {&before, &done})
        for (const auto& entry : stored->readable)
            names.insert(entry.first);
    // A word that another trusted word follows cleans what a kill left.
    const Arguments neutral = {"remove-root-certificate-by-subject-name", "CN=nobody;O=Talvex Test;"};

    int lone = 0;
    for (unsigned long killAt = 1; killAt <= calls; ++killAt) {
        SCOPED_TRACE("killed at call " + std::to_string(killAt) + " of " + std::to_string(calls));
        ASSERT_NO_FATAL_FAILURE(restore());
        const testservice::Result killed = run(arguments, killAt);
        // An ending with status 0 is accepted beside -1; any other status fails.
        EXPECT_TRUE(killed.status == -1 || killed.status == 0) << killed.output;
        const Stored after = storedIn(trusted());
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty vector.
        EXPECT_TRUE(after.unreadable.empty()) << after.unreadable.front();
        for (const auto& entry : after.readable)
            EXPECT_TRUE(names.count(entry.first)) << "unknown: " << entry.first;
        // Each count must lie between the start and the finished run, whether the word adds or
        // removes. A root being added goes from 0 to 1, so both pass; a record the word does not
        // touch has 1 and 1 and must still be there; lists going from 0 to 2 may stand at 1.
        for (const std::string& name : names) {
            const int count = countOf(after.readable, name);
            EXPECT_GE(count, std::min(countOf(before.readable, name), countOf(done.readable, name))) << name;
            EXPECT_LE(count, std::max(countOf(before.readable, name), countOf(done.readable, name))) << name;
        }
        const testservice::Result next = run(neutral, std::nullopt);
        EXPECT_EQ(next.status, 0) << next.output;
        // Lone digests are judged only now, after the neutral word: right after the kill one may
        // be there for a while.
        const std::vector<std::string> left = storedIn(trusted()).loneDigests;
        lone += static_cast<int>(left.size());
        EXPECT_TRUE(left.empty()) << "left: " << left.front();
        // The word again: where one run ends (revocation lists at least as
        // many: a list stored before the kill may be stored once more).
        const testservice::Result again = run(arguments, std::nullopt);
        // The store is judged, not the status of the repeated run: a removal that was complete
        // before the kill has nothing left to remove.
        Stored ended = storedIn(trusted());
        const std::string lists = "revoked_certificates_list/*";
        EXPECT_GE(countOf(ended.readable, lists), countOf(done.readable, lists)) << again.output;
        std::map<std::string, int> expected = done.readable;
        // Lists were compared by number above, so their key leaves both maps before the exact
        // comparison.
        expected.erase(lists);
        ended.readable.erase(lists);
        EXPECT_EQ(joinedNames(ended.readable), joinedNames(expected)) << again.output;
        EXPECT_TRUE(ended.unreadable.empty()) << ended.unreadable.front();
    }
    RecordProperty("calls", static_cast<int>(calls));
    RecordProperty("lone digests", lone);
}

// Words run through `prepared` come before the snapshot, so their file calls are not among those
// killed; only the returned word is.
const std::vector<Word> words = {
    {"AddRootCertificate", [](const Prepared&) { return std::vector<std::string>{"add-root-certificate", "chain.pem"}; }},
    {"AddCrl",
     [](const Prepared& prepared) {
         prepared({"add-root-certificate", "chain.pem"});
         return std::vector<std::string>{"add-crl", "lists.pem"};
     }},
    {"RemoveCrlByUsi",
     [](const Prepared& prepared) {
         prepared({"add-root-certificate", "chain.pem"});
         const std::vector<std::string> lists = prepared({"add-crl", "lists.pem"});
         // The guard keeps the index in range when the preparing word failed, as the test stops
         // only after this function returns.
         return std::vector<std::string>{"remove-crl-by-usi", lists.empty() ? "" : lists[0]};
     }},
    {"RemoveRootCertificateByUsi",
     [](const Prepared& prepared) {
         const std::vector<std::string> roots = prepared({"add-root-certificate", "chain.pem"});
         // Takes the second USI printed, so two roots must have been added; the size check guards
         // the index as above.
         return std::vector<std::string>{"remove-root-certificate-by-usi", roots.size() < 2 ? "" : roots[1]};
     }},
    {"RemoveRootCertificateBySubjectName",
     [](const Prepared& prepared) {
         prepared({"add-root-certificate", "chain.pem"});
         return std::vector<std::string>{"remove-root-certificate-by-subject-name", "CN=inter;O=Talvex Test;"};
     }},
};

// The word's name ends the test's name, as in Words/TrustedStoreKill.KilledAtEachCall/AddCrl, so
// names in the table must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Words, TrustedStoreKill, ::testing::ValuesIn(words),
                         [](const ::testing::TestParamInfo<Word>& info) { return info.param.name; });

}  // namespace
