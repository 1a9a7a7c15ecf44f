// `Talvex --user=<account>` run by root, as the admin GUI's elevated commands
// are, against a second account made by the test: what root creates in the
// account's folder is the account's, links the account planted there are
// not followed, and the error file is the account's to read.
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <chrono>
#include <csignal>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ClaimedPort.h"
#include "HttpClient.h"
#include "Listening.h"
#include "Program.h"
#include "TimeScale.h"

namespace {

namespace fs = std::filesystem;

std::string shell(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    std::array<char, 4096> buffer{};
    while (size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe))
        output.append(buffer.data(), got);
    ::pclose(pipe);
    return output;
}

struct stat statOf(const fs::path& path)
{
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info;
}

class Elevated : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: root acting for a second account that the test makes";
        std::string pattern = (fs::temp_directory_path() / "talvex-elevated-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        ::chmod(root_.c_str(), 0755);
        account_ = "tvxel" + std::to_string(::getpid() % 100000);
        const fs::path accountHome = root_ / "account";
        ASSERT_EQ(std::system(("useradd --no-create-home --home-dir " + accountHome.string() +
                               " --shell /usr/sbin/nologin " + account_ + " >/dev/null 2>&1")
                                  .c_str()),
                  0)
            << "useradd " << account_;
        made_ = true;
        const passwd* entry = ::getpwnam(account_.c_str());
        ASSERT_NE(entry, nullptr);
        uid_ = entry->pw_uid;
        gid_ = entry->pw_gid;
        fs::create_directories(accountHome / ".Talvex");
        for (const fs::path& path : {accountHome, accountHome / ".Talvex"})
            ASSERT_EQ(::chown(path.c_str(), uid_, gid_), 0);
        ::chmod(accountHome.c_str(), 0700);

        // The account cannot reach a build in a private folder: the program
        // and the libraries of the build it needs are copied where it can.
        const fs::path program = TALVEX_PROGRAM;
        bin_ = root_ / "bin";
        fs::create_directories(bin_);
        fs::copy_file(program, bin_ / "Talvex");
        std::istringstream libraries(shell("ldd '" + program.string() + "'"));
        for (std::string line; std::getline(libraries, line);) {
            const size_t arrow = line.find("=> /");
            if (arrow == std::string::npos)
                continue;
            const std::string path = line.substr(arrow + 3, line.find(" (", arrow) - arrow - 3);
            if (path.rfind("/lib", 0) != 0 && path.rfind("/usr/", 0) != 0)
                fs::copy_file(path, bin_ / fs::path(path).filename(), fs::copy_options::overwrite_existing);
        }
        shell("chmod -R a+rX '" + bin_.string() + "'");

        common_ = root_ / "common";
        fs::create_directories(common_);
        rootHome_ = root_ / "roothome";
        fs::create_directories(rootHome_);
        ::setenv("TALVEX_COMMON_DATA", common_.c_str(), 1);
        previousHome_ = ::getenv("HOME") ? ::getenv("HOME") : "";
        ::setenv("HOME", rootHome_.c_str(), 1);
        accountFolder_ = common_ / "Talvex" / account_;
        // The commands' own files (their default error file) stay in the test's folder.
        previousFolder_ = fs::current_path();
        fs::create_directories(root_ / "work");
        fs::current_path(root_ / "work");
    }

    void TearDown() override
    {
        if (!previousFolder_.empty()) {
            std::error_code ignored;
            fs::current_path(previousFolder_, ignored);
        }
        if (made_)
            std::system(("userdel " + account_ + " >/dev/null 2>&1").c_str());
        if (!root_.empty()) {
            std::error_code ignored;
            fs::remove_all(root_, ignored);
        }
        if (!previousHome_.empty())
            ::setenv("HOME", previousHome_.c_str(), 1);
        ::unsetenv("TALVEX_COMMON_DATA");
    }

    // Root's run of the build's program for the account.
    testservice::Result asRoot(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), "--user=" + account_);
        return testservice::run(arguments);
    }

    // The account's own run of the copied program; its exit status.
    int asAccount(const std::vector<std::string>& arguments)
    {
        const pid_t child = spawnAsAccount(arguments);
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The same, not waited for: the child's pid.
    pid_t spawnAsAccount(const std::vector<std::string>& arguments)
    {
        const pid_t child = ::fork();
        if (child == 0) {
            const fs::path home = root_ / "account";
            ::chdir(home.c_str());
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0)
                ::_exit(121);
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("LD_LIBRARY_PATH", bin_.c_str(), 1);
            const std::string output = (home / "run.out").string();
            std::freopen(output.c_str(), "w", stdout);
            std::freopen(output.c_str(), "a", stderr);
            std::vector<std::string> copies = arguments;
            std::string program = (bin_ / "Talvex").string();
            std::vector<char*> argv{program.data()};
            for (std::string& argument : copies)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        return child;
    }

    std::string output() { return testservice::readFile(root_ / "account" / "run.out"); }

    fs::path root_, bin_, common_, rootHome_, accountFolder_, previousFolder_;
    std::string account_, previousHome_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool made_ = false;
};

