// The command words run as processes in a temporary home.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "FixedSeed.h"
#include "OtherAccount.h"
#include "Program.h"
#include "TemporaryHome.h"
#include "UnixAccount.h"
#include "platform/Platform.h"

namespace {

using testservice::readFile;
using testservice::run;
using testservice::writeFile;

class Commands : public ::testing::Test {
protected:
    void SetUp() override
    {
        windows = home.root / "windows";
        std::filesystem::create_directories(windows);
        ::setenv("TALVEX_FAKE_WINDOWS", windows.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("TALVEX_FAKE_WINDOWS"); }

    std::filesystem::path errorFile() const { return home.work / "errorfile.txt"; }
    void answer(const std::string& lines) { writeFile(windows / "answers", lines); }

    // A PRNG command with the fixed seed in the seed window.
    testservice::Result runRng(const std::vector<std::string>& arguments, const std::string& input)
    {
        answer(testsupport::seedLine());
        return testservice::run(arguments, input);
    }

    testsupport::TemporaryHome home;
    std::filesystem::path windows;
};

// Only the service's start needs "log.conf": every other command leaves the
// folder it runs in as it was, and logs with the default settings.
TEST_F(Commands, OnlyStartWritesLogConf)
{
    // A refused command line is no start either, even when it names one.
    const std::vector<std::vector<std::string>> commands = {
        {"stop"},   {"help"}, {"create-config"}, {"update-config"}, {"bogus"}, {"add-certificate", "missing.pem"},
        {"--help"}, {"--colour=red", "start"}, {"start", "--loud"}, {"--user=../x", "start"}};
    for (const auto& command : commands) {
        const testservice::Result result = run(command);
        EXPECT_NE(result.output.find("INFO Talvex cert-1.0-18-"), std::string::npos) << command[0] << result.output;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(home.work / "log.conf"))) << command[0];
    }
    const testservice::Result started = run({"start", "--port=0"});
    EXPECT_EQ(readFile(home.work / "log.conf").rfind("* GLOBAL:\n", 0), 0u) << started.output;
}

