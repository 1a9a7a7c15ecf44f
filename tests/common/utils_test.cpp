// Text, time and code-page utilities, path templates and the platform layer.
#include <gtest/gtest.h>

#include <fstream>

#include <iconv.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "ScopedEnv.h"
#include "platform/Session.h"
#include "StoreTestSupport.h"
#include "Templates.h"
#include "Utils.h"
#include "platform/Platform.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::ScopedEnv;

// Exercises the text helpers, time parsing and formatting, code-page conversion, the platform's
// account and folder functions, template expansion and the display part of file names. Many of
// these read process-wide state: TZ, HOME, the display variables, the umask and the working
// folder. ScopedEnv objects hold the environment variables at a chosen value for one block or loop
// round, so they must be declared before the call they are meant to affect. The umask and the
// working folder are put back by hand.
TEST(Utils, HexLowerCaseAndQuotes)
{
    EXPECT_EQ(toHex(Bytes{0x00, 0xAB}), "00AB");
    EXPECT_EQ(toHex(Bytes{}), "");
    // For a Json::String the hex comes from its bytes; the text beside them plays no part.
    EXPECT_EQ(toHex(hoardix::Json::String{"ignored", {0x0f, 0xf0}}), "0FF0");
    // Only ASCII letters are lowered. The two bytes of a Cyrillic capital come back unchanged.
    EXPECT_EQ(toLowerCase("AbC-Z_\xd0\x96"), "abc-z_\xd0\x96");
    struct Row {
        std::string text, stripped;
    };
    // At most one quote goes from each end, of either kind, and the two need not match: 'x" gives
    // x, and three double quotes leave one. A lone quote is removed once and leaves nothing.
    for (const Row& row : {Row{"\"C:/a b\"", "C:/a b"}, Row{"it's", "it's"}, Row{"\"", ""}, Row{"''", ""},
                           Row{"'x\"", "x"}, Row{"", ""}, Row{"\"a", "a"}, Row{"a'", "a"}, Row{"\"\"\"", "\""}}) {
        EXPECT_EQ(stripQuotes(row.text), row.stripped) << row.text;
    }
}

TEST(Utils, Times)
{
    ScopedEnv tz("TZ", "UTC0");
    EXPECT_EQ(formatIsoTime(TimePoint{}), "1970-01-01T00:00:00Z");
    // Times are rounded down to the second, not towards zero: one tick before the epoch belongs to
    // 23:59:59 of the day before, while 15 ticks after it still show 00:00:00.
    EXPECT_EQ(formatIsoTime(TimePoint{Ticks{-1}}), "1969-12-31T23:59:59Z");
    EXPECT_EQ(formatIsoTime(TimePoint{Ticks{15}}), "1970-01-01T00:00:00Z");

    struct Row {
        std::string text, in, out, expected;
    };
    // The closing Z may be matched by %Z or by a literal Z. Two-digit years from 69 up fall in the
    // 1900s and those up to 68 in the 2000s, hence 1969 and 2068 in the last two rows.
    for (const Row& row : {Row{"230517102030Z", "%y%m%d%H%M%S%Z", "%FT%TZ", "2023-05-17T10:20:30Z"},
                           Row{"230517102030Z", "%y%m%d%H%M%SZ", "%FT%TZ", "2023-05-17T10:20:30Z"},
                           Row{"991231235959Z", "%y%m%d%H%M%SZ", "%FT%TZ", "1999-12-31T23:59:59Z"},
                           Row{"690101000000Z", "%y%m%d%H%M%SZ", "%FT%TZ", "1969-01-01T00:00:00Z"},
                           Row{"680101000000Z", "%y%m%d%H%M%SZ", "%FT%TZ", "2068-01-01T00:00:00Z"}}) {
        EXPECT_EQ(reformatTime(row.text, row.in, row.out), row.expected) << row.text;
    }

    const TimePoint parsed = parseTime("2023-05-17T10:20:30Z", "%FT%TZ");
    EXPECT_EQ(formatIsoTime(parsed), "2023-05-17T10:20:30Z");
    // A tick is 100 nanoseconds: the instant is 1684318830 seconds after the epoch, times
    // 10000000.
    EXPECT_EQ(parsed.time_since_epoch(), Ticks{16843188300000000});
    // Unreadable text gives the epoch itself, so a caller cannot tell a failed parse from a real
    // 1970-01-01T00:00:00Z.
    EXPECT_EQ(parseTime("garbage", "%FT%TZ"), TimePoint{});
    EXPECT_EQ(parseTime("2023-02-30T00:00:00Z", "%FT%TZ"), TimePoint{});
    EXPECT_EQ(parseTime("", "%FT%TZ"), TimePoint{});
    EXPECT_LT(parseTime("2000-01-01T00:00:00Z", "%FT%TZ"), currentTime());
}