TEST_F(Elevated, WhatRootCreatesIsTheAccountsAndItsLinksAreNotFollowed)
{
    ASSERT_EQ(asRoot({"create-config"}).status, 0);
    ASSERT_EQ(asRoot({"update-config"}).status, 0);
    for (const char* name : {"", "config.txt", "config.txt.digest", ".integrity.writer.lock"}) {
        EXPECT_EQ(statOf(accountFolder_ / name).st_uid, uid_) << name;
        EXPECT_EQ(statOf(accountFolder_ / name).st_gid, gid_) << name;
    }
    // The account's own program reads and renews what root left.
    EXPECT_EQ(asAccount({"update-config"}), 0) << output();

    // A lock file planted as a link to elsewhere: root creates nothing there.
    const fs::path planted = root_ / "planted";
    fs::remove(accountFolder_ / ".integrity.writer.lock");
    fs::create_symlink(planted, accountFolder_ / ".integrity.writer.lock");
    ::lchown((accountFolder_ / ".integrity.writer.lock").c_str(), uid_, gid_);
    const fs::path errorFile = root_ / "account" / ".Talvex" / "errors.txt";
    testservice::Result run = asRoot({"update-config", "--errorfile=" + errorFile.string()});
    EXPECT_EQ(run.status, 255) << run.output;
    EXPECT_FALSE(fs::exists(fs::symlink_status(planted)));
    // The error file is the account's, and says what failed.
    EXPECT_EQ(statOf(errorFile).st_uid, uid_);
    EXPECT_EQ(testservice::readFile(errorFile).rfind("[2048] ", 0), 0u) << testservice::readFile(errorFile);
    // Where root owns the folder of the error file, root keeps it.
    const fs::path rootsErrorFile = root_ / "errors.txt";
    run = asRoot({"update-config", "--errorfile=" + rootsErrorFile.string()});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(statOf(rootsErrorFile).st_uid, 0u);
    EXPECT_EQ(statOf(rootsErrorFile).st_mode & 07777, 0600u);

    // A data file planted as a link: not read through.
    fs::remove(accountFolder_ / ".integrity.writer.lock");
    fs::remove(accountFolder_ / "config.txt");
    fs::create_symlink("/etc/passwd", accountFolder_ / "config.txt");
    const std::string digestBefore = testservice::readFile(accountFolder_ / "config.txt.digest");
    run = asRoot({"update-config"});
    EXPECT_EQ(run.status, 255) << run.output;
    EXPECT_EQ(testservice::readFile(accountFolder_ / "config.txt.digest"), digestBefore);
}