TEST_F(Commands, HelpPrintsTheUsageText)
{
    const testservice::Result result = run({"help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.output.find("INFO Talvex cert-1.0-18-"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Usage: Talvex [--user=USER] [--no-gui] [--errorfile=FILE] COMMAND [ARGUMENT]\n"
                                 "\t--user=USER\n"),
              std::string::npos)
        << result.output;
    // Every option the program takes, each at the head of a line.
    for (const char* option : {"\t--user=USER\n", "\t--no-gui\n", "\t--errorfile=FILE\n", "\t\t--port=1234\n",
                               "\t\t--pin=PASSWORD\n"})
        EXPECT_NE(result.output.find(option), std::string::npos) << option;
    EXPECT_NE(result.output.find("\tremove-crl-by-usi usi\n\t\tremove revoked certificates list from storage of "
                                 "specified user\n"),
              std::string::npos);
    EXPECT_NE(result.output.find("\t\tupdate the digest of the existing config\n"), std::string::npos);
    // A single dash takes no option, and the words are spelt right.
    EXPECT_EQ(result.output.find("\t-user"), std::string::npos);
    EXPECT_EQ(result.output.find("existant"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(errorFile()));
}

// `help WORD`: the usage line and that command's lines alone.
TEST_F(Commands, HelpOfAWordPrintsThatCommandAlone)
{
    const struct {
        std::string word;
        std::string shown;  // the command's lines
    } cases[] = {
        {"stop", "\tstop\n\t\tstop Talvex process\n"},
        {"create-config", "\tcreate-config\n\t\tcreate default config\n\t\t--port=1234\n\t\t\tspecify non-default port\n"},
        {"init-rng", "\tinit-rng\n\t\treinitialize pseudo-random number generator\n\t\t--pin=PASSWORD\n"},
        {"add-crl", "\tadd-crl filename\n\t\tadd revoked certificates list to storage of specified user\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        const testservice::Result result = run({"help", c.word});
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_NE(result.output.find("Usage: Talvex [--user=USER] [--no-gui] [--errorfile=FILE] COMMAND [ARGUMENT]\n" +
                                     c.shown),
                  std::string::npos)
            << result.output;
        for (const char* other : {"\tstart\n", "\tupdate-config\n", "\tremove-crl-by-usi usi\n", "COMMAND:\n"})
            EXPECT_EQ(result.output.find(other), std::string::npos) << other << result.output;
    }
    // A word that is no command: as the command itself would be.
    const testservice::Result unknown = run({"help", "bogus"});
    EXPECT_EQ(unknown.status, 255) << unknown.output;
    EXPECT_EQ(readFile(errorFile()),
              "[1225] Invalid command name: \"bogus\"; `Talvex help` lists the commands and options");
}

// Failures: exit status 255 (-1), the error file with the code and the sentence
// (for a refused command line too), the log line.
TEST_F(Commands, FailuresTable)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string errorFile;  // "" : none is written
        std::string logLine;
    };
    const std::string help = "; `Talvex help` lists the commands and options";
    const std::vector<Case> cases = {
        // Unknown words and options point to the list of them.
        {{"bogus"}, "[1225] Invalid command name: \"bogus\"" + help,
         "Exiting with error: Invalid command name: \"bogus\"" + help},
        {{"--colour", "help"}, "[1136] Flag `colour` is not supported" + help, "Flag `colour` is not supported" + help},
        {{"--help"}, "[1136] Flag `help` is not supported" + help, ""},
        {{"--user", "someone", "help"}, "[1136] Flag `user` is not supported" + help, "Flag `user` is not supported"},
        {{"--shade=dark", "help"}, "[1136] Parameter `shade` is not supported" + help,
         "Parameter `shade` is not supported" + help},
        {{"--user=../etc", "stop"}, "[1136] Invalid user name `../etc`", "Invalid user name `../etc`"},
        {{"--user=a/b", "stop"}, "[1136] Invalid user name `a/b`", "Invalid user name `a/b`"},
        {{"create-config", "--port=abc"}, "[1136] Invalid port `abc`: a number from 1 to 65535 is expected", ""},
        {{"create-config", "--port=0"}, "[1136] Invalid port `0`: a number from 1 to 65535 is expected", ""},
        {{"create-config", "--port=65536"}, "[1136] Invalid port `65536`: a number from 1 to 65535 is expected", ""},
        {{"create-config", "--port=4294967297"}, "[1136] Invalid port `4294967297`: a number from 1 to 65535 is expected", ""},
        {{"create-config", "--port=-1"}, "[1136] Invalid port `-1`: a number from 1 to 65535 is expected", ""},
        {{"init-rng", "--no-gui"}, "[2048] ", ""},
        {{"add-certificate", "x.pem"}, "[1138] Error parsing PEM file at path \"x.pem\"", ""},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(errorFile());
        const testservice::Result result = run(c.arguments);
        std::string line;
        for (const std::string& a : c.arguments)
            line += a + " ";
        EXPECT_EQ(result.status, 255) << line << result.output;
        if (c.errorFile.empty()) {
            EXPECT_FALSE(std::filesystem::exists(errorFile())) << line;
        } else {
            EXPECT_EQ(readFile(errorFile()).substr(0, c.errorFile.size()), c.errorFile) << line;
        }
        if (!c.logLine.empty()) {
            EXPECT_NE(result.output.find(c.logLine), std::string::npos) << line << result.output;
        }
    }
}