// Impossible dates, overflowing fields and texts of another shape read as
// nothing: no field is shifted into the next one.
TEST(Utils, TimeTextsAreReadStrictly)
{
    ScopedEnv tz("TZ", "UTC0");
    struct Row {
        std::string text, in, expected;
    };
    const std::string twoDigit = "%y%m%d%H%M%SZ";
    const std::string withZone = "%y%m%d%H%M%S%Z";
    // The expected text is empty where the input must be refused. Days are checked against the
    // month and leap year, so 29 February passes for 2024 and 2000 but not for 2023 or 2019. Hour
    // 24 and second 60 are out of range, each field needs its two digits with no space or sign in
    // their place, and the text must end where the pattern ends. %Z takes the letter Z here, but
    // neither +0300 nor a missing zone.
    for (const Row& row : {
             Row{"240229000000Z", twoDigit, "2024-02-29T00:00:00Z"},
             Row{"000229235959Z", withZone, "2000-02-29T23:59:59Z"},
             Row{"230230102030Z", twoDigit, ""},
             Row{"230229102030Z", twoDigit, ""},
             Row{"190229102030Z", withZone, ""},
             Row{"231131000000Z", twoDigit, ""},
             Row{"230517236030Z", twoDigit, ""},
             Row{"230517102060Z", twoDigit, ""},
             Row{"230517240000Z", withZone, ""},
             Row{"231317102030Z", twoDigit, ""},
             Row{"230017102030Z", twoDigit, ""},
             Row{"230500102030Z", twoDigit, ""},
             Row{"", twoDigit, ""},
             Row{"", withZone, ""},
             Row{"2305171020Z", twoDigit, ""},
             Row{"230517102030", twoDigit, ""},
             Row{"230517102030", withZone, ""},
             Row{"230517102030+0300", withZone, ""},
             Row{"230517102030Zjunk", twoDigit, ""},
             Row{"2305171020 3Z", twoDigit, ""},
             Row{"23051710203Z0", twoDigit, ""},
             Row{"+30517102030Z", twoDigit, ""},
             Row{"2023-05-17T10:20:30Z", "%FT%TZ", "2023-05-17T10:20:30Z"},
             Row{"2023-05-17T10:20:30Z", "%Y-%m-%dT%H:%M:%SZ", "2023-05-17T10:20:30Z"},
             Row{"2023-05-17T10:20:Z", "%FT%TZ", ""},
             Row{"230517102030Z", "%y%m%d%H%M%S%z", ""},  // a conversion the reader does not take
         }) {
        EXPECT_EQ(reformatTime(row.text, row.in, "%FT%TZ"), row.expected) << row.text << " " << row.in;
    }
    // The output pattern may use fields computed from the date: 29 February 2024 is a Thursday and
    // day 31 + 29 = 60 of its year, padded to 060.
    EXPECT_EQ(reformatTime("240229000000Z", twoDigit, "%a %j"), "Thu 060");

    const std::string iso = "%FT%TZ";
    // parseTime is as strict as reformatTime but reports refusal as the epoch. A fraction needs at
    // least one digit after the point, and eight digits are one more than a 100-nanosecond tick
    // can hold.
    for (const char* text : {"2023-05-17T10:20:Z", "2023-05-17T10:20:3Z", "2023-5-17T10:20:30Z",
                             "2023-05-17T24:00:00Z", "2023-05-17T10:60:00Z", "2023-05-17T10:20:60Z",
                             "2023-02-29T00:00:00Z", "2023-04-31T00:00:00Z", "2023-05-17T10:20:30",
                             "2023-05-17T10:20:30Zx", "2023-05-17 10:20:30Z", "-023-05-17T10:20:30Z",
                             "2023-05-17T10:20:30.Z", "2023-05-17T10:20:30.12345678Z"}) {
        EXPECT_EQ(parseTime(text, iso), TimePoint{}) << text;
    }
    EXPECT_EQ(formatIsoTime(parseTime("2024-02-29T23:59:59Z", iso)), "2024-02-29T23:59:59Z");
    // Half a second is 5000000 ticks, so the fraction survives parsing instead of being cut to
    // whole seconds.
    EXPECT_EQ(parseTime("2023-05-17T10:20:30.5Z", iso) - parseTime("2023-05-17T10:20:30Z", iso), Ticks{5000000});
    // A time before the epoch is a negative count and must not be mistaken for the failure value.
    EXPECT_EQ(parseTime("1969-12-31T23:59:59Z", iso), TimePoint{} - std::chrono::seconds(1));
}