// A log.conf the account plants where root runs for it steers nothing: no
// file named by it appears, and no line of root's log starts with its text.
// Where none is, root writes none.
TEST_F(Elevated, RootTakesNoLogConfFromTheAccountsFolder)
{
    const fs::path rootOnly = root_ / "rootonly";
    fs::create_directories(rootOnly);
    ::chmod(rootOnly.c_str(), 0700);
    const fs::path target = rootOnly / "planted-cron";
    const fs::path own = root_ / "account" / ".Talvex";
    const std::string planted = "* GLOBAL:\n    FORMAT = \"* * * * * root /tmp/evil.sh #%msg\"\n    FILENAME = \"" +
                                target.string() + "\"\n";
    testservice::writeFile(own / "log.conf", planted);
    ASSERT_EQ(::chown((own / "log.conf").c_str(), uid_, gid_), 0);
    ASSERT_EQ(asRoot({"create-config"}).status, 0);

    fs::current_path(own);
    const struct {
        std::vector<std::string> command;
        int status;
    } runs[] = {{{"update-config"}, 0}, {{"stop"}, 0}, {{"help"}, 0}, {{"add-certificate", "missing.pem"}, 255}};
    for (const auto& run : runs) {
        const testservice::Result result = asRoot(run.command);
        EXPECT_EQ(result.status, run.status) << run.command[0] << ": " << result.output;
        EXPECT_FALSE(fs::exists(target)) << run.command[0];
        EXPECT_EQ(result.output.find("* * * * * root"), std::string::npos) << run.command[0] << ": " << result.output;
    }
    EXPECT_EQ(testservice::readFile(own / "log.conf"), planted);
    const std::string rootsLog = testservice::readFile(rootHome_ / ".Talvex" / "logs" / "Talvex.log");
    EXPECT_EQ(rootsLog.find("* * * * * root"), std::string::npos) << rootsLog;
    EXPECT_NE(rootsLog.find("log.conf of the working folder not used"), std::string::npos) << rootsLog;

    // No log.conf: none is written into the account's folder, not even by a start.
    fs::remove(own / "log.conf");
    for (const auto& run : runs)
        asRoot(run.command);
    asRoot({"start", "--port=0"});
    EXPECT_FALSE(fs::exists(fs::symlink_status(own / "log.conf")));
}

// A new error file is the account's only in the account's own folder;
// elsewhere root keeps it, readable by root alone.
TEST_F(Elevated, NewErrorFileIsGivenOnlyInTheAccountsOwnFolder)
{
    const fs::path rootOnly = root_ / "rootonly";
    fs::create_directories(rootOnly);
    ::chmod(rootOnly.c_str(), 0755);
    const struct {
        fs::path file;
        uid_t owner;
        unsigned mode;
    } rows[] = {
        {root_ / "account" / ".Talvex" / "errors.txt", uid_, 0600},
        {rootOnly / "new.txt", 0, 0600},
        {rootOnly / "deeper" / "new.txt", 0, 0600},
        {root_ / "account" / "missing" / "errors.txt", uid_, 0600},
    };
    for (const auto& row : rows) {
        const testservice::Result run = asRoot({"bogus", "--errorfile=" + row.file.string()});
        EXPECT_EQ(run.status, 255) << run.output;
        EXPECT_EQ(testservice::readFile(row.file).rfind("[1225] ", 0), 0u) << row.file;
        EXPECT_EQ(statOf(row.file).st_uid, row.owner) << row.file;
        EXPECT_EQ(statOf(row.file).st_mode & 07777, row.mode) << row.file;
    }
}