// The terminal and the error file speak the command line's words: an error
// line there ends with the message, not with the reply an HTTP client would
// get or the kind of a filesystem error; the log file keeps both.
TEST_F(Commands, TerminalLinesEndWithTheCommandsWords)
{
    const struct {
        std::vector<std::string> arguments;
        std::string shown;   // the error line's end on the terminal
        std::string error;   // the error file's end
        std::string logged;  // the error line's end in the log file
    } cases[] = {
        {{"bogus"}, "1225 Invalid command name: \"bogus\"; `Talvex help` lists the commands and options",
         "\"bogus\"; `Talvex help` lists the commands and options",
         "; `Talvex help` lists the commands and options ; default response: 500"},
        {{"init-rng", "--no-gui"}, "config.txt`", "config.txt`", "config.txt` : filesystem error ; default response: 500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        std::filesystem::remove(errorFile());
        const testservice::Result result = run(c.arguments);
        EXPECT_EQ(result.status, 255) << result.output;
        EXPECT_EQ(result.output.find("default response"), std::string::npos) << result.output;
        // Nor does any line carry the reply: its status, its JSON body.
        EXPECT_EQ(result.output.find("filesystem error"), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("ErrorResponse"), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("{\"code\":"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find(c.shown + "\n"), std::string::npos) << result.output;
        const std::string errors = readFile(errorFile());
        EXPECT_EQ(errors.find("filesystem error"), std::string::npos) << errors;
        EXPECT_EQ(errors.substr(errors.size() - std::min(errors.size(), c.error.size())), c.error) << errors;
        const std::string log = readFile(home.home / ".Talvex" / "logs" / "Talvex.log");
        EXPECT_NE(log.find(c.logged + "\n"), std::string::npos) << log;
        EXPECT_NE(log.find(" DEBUG ErrorResponse 500 {\"code\":"), std::string::npos) << log;
    }
}

TEST_F(Commands, ErrorFileOptionNamesTheFileAndMakesItsFolders)
{
    const std::filesystem::path file = home.root / "errors" / "deep" / "err.txt";
    const testservice::Result result = run({"--errorfile=" + file.string(), "bogus"});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(readFile(file), "[1225] Invalid command name: \"bogus\"; `Talvex help` lists the commands and options");
    EXPECT_FALSE(std::filesystem::exists(errorFile()));
}

// Another account than the running one is root's privilege.
TEST_F(Commands, OnlyRootActsForAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another account";
    if (const std::string reason = testsupport::unreachableByOthers(home.root.parent_path()); !reason.empty())
        GTEST_SKIP() << "the test's home is out of reach of another account: " << reason;
    const uid_t nobody = 65534;
    for (const auto& path : {home.root, home.home, home.common, home.work})
        ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
    ::chmod(home.root.c_str(), 0755);
    const testservice::Result other = run({"--user=root", "stop"}, "", nobody);
    EXPECT_EQ(other.status, 255) << other.output;
    EXPECT_NE(other.output.find("User `root` is not the account running the program (`nobody`)"), std::string::npos)
        << other.output;
    EXPECT_FALSE(std::filesystem::exists(home.home / ".Talvex" / "stop_signal.txt"));
    const testservice::Result own = run({"--user=nobody", "stop"}, "", nobody);
    EXPECT_EQ(own.status, 0) << own.output;
    EXPECT_EQ(readFile(home.home / ".Talvex" / "stop_signal.txt"), "stopped using command");
}

// An account whose common folder the installation did not make: the commands
// that need it name the one command root runs, with a filesystem error's code.
TEST_F(Commands, AMissingCommonFolderNamesTheCommandThatMakesIt)
{
    const std::filesystem::path shared = home.common / "Talvex";
    std::filesystem::create_directories(shared);
    std::optional<uid_t> account;
    if (::geteuid() == 0) {
        // Root may make any folder: the commands run as nobody, the shared folder stays root's.
        if (const std::string reason = testsupport::unreachableByOthers(home.root.parent_path()); !reason.empty())
            GTEST_SKIP() << "the test's home is out of reach of another account: " << reason;
        account = 65534;
        for (const auto& path : {home.root, home.home, home.work})
            ASSERT_EQ(::chown(path.c_str(), *account, *account), 0);
        ::chmod(home.root.c_str(), 0755);
        ::chmod(home.common.c_str(), 0755);
    } else {
        // The account's own shared folder, closed to it as root's is.
        ::chmod(shared.c_str(), 0555);
    }
    const std::string command = "install -d -m 0700 -o ";
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"create-config"}, {"update-config"}, {"init-rng", "--no-gui"}, {"start"}}) {
        std::filesystem::remove(errorFile());
        const testservice::Result result = run(words, "", account);
        EXPECT_EQ(result.status, 255) << words[0] << result.output;
        const std::string text = readFile(errorFile());
        const std::string folder = (shared / (account ? "nobody" : "")).string();
        EXPECT_EQ(text.substr(0, 7), "[2048] ") << words[0] << ": " << text;
        EXPECT_NE(text.find("as root, run: " + command), std::string::npos) << words[0] << ": " << text;
        if (account) {
            EXPECT_NE(text.find(command + "nobody " + folder), std::string::npos) << text;
        }
    }
    ::chmod(shared.c_str(), 0755);
}