TEST(Utils, LocalTime)
{
    {
        // POSIX zone strings count hours west of Greenwich, so the sign is reversed: "<+03>-3" is
        // three hours ahead of UTC, or +180 minutes.
        ScopedEnv tz("TZ", "<+03>-3");
        // The Z is a literal character of the pattern and stays in the output, although the time
        // shown is local.
        EXPECT_EQ(toLocalTimeText("2023-05-17T22:20:30Z", "%FT%TZ"), "2023-05-18T01:20:30Z");
        EXPECT_EQ(localOffsetMinutes(0), 180);
    }
    {
        ScopedEnv tz("TZ", "<-05>5");
        // 02:00 UTC is 21:00 of the day before locally.
        const std::time_t lateUtc = 1684375200;  // 2023-05-18T02:00:00Z
        // The offset must take the date into account: comparing the clock hours alone, 21 against
        // 2, would give +19 hours instead of -5.
        EXPECT_EQ(localOffsetMinutes(lateUtc), -300);
        EXPECT_EQ(toLocalTimeText("2023-05-17T22:20:30Z", "%FT%TZ"), "2023-05-17T17:20:30Z");
    }
    {
        ScopedEnv tz("TZ", "UTC0");
        // Text that cannot be parsed is not an error here: it is shown as the epoch in the local
        // zone.
        EXPECT_EQ(toLocalTimeText("not a time", "%FT%TZ"), "1970-01-01T00:00:00Z");
    }
}