// Root's commands for the account work on the account's profile (its home in
// the account database), whatever root's HOME is, and leave it the
// account's: its own start and update-config work afterwards. Only the
// trusted store is root's.
TEST_F(Elevated, CommandsForTheAccountUseItsProfile)
{
    const fs::path data = fs::path(TALVEX_TEST_DATA) / "certificates_storage" / "verifier";
    // Copies the account may read: root reads a command's files with the
    // account's rights, and the checkout may be a folder only root enters.
    const fs::path chain = root_ / "chain.pem";
    testservice::writeFile(chain, testservice::readFile(data / "root.pem") + testservice::readFile(data / "inter.pem"));
    const fs::path leaf = root_ / "leaf.pem";
    testservice::writeFile(leaf, testservice::readFile(data / "leaf.pem"));
    const uint16_t port = testsupport::claimPort();
    ASSERT_EQ(asRoot({"create-config", "--port=" + std::to_string(port)}).status, 0);
    testservice::Result run = asRoot({"add-root-certificate", chain.string()});
    ASSERT_EQ(run.status, 0) << run.output;
    run = asRoot({"add-certificate", leaf.string()});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[add] [certificate] [usi] "), std::string::npos) << run.output;

    const fs::path own = root_ / "account" / ".Talvex";
    const fs::path certificates = own / "storage" / "base" / "certificates";
    size_t added = 0;
    for (const auto& entry : fs::directory_iterator(certificates))
        added += entry.path().extension() == ".json";
    EXPECT_EQ(added, 1u);
    for (const fs::path& folder : {own / "storage", own / "storage" / "base", certificates, own / "crypto_storage",
                                   own / "init_files", own / "tokens"}) {
        EXPECT_EQ(statOf(folder).st_uid, uid_) << folder;
        EXPECT_EQ(statOf(folder).st_mode & 07777, 0700u) << folder;
    }
    for (const auto& entry : fs::recursive_directory_iterator(own))
        EXPECT_EQ(statOf(entry.path()).st_uid, uid_) << entry.path();
    // The trusted store's words are root's own work in root's profile; the
    // account's certificate went to the account's store alone.
    std::error_code none;
    for (const auto& entry : fs::directory_iterator(rootHome_ / ".Talvex" / "storage" / "base" / "certificates", none))
        ADD_FAILURE() << "root's own store was used: " << entry.path();

    // The account's own commands over what root left.
    EXPECT_EQ(asAccount({"update-config"}), 0) << output();
    testservice::writeIntegrityList(common_ / "Talvex",
                                    (bin_ / "Talvex").string() + ": " + testservice::gostDigest(bin_ / "Talvex") + "\n");
    const pid_t service = spawnAsAccount({"--no-gui", "start"});
    // The service serves its own account alone: the account asks.
    const auto versionAsAccount = [this, port] {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0)
                ::_exit(3);
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const std::string request = "GET /api/storage/version HTTP/1.1\r\nHost: 127.0.0.1:" +
                                        std::to_string(port) + "\r\nConnection: close\r\n\r\n";
            char reply[16] = {};
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()) ||
                ::recv(fd, reply, 12, MSG_WAITALL) != 12)
                ::_exit(4);
            ::_exit(std::string(reply) == "HTTP/1.1 200" ? 0 : 5);
        }
        int status = -1;
        ::waitpid(child, &status, 0);
        return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    bool served = false;
    const auto end = std::chrono::steady_clock::now() + testsupport::scaled(std::chrono::seconds(30));
    while (!served && std::chrono::steady_clock::now() < end && ::waitpid(service, nullptr, WNOHANG) == 0) {
        served = testsupport::listensOn(service, port) && versionAsAccount();
        if (!served)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(served) << output();
    EXPECT_EQ(asAccount({"stop"}), 0);
    int status = 0;
    // The stop has its own time: a slow start must not use it up.
    const auto stopped = std::chrono::steady_clock::now() + testsupport::scaled(std::chrono::seconds(30));
    while (::waitpid(service, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < stopped)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (::kill(service, 0) == 0) {
        ::kill(service, SIGKILL);
        ::waitpid(service, &status, 0);
        ADD_FAILURE() << "the account's service did not stop";
    }
}

}  // namespace

namespace {

// Takes every free block of the file system of `folder`, then gives `free`
// of them back; the filler file is returned.
fs::path leaveFree(const fs::path& folder, size_t free)
{
    const fs::path filler = folder / "filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, '\0');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())))
            out.flush();
    }
    const uintmax_t size = fs::file_size(filler);
    fs::resize_file(filler, size - std::min<uintmax_t>(size, free * 4096));
    return filler;
}

}  // namespace