// With no service running the stop says so (other tests' programs of this
// account may run meanwhile: then no service took the signal).
TEST_F(Commands, StopWritesTheStopSignal)
{
    const testservice::Result result = run({"stop"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(readFile(home.home / ".Talvex" / "stop_signal.txt"), "stopped using command");
    const std::string user = "user `" + platform::userName() + "`";
    EXPECT_TRUE(result.output.find("No service of " + user + " is running: there is nothing to stop") !=
                    std::string::npos ||
                result.output.find("Asked the service of " + user + " (folder " + (home.home / ".Talvex").string() +
                                   ") to stop, but none took the stop signal within 2 s") != std::string::npos)
        << result.output;
}

// A refused command line writes its error file as every failure does: a new
// one that root makes in its own folder open to all is 0600 all the same.
TEST_F(Commands, RefusedCommandLinesWriteAPrivateErrorFile)
{
    ::chmod(home.work.c_str(), 0755);
    const std::vector<std::vector<std::string>> lines = {
        {"--colour", "help"}, {"--shade=dark", "help"}, {"bogus"}, {"--user=a/b", "stop"}, {"create-config", "--port=0"}};
    for (const auto& line : lines) {
        std::filesystem::remove(errorFile());
        const testservice::Result result = run(line);
        EXPECT_EQ(result.status, 255) << line[0] << result.output;
        EXPECT_EQ(testsupport::TemporaryHome::mode(errorFile()), 0600u) << line[0];
    }
}

// --user naming no account says so, with the code of a refused command line.
TEST_F(Commands, AnAccountThatDoesNotExistIsSaidToBeMissing)
{
    const testservice::Result result = run({"--user=tvxcm-no-such", "stop"});
    EXPECT_EQ(result.status, 255) << result.output;
    const std::string expected =
        ::geteuid() == 0 ? "[1136] No account named `tvxcm-no-such` exists on this machine"
                         : "[1136] User `tvxcm-no-such` is not the account running the program";
    EXPECT_EQ(readFile(errorFile()).substr(0, expected.size()), expected) << readFile(errorFile());
}

// Root acting for another account does not run what needs that account's own
// session or windows: the service and the PRNG's windows. The refusal says to
// run it as that account and leaves its folders as they were; other commands
// still act for it.
TEST_F(Commands, NoServiceOrWindowsForAnotherAccount)
{
    if (!testsupport::UnixAccount::possible())
        GTEST_SKIP() << testsupport::UnixAccount::whyNot();
    const testsupport::UnixAccount other("tvxcm", true);
    ASSERT_TRUE(other.ready()) << other.error();
    const std::string name = other.name();
    const struct {
        std::vector<std::string> words;
        std::string shown;  // the command as the refusal names it
    } rows[] = {
        {{"--user=" + name, "start"}, "start"},
        {{"--user=" + name}, "start"},
        {{"--user=" + name, "init-rng", "--no-gui", "--pin=prng-pass-1"}, "init-rng"},
        {{"--user=" + name, "selftest-rng"}, "selftest-rng"},
    };
    for (const auto& row : rows) {
        const std::string& word = row.shown;
        std::filesystem::remove(errorFile());
        const testservice::Result result = run(row.words);
        EXPECT_EQ(result.status, 255) << word << result.output;
        const std::string expected = "[1136] Command `" + word + "` needs the session and windows of user `" + name +
                                     "` itself: run it as " + name + " (logged in as " + name +
                                     ", or as root: runuser -u " + name + " -- ";
        EXPECT_EQ(readFile(errorFile()).substr(0, expected.size()), expected) << readFile(errorFile());
        EXPECT_FALSE(std::filesystem::exists(other.home() / ".Talvex")) << word;
        EXPECT_EQ(result.output.find("Register resource"), std::string::npos) << word;
    }
    const testservice::Result stopped = run({"--user=" + name, "stop"});
    EXPECT_EQ(stopped.status, 0) << stopped.output;
    EXPECT_EQ(readFile(other.home() / ".Talvex" / "stop_signal.txt"), "stopped using command");
}

// "log.conf" is read up to its bound: at 64 KiB it is taken, one byte more
// and the built-in settings are used, the log saying why.
TEST_F(Commands, ALogConfPastItsBoundIsNotRead)
{
    const std::string text = readFile(std::filesystem::path(TALVEX_TEST_DATA) / "logging" / "default_log.conf");
    const std::string refusal = "log.conf of the working folder not used as it is: larger than 65536 bytes";
    for (const size_t size : {size_t(65536), size_t(65537)}) {
        std::string padded = text;
        while (padded.size() < size)
            padded += std::string(std::min<size_t>(size - padded.size(), 80) - 1, '#') + "\n";
        padded.resize(size, '#');
        writeFile(home.work / "log.conf", padded);
        ::chmod((home.work / "log.conf").c_str(), 0600);
        const testservice::Result result = run({"help"});
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(result.output.find(refusal) != std::string::npos, size > 65536) << size << result.output;
    }
}

// Another account's "log.conf" steers no run of this one: planted in a shared
// 1777 folder with FILENAME ".bashrc" and a FORMAT that begins with a shell
// command, it is not obeyed by a plain account's `Talvex stop` there, which
// logs with the built-in settings and says why in one line.
TEST_F(Commands, APlantedLogConfSteersNoRun)
{
    if (!testsupport::UnixAccount::possible())
        GTEST_SKIP() << testsupport::UnixAccount::whyNot();
    if (const std::string reason = testsupport::unreachableByOthers(home.root.parent_path()); !reason.empty())
        GTEST_SKIP() << "the test's home is out of reach of another account: " << reason;
    const testsupport::UnixAccount planter("tvxcm");
    ASSERT_TRUE(planter.ready()) << planter.error();
    const uid_t victim = 65534;  // nobody
    for (const auto& path : {home.root, home.home, home.common})
        ASSERT_EQ(::chown(path.c_str(), victim, victim), 0);
    ::chmod(home.root.c_str(), 0755);
    const std::filesystem::path shared = home.root / "shared";
    std::filesystem::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    const std::filesystem::path conf = shared / "log.conf";
    const std::string planted =
        "* GLOBAL:\n    FORMAT = \"touch /tmp/tvxcm-owned; %msg\"\n    FILENAME = \".bashrc\"\n";
    writeFile(conf, planted);
    ASSERT_EQ(::chown(conf.c_str(), planter.uid(), planter.gid()), 0);
    ::chmod(conf.c_str(), 0644);

    std::filesystem::current_path(shared);
    const testservice::Result result = run({"stop"}, "", victim);
    std::filesystem::current_path(home.work);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_FALSE(std::filesystem::exists(home.home / ".bashrc")) << readFile(home.home / ".bashrc");
    EXPECT_EQ(result.output.find("touch /tmp/tvxcm-owned"), std::string::npos) << result.output;
    const std::string log = readFile(home.home / ".Talvex" / "logs" / "Talvex.log");
    EXPECT_NE(log.find("INFO Talvex cert-1.0-18-"), std::string::npos) << log;
    const std::string warning = "log.conf of the working folder not used as it is: it is not the running account's own";
    EXPECT_NE(log.find(warning), std::string::npos) << log;
    EXPECT_EQ(log.find(warning), log.rfind(warning)) << log;
    EXPECT_EQ(readFile(conf), planted);
}

// Another account's error file in a folder both may write: it neither hides
// why a command was refused (the log still gives the whole error when the
// file can not be replaced) nor lends its mode or owner to the file that
// replaces it. Rows: the folder's owner, group and mode, who runs.
TEST_F(Commands, AnotherAccountsErrorFileHidesNothingAndLendsNothing)
{
    if (!testsupport::UnixAccount::possible())
        GTEST_SKIP() << testsupport::UnixAccount::whyNot();
    if (const std::string reason = testsupport::unreachableByOthers(home.root.parent_path()); !reason.empty())
        GTEST_SKIP() << "the test's home is out of reach of another account: " << reason;
    const testsupport::UnixAccount planter("tvxef");
    ASSERT_TRUE(planter.ready()) << planter.error();
    const uid_t nobody = 65534;
    for (const auto& path : {home.root, home.home, home.common})
        ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
    ::chmod(home.root.c_str(), 0755);
    const struct {
        const char* folder;
        uid_t owner;
        gid_t group;
        mode_t mode;
        std::optional<uid_t> runner;
        bool replaced;      // the runner can replace the planted file
        mode_t newMode;     // then the new file's mode
        uid_t newOwner;     // and its owner
    } rows[] = {
        {"sticky", 0, 0, 01777, nobody, false, 0, 0},
        {"group", planter.uid(), nobody, 0770, nobody, true, 0600, nobody},
        {"rootsticky", 0, 0, 01777, std::nullopt, true, 0600, 0},
    };
    const std::string planted = "[0] planted\n";
    for (const auto& row : rows) {
        const std::filesystem::path folder = home.root / row.folder;
        std::filesystem::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), row.owner, row.group), 0);
        ASSERT_EQ(::chmod(folder.c_str(), row.mode), 0);
        const std::filesystem::path file = folder / "errorfile.txt";
        writeFile(file, planted);
        ASSERT_EQ(::chown(file.c_str(), planter.uid(), planter.gid()), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0666), 0);

        std::filesystem::current_path(folder);
        const testservice::Result result = run({"no-such-word"}, "", row.runner);
        std::filesystem::current_path(home.work);
        EXPECT_EQ(result.status, 255) << row.folder << result.output;
        const std::string reason = "[1225] Invalid command name: \"no-such-word\"; `Talvex help` lists the commands "
                                   "and options";
        struct stat info {};
        ASSERT_EQ(::lstat(file.c_str(), &info), 0) << row.folder;
        if (row.replaced) {
            EXPECT_EQ(readFile(file), reason) << row.folder;
            EXPECT_EQ(info.st_mode & 07777, row.newMode) << row.folder;
            EXPECT_EQ(info.st_uid, row.newOwner) << row.folder;
        } else {
            EXPECT_EQ(readFile(file), planted) << row.folder;
            EXPECT_NE(result.output.find(reason), std::string::npos) << row.folder << result.output;
            EXPECT_NE(result.output.find("The error file errorfile.txt could not be written"), std::string::npos)
                << row.folder << result.output;
        }
    }
}