// Zones past +12, with half hours, and with an offset that changed over the
// years: each time is shown with the offset of its own instant.
TEST(Utils, LocalTimeInRealZones)
{
    struct Row {
        const char* zone;
        const char* utc;
        const char* local;
        int minutes;
    };
    // These names need the system's time zone database, unlike the POSIX strings above. Auckland
    // in January is 780 minutes ahead, so 12:00 becomes 01:00 of the next day; in July it is 720.
    // Vladivostok gives 660 minutes in 2012 but 600 in 2023, which an offset taken from the
    // present day would get wrong.
    for (const Row& row : {
             Row{"Pacific/Auckland", "2023-01-15T12:00:00Z", "2023-01-16T01:00:00Z", 780},  // summer time
             Row{"Pacific/Auckland", "2023-07-15T12:00:00Z", "2023-07-16T00:00:00Z", 720},
             Row{"Pacific/Auckland", "2023-12-31T11:30:00Z", "2024-01-01T00:30:00Z", 780},
             Row{"Asia/Kolkata", "2023-05-17T22:20:30Z", "2023-05-18T03:50:30Z", 330},
             Row{"Asia/Kolkata", "2023-05-17T18:29:59Z", "2023-05-17T23:59:59Z", 330},
             Row{"Asia/Vladivostok", "2023-05-17T22:20:30Z", "2023-05-18T08:20:30Z", 600},
             Row{"Asia/Vladivostok", "2012-05-17T22:20:30Z", "2012-05-18T09:20:30Z", 660},
         }) {
        ScopedEnv tz("TZ", row.zone);
        // localOffsetMinutes takes whole seconds since the epoch, so the 100-nanosecond ticks are
        // rounded down before they are counted.
        const std::time_t instant = static_cast<std::time_t>(
            date::floor<std::chrono::seconds>(parseTime(row.utc, "%FT%TZ")).time_since_epoch().count());
        EXPECT_EQ(localOffsetMinutes(instant), row.minutes) << row.zone << " " << row.utc;
        EXPECT_EQ(toLocalTimeText(row.utc, "%FT%TZ"), row.local) << row.zone;
    }
}

TEST(CodePages, Cp1251Rows)
{
    EXPECT_EQ(cp1251ToUtf8("\xc0"), "\xd0\x90");
    EXPECT_EQ(cp1251ToUtf8("\xb8"), "\xd1\x91");
    // Byte 0x98 is given a character here, U+203A; the comparison with iconv below has to skip it.
    EXPECT_EQ(cp1251ToUtf8("\x98"), "\xe2\x80\xba");
    // Conversion ends at the first zero byte, even when the string is longer.
    EXPECT_EQ(cp1251ToUtf8(std::string("A\0B", 3)), "A");
    EXPECT_EQ(cp1251ToUtf8("\xcf\xf0\xe8\xe2\xe5\xf2"), "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");
    // utf8ToAnsi hands these bytes back as they are, including 0xff, which is not valid UTF-8.
    EXPECT_EQ(utf8ToAnsi("\xd0\x96 \xff"), "\xd0\x96 \xff");
    EXPECT_EQ(platform::utf8ToCp1251("\xd0\x96\xe2\x82\xac\xe4\xb8\x80"), "\xc6\x88?");  // Ж, €, a CJK sign
}

// Every byte of the page against glibc's iconv (which refuses 0x98), both ways.
TEST(CodePages, Cp1251AgainstIconv)
{
    iconv_t toUtf8 = iconv_open("UTF-8", "CP1251");
    // iconv_open reports failure as -1 cast to iconv_t, not as a null pointer. The assertion ends
    // the test before the handle is used.
    ASSERT_NE(toUtf8, reinterpret_cast<iconv_t>(-1));
    // Starts at 1 because a zero byte ends the converted text.
    for (int byte = 1; byte < 256; ++byte) {
        if (byte == 0x98)
            continue;
        char in[1] = {static_cast<char>(byte)};
        char out[8] = {0};
        char* inPointer = in;
        char* outPointer = out;
        size_t inLeft = 1, outLeft = sizeof out;
        ASSERT_NE(iconv(toUtf8, &inPointer, &inLeft, &outPointer, &outLeft), static_cast<size_t>(-1)) << byte;
        // iconv lowers outLeft by the bytes it wrote, so the buffer size minus what is left is the
        // length of the UTF-8 form: two bytes for a Cyrillic letter, with 6 of 8 left.
        const std::string expected(out, sizeof out - outLeft);
        EXPECT_EQ(cp1251ToUtf8(std::string(1, static_cast<char>(byte))), expected) << "byte " << byte;
        EXPECT_EQ(platform::utf8ToCp1251(expected), std::string(1, static_cast<char>(byte))) << "byte " << byte;
    }
    iconv_close(toUtf8);
}