// Root's add-certificate and create-config for the account on a disk with
// 0 to 8 free blocks: a failure leaves nothing readable, so that the word
// run again with room succeeds; a success reads.
TEST_F(Elevated, WordsOnANearlyFullDiskAnswerTruly)
{
    const fs::path verifier = fs::path(TALVEX_TEST_DATA) / "certificates_storage" / "verifier";
    const fs::path chain = root_ / "work" / "chain.pem";
    testservice::writeFile(chain, testservice::readFile(verifier / "root.pem") + testservice::readFile(verifier / "inter.pem"));
    const fs::path leaf = root_ / "work" / "leaf.pem";
    fs::copy_file(verifier / "leaf.pem", leaf);
    // Copies: the checkout may be a folder only its owner can enter.
    const fs::path list = root_ / "work" / "inter.crl";
    fs::copy_file(verifier / "inter.crl", list);
    shell("chmod -R a+rX '" + (root_ / "work").string() + "'");
    ASSERT_EQ(asRoot({"add-root-certificate", chain.string()}).status, 0);
    ASSERT_EQ(asRoot({"add-crl", list.string()}).status, 0);
    // The account's storage and its common folder, each on a small file system.
    const fs::path profile = root_ / "account" / ".Talvex";
    ASSERT_EQ(::mount("tmpfs", profile.c_str(), "tmpfs", 0, "size=256k,mode=0700"), 0);
    const auto unmountProfile = std::shared_ptr<void>(nullptr, [&](void*) { ::umount2(profile.c_str(), MNT_DETACH); });
    ASSERT_EQ(::chown(profile.c_str(), uid_, gid_), 0);
    const fs::path accountCommon = accountFolder_;
    ASSERT_EQ(asRoot({"create-config"}).status, 0);
    ASSERT_EQ(::mount("tmpfs", accountCommon.c_str(), "tmpfs", 0, "size=256k,mode=0700"), 0);
    const auto unmountCommon =
        std::shared_ptr<void>(nullptr, [&](void*) { ::umount2(accountCommon.c_str(), MNT_DETACH); });
    ASSERT_EQ(::chown(accountCommon.c_str(), uid_, gid_), 0);

    // The certificate record of the account's storage (the last listed), or
    // an empty path.
    const auto storedRecord = [&] {
        fs::path stored;
        std::error_code absent;
        for (fs::directory_iterator entry(profile / "storage" / "base" / "certificates", absent), end;
             !absent && entry != end; ++entry)
            if (entry->path().extension() == ".json")
                stored = entry->path();
        return stored;
    };

    std::string told;
    for (size_t free = 0; free <= 8; ++free) {
        SCOPED_TRACE(std::to_string(free) + " free blocks");
        // A certificate into the account's storage.
        fs::path filler = leaveFree(profile, free);
        testservice::Result added = asRoot({"add-certificate", leaf.string()});
        fs::remove(filler);
        fs::path stored = storedRecord();
        EXPECT_EQ(!stored.empty() && testservice::recordReads(stored), added.status == 0) << added.output;
        if (added.status != 0) {
            told += "add-certificate " + std::to_string(free) + " ";
            added = asRoot({"add-certificate", leaf.string()});
            EXPECT_EQ(added.status, 0) << "again with room: " << added.output;
        }
        stored = storedRecord();
        ASSERT_FALSE(stored.empty());
        ASSERT_EQ(asRoot({"remove-certificate-by-usi", stored.stem().string()}).status, 0);

        // A new configuration.
        for (const auto& entry : fs::directory_iterator(accountCommon))
            fs::remove_all(entry.path());
        filler = leaveFree(accountCommon, free);
        testservice::Result configured = asRoot({"create-config"});
        fs::remove(filler);
        EXPECT_EQ(testservice::recordReads(accountCommon / "config.txt"), configured.status == 0) << configured.output;
        if (configured.status != 0) {
            told += "create-config " + std::to_string(free) + " ";
            configured = asRoot({"create-config"});
            EXPECT_EQ(configured.status, 0) << "again with room: " << configured.output;
        }
        EXPECT_TRUE(testservice::recordReads(accountCommon / "config.txt"));
    }
    RecordProperty("failures at free blocks", told);
}