// A command that succeeds leaves no earlier failure in its error file to be
// read as its own.
TEST_F(Commands, SuccessLeavesNoOldFailure)
{
    EXPECT_EQ(run({"no-such-word"}).status, 255);
    ASSERT_TRUE(std::filesystem::exists(errorFile()));
    const testservice::Result result = run({"help"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_FALSE(std::filesystem::exists(errorFile())) << readFile(errorFile());
}

TEST_F(Commands, CreateConfigThenUpdateAfterAHandEdit)
{
    testservice::Result result = run({"create-config", "--port=18999"});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("[add] [config] [usi] config"), std::string::npos);
    const std::filesystem::path folder = home.common / "Talvex";
    std::filesystem::path config;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (std::filesystem::exists(entry.path() / "config.txt"))
            config = entry.path() / "config.txt";
    ASSERT_FALSE(config.empty());
    const std::string text = readFile(config);
    EXPECT_NE(text.find("server_port=18999"), std::string::npos);
    EXPECT_EQ(readFile(config.string() + ".digest"), testservice::gostDigestBytes(config));

    writeFile(config, text + "\n; edited by hand\n");
    result = run({"init-rng", "--no-gui"});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(readFile(errorFile()).substr(0, 7), "[1154] ") << readFile(errorFile());

    result = run({"update-config"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(readFile(config), text + "\n; edited by hand\n");
    EXPECT_EQ(readFile(config.string() + ".digest"), testservice::gostDigestBytes(config));
    // The configuration reads again: init-rng now gets as far as the seed window.
    result = run({"init-rng", "--no-gui"});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(readFile(errorFile()).substr(0, 7), "[1167] ") << readFile(errorFile());
}

// An update-config killed at each file call it makes in the common folder:
// the configuration then reads with its new digest, or its refusal says to
// run update-config again.
TEST_F(Commands, AStoppedUpdateConfigIsNamedInTheRefusal)
{
    ASSERT_EQ(run({"create-config", "--port=18998"}).status, 0);
    std::filesystem::path config;
    for (const auto& entry : std::filesystem::directory_iterator(home.common / "Talvex"))
        if (std::filesystem::exists(entry.path() / "config.txt"))
            config = entry.path() / "config.txt";
    ASSERT_FALSE(config.empty());
    const std::filesystem::path digest = config.string() + ".digest";
    const std::string edited = readFile(config) + "\n; edited by hand\n";
    writeFile(config, edited);
    const std::string oldDigest = readFile(digest);
    const std::filesystem::path count = home.work / "crash-count";
    const auto updateConfig = [&](unsigned long killAt) {
        return testservice::runKilledAt(TALVEX_CRASH_PRELOAD, {"update-config"}, killAt, config.parent_path(), count);
    };
    const testservice::Result counted = updateConfig(0);
    ASSERT_EQ(counted.status, 0) << counted.output;
    const unsigned long calls = std::stoul("0" + readFile(count));
    ASSERT_GT(calls, 0u);
    int unnamed = 0;
    for (unsigned long killAt = 1; killAt <= calls; ++killAt) {
        SCOPED_TRACE("killed at call " + std::to_string(killAt) + " of " + std::to_string(calls));
        writeFile(digest, oldDigest);
        const testservice::Result killed = updateConfig(killAt);
        EXPECT_TRUE(killed.status == -1 || killed.status == 0) << killed.output;
        EXPECT_EQ(readFile(config), edited);
        const testservice::Result next = run({"init-rng", "--no-gui"});
        const std::string written = readFile(errorFile());
        if (written.rfind("[1154] ", 0) == 0) {
            unnamed += written.find("run `update-config` again") == std::string::npos;
            EXPECT_NE(written.find("run `update-config` again"), std::string::npos) << written;
        } else {
            // The configuration reads: init-rng gets as far as the seed window.
            EXPECT_EQ(written.substr(0, 7), "[1167] ") << written;
        }
    }
    RecordProperty("calls", static_cast<int>(calls));
    RecordProperty("refusals without the word", unnamed);
}

// The PRNG password from standard input, read once the seed is in.
TEST_F(Commands, InitAndSelftestRngWithThePasswordOnStandardInput)
{
    ASSERT_EQ(run({"create-config"}).status, 0);
    const std::string password = "secret-prng-1";

    testservice::Result result = runRng({"init-rng", "--pin=-"}, password + "\n");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("INFO OK"), std::string::npos);
    EXPECT_NE(result.output.find("INFO pin\n"), std::string::npos);
    EXPECT_EQ(result.output.find(password), std::string::npos);
    const std::string calls = readFile(windows / "calls.log");
    EXPECT_NE(calls.find("BIORNG_InitWindow"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("Password"), std::string::npos) << calls;

    result = runRng({"selftest-rng", "--pin=-"}, password + "\r\n");
    EXPECT_EQ(result.status, 0) << result.output;

    const std::filesystem::path keyBox = home.home / ".Talvex" / "init_files" / "keyBoxPrng";
    ASSERT_TRUE(std::filesystem::exists(keyBox));
    const std::string box = readFile(keyBox);

    // A wrong password: the existing PRNG does not open and stays as it was.
    answer(testsupport::seedLine());
    result = run({"selftest-rng", "--pin=-"}, "wrong-password\n");
    EXPECT_EQ(result.status, 255) << result.output;
    EXPECT_FALSE(readFile(errorFile()).empty());
    EXPECT_EQ(readFile(keyBox), box);

    // The same password on the command line.
    result = runRng({"selftest-rng", "--pin=" + password}, "");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output.find(password), std::string::npos);
}

// Without a display the seed window cannot open, and the error says so.
TEST_F(Commands, WithoutADisplayTheSeedWindowSaysSo)
{
    ASSERT_EQ(run({"create-config"}).status, 0);
    ::unsetenv("TALVEX_FAKE_WINDOWS");  // the scripted windows answer as without a display
    const testservice::Result result = run({"init-rng", "--pin=prng-password-1"});
    EXPECT_EQ(result.status, 255) << result.output;
    EXPECT_EQ(readFile(errorFile()), "[1174] Error dealing with window : generating random sequence (no display: the "
                                     "seed window needs a desktop session)");
}

TEST_F(Commands, SeedComesBeforeThePassword)
{
    ASSERT_EQ(run({"create-config"}).status, 0);
    // A cancelled seed window ends the command before standard input is read.
    answer("seed-cancel\n");
    testservice::Result result = run({"init-rng", "--pin=-"});
    EXPECT_EQ(result.status, 255);
    const std::string cancelled = readFile(errorFile());
    EXPECT_EQ(cancelled.find("standard input"), std::string::npos) << cancelled;
    // With a seed and nothing on standard input the password is missing.
    answer(testsupport::seedLine());
    result = run({"init-rng", "--pin=-"});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(readFile(errorFile()), "[0] No PRNG password on standard input");
}

}  // namespace