TEST(CodePages, WideTexts)
{
    EXPECT_EQ(widenText("", 65001), L"");
    EXPECT_EQ(narrowText(L"", 1251), "");
    EXPECT_EQ(widenText("\xd0\x96x", 65001), std::wstring(L"\x0416x"));
    // Page 0 is read as UTF-8, just like 65001.
    EXPECT_EQ(widenText("\xd0\x96x", 0), std::wstring(L"\x0416x"));
    EXPECT_EQ(widenText("\xc6", 1251), std::wstring(L"\x0416"));
    EXPECT_EQ(narrowText(L"\x0416", 1251), "\xc6");
    EXPECT_EQ(narrowText(L"\x0416", 65001), "\xd0\x96");
    // Each broken sequence becomes one U+FFFD: the impossible byte 0xff, then the lead byte 0xd0
    // with nothing after it.
    EXPECT_EQ(widenText("\xff\xd0", 65001), std::wstring(L"\xfffd\xfffd"));
    EXPECT_EQ(widenText("\xc0\x80", 65001), std::wstring(L"\xfffd"));  // overlong
    // A page that is not supported gives an empty text in both directions and throws nothing, so a
    // caller sees the same result as for empty input.
    EXPECT_EQ(widenText("abc", 866), L"");
    EXPECT_EQ(narrowText(L"abc", 866), "");
    // The character is held in a single wchar_t, which relies on the 32-bit wchar_t of Linux; in
    // UTF-8 it takes four bytes.
    EXPECT_EQ(narrowText(std::wstring(1, static_cast<wchar_t>(0x1F600)), 65001), "\xf0\x9f\x98\x80");
}

TEST(Platform, AccountAndFolders)
{
    passwd* account = getpwuid(geteuid());
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(platform::userName(), account->pw_name);
    // The account's identifier is the effective user id in decimal, so it follows the rights the
    // process runs with.
    EXPECT_EQ(platform::accountSid(), std::to_string(geteuid()));
    {
        ScopedEnv home("HOME", "/home/\xd0\xb8\xd0\xbc\xd1\x8f");
        EXPECT_EQ(platform::homeFolder(), "/home/\xd0\xb8\xd0\xbc\xd1\x8f");
    }
    {
        // Without HOME the folder comes from the account's passwd entry.
        ScopedEnv home("HOME", nullptr);
        EXPECT_EQ(platform::homeFolder(), account->pw_dir);
    }
    {
        ScopedEnv common(platform::commonDataVariable, nullptr);
        EXPECT_EQ(platform::commonDataFolder(), "/var/lib");
    }
    {
        // A relative value is refused, not resolved against the working folder, which would make
        // the shared place depend on where a program was started.
        ScopedEnv common(platform::commonDataVariable, "relative/path");
        EXPECT_THROW(platform::commonDataFolder(), std::runtime_error);
    }

    testsupport::TempFolder temp;
    // Under this umask a plain mkdir with mode 0755 would leave 0700, so the check below passes
    // only if createSharedFolder makes up for the mask.
    const mode_t oldMask = umask(077);
    platform::createSharedFolder(temp.path() / "x" / "Talvex");
    // The umask belongs to the whole process and is put back before the first assertion, which
    // could leave the test early.
    umask(oldMask);
    struct stat info {};
    ASSERT_EQ(stat((temp.path() / "x" / "Talvex").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_NO_THROW(platform::createSharedFolder(temp.path() / "x" / "Talvex"));
}

// The common folder an installation recorded beside its programs: one
// absolute path, in a file that only its owner (root, or the account) writes.
TEST(Platform, RecordedCommonDataFolder)
{
    testsupport::TempFolder temp;
    const std::filesystem::path record = temp.path() / "common_data.txt";
    // A missing record is an ordinary case and gives nullopt; a record that exists but breaks the
    // rules throws.
    EXPECT_EQ(platform::recordedCommonDataFolder(record), std::nullopt);
    struct Row {
        const char* what;
        std::string text;
        mode_t mode;
        std::optional<std::filesystem::path> folder;  // nullopt: refused
    };
    // One absolute path is accepted, with or without a line end. Modes 0664 and 0646 carry a write
    // bit for the group or for others, and either is enough to refuse a path that is otherwise
    // good.
    const Row rows[] = {
        {"a path and its line end", "/srv/talvex-data\n", 0644, "/srv/talvex-data"},
        {"a path without a line end", "/srv/talvex-data", 0600, "/srv/talvex-data"},
        {"a relative path", "srv/talvex-data\n", 0644, std::nullopt},
        {"nothing", "", 0644, std::nullopt},
        {"two lines", "/srv/a\n/srv/b\n", 0644, std::nullopt},
        {"written by the group", "/srv/talvex-data\n", 0664, std::nullopt},
        {"written by anyone", "/srv/talvex-data\n", 0646, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove(record);
        // The temporary stream is destroyed at the end of the statement, so the text is on file
        // before the record is read.
        std::ofstream(record) << row.text;
        // The mode is set explicitly because the one a new file gets depends on the umask.
        ASSERT_EQ(::chmod(record.c_str(), row.mode), 0);
        if (row.folder)
            EXPECT_EQ(platform::recordedCommonDataFolder(record), row.folder);
        else
            EXPECT_THROW(platform::recordedCommonDataFolder(record), std::runtime_error);
    }
    // A link is not the installation's file.
    std::filesystem::remove(record);
    std::ofstream(temp.path() / "elsewhere") << "/srv/talvex-data\n";
    // The target holds the same text that was accepted above, so its content gives no ground for
    // the refusal.
    std::filesystem::create_symlink(temp.path() / "elsewhere", record);
    EXPECT_THROW(platform::recordedCommonDataFolder(record), std::runtime_error);
}

// The programs a menu starts by their plain path go into ~/.Talvex
// themselves, made owner-only when missing; a home that cannot hold it
// leaves the working folder alone.
TEST(Platform, EnterUserFolder)
{
    const std::filesystem::path before = std::filesystem::current_path();
    testsupport::TempFolder temp;
    struct Case {
        const char* name;
        std::filesystem::path home;
        bool entered;
    };
    std::filesystem::create_directories(temp.path() / "home with space");
    std::ofstream(temp.path() / "file") << "not a folder";
    // The order matters: the second case needs the .Talvex folder that the first one made.
    const Case cases[] = {
        {"a new home", temp.path() / "home with space", true},
        {"again, the folder exists", temp.path() / "home with space", true},
        {"a home that is a file", temp.path() / "file", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv home("HOME", c.home.c_str());
        // Each round starts from the original folder; otherwise the second case would already be
        // inside .Talvex and the third could not show that nothing moved.
        std::filesystem::current_path(before);
        EXPECT_EQ(platform::enterUserFolder(), c.entered);
        if (c.entered) {
            EXPECT_EQ(std::filesystem::current_path(), c.home / ".Talvex");
            struct stat info {};
            ASSERT_EQ(stat((c.home / ".Talvex").c_str(), &info), 0);
            // The mask 07777 takes in the set-id and sticky bits, so the mode must be exactly
            // 0700.
            EXPECT_EQ(info.st_mode & 07777, 0700u);
        } else {
            EXPECT_EQ(std::filesystem::current_path(), before);
        }
    }
    // Leaves the folder under temp before temp is destroyed, and gives later tests the working
    // folder they would otherwise have had.
    std::filesystem::current_path(before);
}

TEST(Templates, Expansion)
{
    ScopedEnv home("HOME", "/home/u");
    ScopedEnv common(platform::commonDataVariable, "/srv/data");
    // The value itself contains %home%, to show that an expanded value is not expanded again.
    ScopedEnv value("TALVEX_TEMPLATE_TEST", "v%home%");
    ScopedEnv unset("TALVEX_NO_SUCH_VARIABLE", nullptr);
    const std::string user = platform::userName();
    struct Row {
        std::string text, expanded;
    };
    // Built-in names match in any letter case. An empty name between two percent signs gives
    // nothing, and a percent sign without a partner is dropped with the text after it: "x%home"
    // becomes "x". %common% adds /Talvex to the configured folder, so /srv/data becomes
    // /srv/data/Talvex.
    for (const Row& row : {Row{"%home%", "/home/u"}, Row{"%HOME%", "/home/u"}, Row{"%Home%", "/home/u"},
                           Row{"a%%b", "ab"}, Row{"100%", "100"}, Row{"plain", "plain"}, Row{"", ""},
                           Row{"%home%\\x", "/home/u\\x"}, Row{"%home%%common%", "/home/u/srv/data/Talvex"},
                           Row{"%common%/integrity_list.txt", "/srv/data/Talvex/integrity_list.txt"},
                           Row{"%username%", user}, Row{"[%TALVEX_TEMPLATE_TEST%]", "[v%home%]"},
                           Row{"x%home", "x"}}) {
        EXPECT_EQ(templates::expand(row.text), row.expanded) << row.text;
    }
    try {
        // A name that is neither built in nor set in the environment throws instead of leaving a
        // gap in the path.
        templates::expand("a%TALVEX_NO_SUCH_VARIABLE%b");
        FAIL();
    } catch (const templates::variables::Variable::KeyError& error) {
        EXPECT_STREQ(error.what(), "No variable with name `TALVEX_NO_SUCH_VARIABLE`");
    }
    // Built-in variables are registered under lower-case names, and lookup finds the same entry
    // for "HOME".
    EXPECT_EQ(templates::variables::lookup("HOME"), templates::variables::registry().at("home"));
    // Any other name keeps its letter case, which matters because environment variables on Linux
    // are case-sensitive.
    EXPECT_EQ(templates::variables::lookup("Path")->name(), "Path");
    EXPECT_EQ(templates::variables::CurrentUserName().value(), user);
    EXPECT_EQ(templates::variables::CurrentUserName::Error("getting current user name", "getpwuid_r", "2").what(),
              std::string("Error [2] while getting current user name using `getpwuid_r`"));
    ScopedEnv relative(platform::commonDataVariable, "");
    EXPECT_THROW(templates::expand("%common%"), std::runtime_error);
}

}  // namespace

// Desktop programs keep one instance per display: the display's part of
// their file names.
TEST(DisplaySession, NamesTheDisplayForFileNames)
{
    struct Row {
        const char* display;
        const char* wayland;
        const char* session;
    };
    // The screen number after the display is dropped, so :1.0 and :1 share one name. A host part
    // is kept, with the characters unfit for a file name turned into underscores: localhost:10.0
    // becomes localhost_10. The dot in org.x stays because it comes before the colon. DISPLAY wins
    // when both variables are set, as in the third row.
    const Row rows[] = {
        {":0", nullptr, "0"},
        {":1.0", nullptr, "1"},
        {":12.3", "wayland-0", "12"},
        {"localhost:10.0", nullptr, "localhost_10"},
        {"/tmp/launch-x/org.x:0", nullptr, "_tmp_launch-x_org.x_0"},
        {"", "wayland-1", "wayland-1"},
        {nullptr, "wayland 1/x", "wayland_1_x"},
        {nullptr, nullptr, ""},
    };
    for (const Row& row : rows) {
        // A null display must not reach the trace as a string, so the unset case gets a text of
        // its own.
        SCOPED_TRACE(row.display ? row.display : "(unset)");
        const ScopedEnv display("DISPLAY", row.display);
        const ScopedEnv wayland("WAYLAND_DISPLAY", row.wayland);
        EXPECT_EQ(platform::displaySession(), row.session);
        // With no session the dash is left out too, giving Tray.lock rather than Tray-.lock.
        EXPECT_EQ(platform::perSessionName("Tray", ".lock"),
                  *row.session ? std::string("Tray-") + row.session + ".lock" : std::string("Tray.lock"));
    }
}
