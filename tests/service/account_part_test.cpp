// Root's `Talvex --user=X`: whatever touches X's files is a process that is
// X and nothing of root's, so an account steers root's run nowhere the
// account could not go itself. Each attack is played by accounts the test
// makes (root only).
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ClaimedPort.h"
#include "FixedSeed.h"
#include "HttpClient.h"
#include "Listening.h"
#include "OtherAccount.h"
#include "ScopedEnv.h"
#include "Program.h"
#include "SessionSupport.h"
#include "TemporaryHome.h"
#include "UnixAccount.h"
#include "platform/Processes.h"

namespace {

namespace fs = std::filesystem;
using testservice::readFile;

const fs::path fixtures = fs::path(TALVEX_TEST_DATA) / "certificates_storage" / "verifier";

// Runs `words` (a program and its arguments) to its end, at most 60 s; its
// status and output.
testservice::Result runProgram(const std::vector<std::string>& words)
{
    const fs::path output = fs::current_path().parent_path() / ("account-part-" + std::to_string(::getpid()) + ".out");
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::vector<std::string> copies = words;
        std::vector<char*> argv;
        for (std::string& word : copies)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    testservice::Result result;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.status = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.output = readFile(output);
    fs::remove(output);
    return result;
}

// Root's run with root's group 0 held, as sudo, su and runuser leave it.
testservice::Result asRootWithGroup0(const std::vector<std::string>& arguments)
{
    std::vector<std::string> words{"setpriv", "--groups=0", "--", TALVEX_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return runProgram(words);
}

// A process of `uid` (its own group alone) holding the service lock of
// `folder`, as a running service does; each SIGTERM it gets is one byte on
// `signals`.
pid_t lockHolder(const fs::path& folder, uid_t uid, gid_t gid, int signals)
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    if (uid != 0 && (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
        ::_exit(121);
    static int counted = -1;
    counted = signals;
    struct sigaction action {};
    action.sa_handler = [](int) {
        const char mark = 'T';
        [[maybe_unused]] const ssize_t written = ::write(counted, &mark, 1);
    };
    ::sigaction(SIGTERM, &action, nullptr);
    if (platform::holdServiceLock(folder.string()) != 0)
        ::_exit(122);
    ::chmod((folder / platform::serviceLockName).c_str(), 0644);
    for (;;)
        ::pause();
}

// The bytes waiting on a non-blocking pipe.
size_t drain(int fd)
{
    size_t count = 0;
    char buffer[64];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        count += static_cast<size_t>(got);
    return count;
}

class AccountPart : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testsupport::UnixAccount::possible())
            GTEST_SKIP() << testsupport::UnixAccount::whyNot();
        // The account's process reaches its common folder as it would /var/lib.
        ::chmod(home.root.c_str(), 0755);
        ASSERT_TRUE(account.ready()) << account.error();
        own = account.home() / ".Talvex";
    }

    fs::path errorFile() const { return home.work / "errorfile.txt"; }
    std::string error() const { return fs::exists(errorFile()) ? readFile(errorFile()) : ""; }

    // A file of the account in its home.
    fs::path accountsFile(const std::string& name, const fs::path& from)
    {
        const fs::path file = account.home() / name;
        fs::copy_file(from, file, fs::copy_options::overwrite_existing);
        EXPECT_EQ(::chown(file.c_str(), account.uid(), account.gid()), 0);
        return file;
    }

    testsupport::TemporaryHome home;
    testsupport::UnixAccount account{"tvxap", true};
    fs::path own;
};

// Holds the first open of a folder, once armed, until `onOpen` has run: a
// fanotify permission mark on the folder; each open after it goes through.
class HeldOpen {
public:
    HeldOpen(const fs::path& folder, std::function<void()> onOpen)
        : fd_(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE)), onOpen_(std::move(onOpen))
    {
        if (fd_ < 0 || ::pipe2(stop_, O_CLOEXEC) != 0 ||
            ::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD, folder.c_str()) != 0) {
            if (fd_ >= 0)
                ::close(fd_);
            fd_ = -1;
            return;
        }
        thread_ = std::thread([this] { answer(); });
    }
    ~HeldOpen()
    {
        if (thread_.joinable()) {
            ::close(stop_[1]);
            thread_.join();
            ::close(stop_[0]);
        }
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool ready() const { return fd_ >= 0; }
    void arm() { armed_ = true; }
    // Disarms; whether an open was held since the last arm.
    bool disarm() { return !armed_.exchange(false); }

private:
    void answer()
    {
        alignas(fanotify_event_metadata) char buffer[8192];
        for (;;) {
            pollfd waits[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0 || waits[1].revents != 0)
                return;
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = got; got > 0 && FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if (event->fd < 0)
                    continue;
                if (armed_.exchange(false))
                    onOpen_();
                fanotify_response response{event->fd, FAN_ALLOW};
                [[maybe_unused]] const ssize_t written = ::write(fd_, &response, sizeof response);
                ::close(event->fd);
            }
        }
    }

    int fd_;
    int stop_[2] = {-1, -1};
    std::function<void()> onOpen_;
    std::atomic<bool> armed_{false};
    std::thread thread_;
};

// The stop race: the moment root's run opens the account's tokens folder,
// the account swaps its .Talvex for a link to another account's folder (or
// root's), whose service holds its lock file readable by all; the open
// waits until the link is in place. The run that follows the link reads
// that lock, but the process that would write the stop signal or send
// SIGTERM is the account's: the kernel lets neither through.
TEST_F(AccountPart, TheStopRaceSignalsNoOtherAccountsService)
{
    const testsupport::UnixAccount victim("tvxav", true);
    ASSERT_TRUE(victim.ready()) << victim.error();
    const fs::path victims = victim.home() / ".Talvex";
    const fs::path roots = home.home / ".Talvex";
    for (const fs::path& folder : {victims, roots, own / "tokens"})
        fs::create_directories(folder);
    for (const fs::path& folder : {victim.home(), victims})
        ASSERT_EQ(::chown(folder.c_str(), victim.uid(), victim.gid()), 0);
    for (const fs::path& folder : {own, own / "tokens"})
        ASSERT_EQ(::chown(folder.c_str(), account.uid(), account.gid()), 0);
    for (const fs::path& folder : {victim.home(), victims, home.home, roots})
        ::chmod(folder.c_str(), 0755);

    int signals[2];
    ASSERT_EQ(::pipe2(signals, O_CLOEXEC | O_NONBLOCK), 0);
    const pid_t holders[] = {lockHolder(victims, victim.uid(), victim.gid(), signals[1]),
                             lockHolder(roots, 0, 0, signals[1])};
    const auto locked = [](const fs::path& folder) { return platform::runningService(folder.string()) > 0; };
    for (int i = 0; i < 500 && !(locked(victims) && locked(roots)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(locked(victims) && locked(roots));

    // The account's swapper: "s<path>" swaps its folder for a link to the
    // path and answers 's' (swapped) or 'n' (not); "r" puts its folder back
    // and answers 'r'.
    int orders[2], answers[2];
    ASSERT_EQ(::pipe(orders), 0);
    ASSERT_EQ(::pipe(answers), 0);
    const pid_t swapper = ::fork();
    if (swapper == 0) {
        ::close(orders[1]);
        ::close(answers[0]);
        if (!account.become())
            ::_exit(121);
        const fs::path aside = account.home() / ".Talvex-aside";
        char order[4096];
        bool swapped = false;
        for (ssize_t got; (got = ::read(orders[0], order, sizeof order - 1)) > 0;) {
            order[got] = '\0';
            char answer = 'r';
            if (order[0] == 's') {
                swapped = ::rename(own.c_str(), aside.c_str()) == 0;
                if (swapped && ::symlink(order + 1, own.c_str()) != 0) {
                    ::rename(aside.c_str(), own.c_str());
                    swapped = false;
                }
                answer = swapped ? 's' : 'n';
            } else if (swapped) {
                ::unlink(own.c_str());
                ::rename(aside.c_str(), own.c_str());
                swapped = false;
            }
            [[maybe_unused]] const ssize_t written = ::write(answers[1], &answer, 1);
        }
        ::_exit(0);
    }
    ::close(orders[0]);
    ::close(answers[1]);

    // The run's first open of the tokens folder waits for the swap.
    std::string order;
    std::atomic<char> swapAnswer{0};
    HeldOpen hold(own / "tokens", [&] {
        char answer = 0;
        if (::write(orders[1], order.data(), order.size()) == static_cast<ssize_t>(order.size()) &&
            ::read(answers[0], &answer, 1) == 1)
            swapAnswer = answer;
    });
    if (!hold.ready()) {
        ::close(orders[1]);
        ::waitpid(swapper, nullptr, 0);
        for (const pid_t holder : holders) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        }
        GTEST_SKIP() << "fanotify permission events are not available here";
    }

    size_t swaps = 0, signalled = 0, planted = 0;
    std::string refusals;
    for (int run = 0; run < 100; ++run) {
        const fs::path& target = run % 2 == 0 ? victims : roots;
        order = "s" + target.string();
        swapAnswer = 0;
        hold.arm();
        const testservice::Result result = testservice::run({"--user=" + account.name(), "stop"});
        const bool swapped = hold.disarm() && swapAnswer == 's';
        char answer = 0;
        ASSERT_EQ(::write(orders[1], "r", 1), 1);
        ASSERT_EQ(::read(answers[0], &answer, 1), 1);
        ASSERT_EQ(answer, 'r');
        swaps += swapped;
        signalled += drain(signals[0]);
        if (fs::exists(target / "stop_signal.txt")) {
            ++planted;
            fs::remove(target / "stop_signal.txt");
        }
        if (swapped && refusals.empty())
            refusals = error();
        ASSERT_NE(result.status, -1) << result.output;
    }
    ::close(orders[1]);
    ::waitpid(swapper, nullptr, 0);
    for (const pid_t holder : holders) {
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
    }
    signalled += drain(signals[0]);
    ::close(signals[0]);
    ::close(signals[1]);
    EXPECT_EQ(signalled, 0u) << "signals to other accounts' services in 100 runs, " << swaps << " swapped";
    EXPECT_EQ(planted, 0u) << "stop signals written into another account's folder";
    // The race was run: every run found the folder swapped.
    EXPECT_EQ(swaps, 100u);
    std::cout << "100 runs, " << swaps << " with the folder swapped, " << signalled
              << " signals to other accounts; a swapped run ended with: " << refusals << std::endl;
}

// Root's group 0 opens nothing for the account: a file root's group may read
// in a folder the account cannot enter is refused to root acting for it.
TEST_F(AccountPart, RootsGroupsReadNothingForTheAccount)
{
    const fs::path folder = home.root / "rootonly";
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
    const fs::path certificate = folder / "cert.pem";
    fs::copy_file(fixtures / "leaf.pem", certificate);
    ASSERT_EQ(::chmod(certificate.c_str(), 0644), 0);

    const testservice::Result result =
        asRootWithGroup0({"--user=" + account.name(), "add-certificate", certificate.string()});
    EXPECT_EQ(result.status, 255) << result.output;
    EXPECT_EQ(error().rfind("[1138] ", 0), 0u) << error();
    EXPECT_NE(error().find("the account may not read it"), std::string::npos) << error();
    const fs::path store = own / "storage" / "base" / "certificates";
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(store, missing))
        EXPECT_NE(entry.path().extension(), ".json") << entry.path();

    // The account's own copy goes in: the refusal was the kernel's, not the run's.
    const testservice::Result own =
        asRootWithGroup0({"--user=" + account.name(), "add-certificate", accountsFile("own.pem", certificate).string()});
    EXPECT_EQ(own.status, 0) << own.output;
}

// Who opens the account's files: a fanotify permission mark on every folder
// of the account holds each open until the process's credentials
// (/proc/<pid>/status) are read.
class OpenWatch {
public:
    OpenWatch() : fd_(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE))
    {
        if (fd_ >= 0)
            thread_ = std::thread([this] { answer(); });
    }
    ~OpenWatch()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool ready() const { return fd_ >= 0; }
    // Marks `folder` and every folder below it.
    void mark(const fs::path& folder)
    {
        const auto add = [this](const fs::path& path) {
            ::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD | FAN_ONDIR, AT_FDCWD, path.c_str());
        };
        std::error_code missing;
        if (!fs::is_directory(folder, missing))
            return;
        add(folder);
        for (auto entry = fs::recursive_directory_iterator(folder, missing); entry != fs::recursive_directory_iterator();
             entry.increment(missing))
            if (entry->is_directory(missing) && !entry->is_symlink(missing))
                add(entry->path());
    }

    struct Open {
        pid_t pid;
        std::string path;
        std::string status;  // the Uid, Gid and Groups lines
    };
    // The opens of processes of `program` (its pid) and its children so far;
    // forgets them.
    std::vector<Open> takeOpens(pid_t program)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<Open> taken;
        for (const Seen& seen : seen_)
            if (seen.pid == program || seen.parent == program)
                taken.push_back({seen.pid, seen.path, seen.status});
        seen_.clear();
        return taken;
    }

private:
    struct Seen {
        pid_t pid;
        pid_t parent;
        std::string path;
        std::string status;
    };

    void answer()
    {
        alignas(fanotify_event_metadata) char buffer[8192];
        while (!stop_) {
            pollfd wait{fd_, POLLIN, 0};
            if (::poll(&wait, 1, 100) <= 0)
                continue;
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0)
                continue;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if (event->fd < 0)
                    continue;
                record(event->pid, event->fd);
                fanotify_response response{event->fd, FAN_ALLOW};
                [[maybe_unused]] const ssize_t written = ::write(fd_, &response, sizeof response);
                ::close(event->fd);
            }
        }
    }

    void record(pid_t pid, int file)
    {
        if (pid == ::getpid())
            return;
        char target[4096] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(file);
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        std::istringstream lines(readFile("/proc/" + std::to_string(pid) + "/status"));
        Seen seen{pid, -1, length > 0 ? std::string(target, static_cast<size_t>(length)) : "?", ""};
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("PPid:", 0) == 0)
                seen.parent = static_cast<pid_t>(std::stol(line.substr(5)));
            if (line.rfind("Uid:", 0) == 0 || line.rfind("Gid:", 0) == 0 || line.rfind("Groups:", 0) == 0)
                seen.status += line + "\n";
        }
        std::lock_guard<std::mutex> guard(mutex_);
        seen_.push_back(seen);
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

// The status lines of a process that is the account and holds only its groups.
std::string statusOf(const testsupport::UnixAccount& account)
{
    const std::string uid = std::to_string(account.uid());
    const std::string gid = std::to_string(account.gid());
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    ::getgrouplist(account.name().c_str(), account.gid(), groups.data(), &count);
    groups.resize(static_cast<size_t>(std::max(count, 0)));
    std::sort(groups.begin(), groups.end());
    std::string listed;
    for (const gid_t group : groups)
        listed += std::to_string(group) + " ";
    return "Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid + "\nGid:\t" + gid + "\t" + gid + "\t" + gid + "\t" +
           gid + "\nGroups:\t" + listed + "\n";
}

// Every --user word: the process that opens any file or folder of the
// account is the account (uid and gid, real, effective, saved and of the
// file system) with the account's groups alone, none of root's; the words
// that are root's own work (the trusted store, help) open nothing of the
// account's.
TEST_F(AccountPart, WhatTouchesTheAccountsFilesIsTheAccount)
{
    OpenWatch watch;
    if (!watch.ready())
        GTEST_SKIP() << "fanotify permission events are not available here";
    const fs::path leaf = accountsFile("leaf.pem", fixtures / "leaf.pem");
    const fs::path root = accountsFile("root.pem", fixtures / "root.pem");
    const fs::path list = accountsFile("root.crl", fixtures / "root.crl");
    const fs::path common = home.common / "Talvex" / account.name();
    const std::string user = "--user=" + account.name();
    const struct {
        std::vector<std::string> words;
        bool accountsPart;  // opens the account's files
    } rows[] = {
        {{user, "create-config"}, true},
        {{user, "update-config"}, true},
        {{user, "stop"}, true},
        {{user, "add-certificate", leaf.string()}, true},
        {{user, "remove-certificate-by-subject-name", "CN=leaf;O=Talvex Test;"}, true},
        {{user, "remove-certificate-by-usi", "NOSUCHUSI"}, true},
        {{user, "add-root-certificate", root.string()}, true},
        {{user, "add-crl", list.string()}, true},
        {{user, "remove-root-certificate-by-subject-name", "CN=root;O=Talvex Test;"}, false},
        {{user, "remove-root-certificate-by-usi", "NOSUCHUSI"}, false},
        {{user, "remove-crl-by-usi", "NOSUCHUSI"}, false},
        {{user, "help"}, false},
    };
    const std::string expected = statusOf(account);
    for (const auto& row : rows) {
        const std::string& word = row.words[1];
        watch.mark(account.home());
        watch.mark(common);
        watch.takeOpens(0);
        std::vector<std::string> words{"setpriv", "--groups=0", "--", TALVEX_PROGRAM};
        words.insert(words.end(), row.words.begin(), row.words.end());
        const pid_t program = ::fork();
        if (program == 0) {
            const int out = ::open("/dev/null", O_WRONLY);
            ::dup2(out, 1);
            ::dup2(out, 2);
            std::vector<char*> argv;
            for (std::string& each : words)
                argv.push_back(each.data());
            argv.push_back(nullptr);
            ::execvp("setpriv", argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(program, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << word;
        const std::vector<OpenWatch::Open> opens = watch.takeOpens(program);
        if (row.accountsPart)
            EXPECT_FALSE(opens.empty()) << word << ": nothing of the account's was opened";
        else
            EXPECT_TRUE(opens.empty()) << word << ": root's own work opened " << opens.front().path;
        for (const OpenWatch::Open& open : opens)
            EXPECT_EQ(open.status, expected) << word << ": process " << open.pid << " opened " << open.path;
    }
}

// The account's own runs of the program: a copy it can reach, in its home
// (HOME), with the test's common folder and window script.
class AccountsRuns {
public:
    AccountsRuns(const testsupport::UnixAccount& account, const fs::path& common)
        : account_(account), windows_(account.home() / "windows")
    {
        fs::create_directories(windows_);
        EXPECT_EQ(::chown(windows_.c_str(), account.uid(), account.gid()), 0);
        // The service checks the program against the integrity list.
        testservice::writeIntegrityList(common / "Talvex", copy_.program().string() + ": " +
                                                               testservice::gostDigest(copy_.program()) + "\n");
    }
    ~AccountsRuns()
    {
        if (service_ > 0) {
            ::kill(service_, SIGKILL);
            ::waitpid(service_, nullptr, 0);
        }
    }

    void answer(const std::string& lines) const
    {
        const fs::path answers = windows_ / "answers";
        testservice::writeFile(answers, lines);
        EXPECT_EQ(::chown(answers.c_str(), account_.uid(), account_.gid()), 0);
    }
    // Runs the words to their end (at most 60 s); the status, or -1.
    testservice::Result run(const std::vector<std::string>& words, const std::string& input = "") const
    {
        const pid_t child = spawn(words, input, output(0));
        testservice::Result result;
        result.status = waitFor(child, std::chrono::seconds(60));
        result.output = readFile(output(0));
        return result;
    }
    // `--no-gui start` on the port; whether it serves before 60 s.
    bool start(uint16_t port)
    {
        port_ = port;
        service_ = spawn({"--no-gui", "start"}, "", output(1));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end && ::waitpid(service_, nullptr, WNOHANG) == 0) {
            if (testsupport::listensOn(service_, port) &&
                send({"GET", "/api/authenticate/version", "", {}, false}).status == 200)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Whether the service ended before 30 s.
    bool ended()
    {
        const bool done = waitFor(service_, std::chrono::seconds(30)) != -1;
        service_ = -1;
        return done;
    }
    std::string serviceOutput() const { return readFile(output(1)); }

    // A log-in from a process of the account: the reply.
    testhttp::Reply logIn() const
    {
        // The identity is that of the process that sends it.
        return send({"POST", "/api/authenticate/user", "", {"Content-Type: application/json"}, false}, true);
    }

    // The request sent from a process of the account (the service serves
    // no other), with the log-in body of that process when `identity`.
    testhttp::Reply send(testhttp::Request request, bool identity = false) const
    {
        int ends[2];
        if (::pipe(ends) != 0)
            return {};
        const pid_t client = ::fork();
        if (client == 0) {
            ::close(ends[0]);
            if (!account_.become())
                ::_exit(121);
            // The service reads this process's program (/proc/<pid>/exe).
            ::prctl(PR_SET_DUMPABLE, 1);
            if (identity)
                request.body = sessiontest::ownIdentity(pin);
            const testhttp::Reply reply = testhttp::send(port_, request);
            const std::string text = std::to_string(reply.status) + "\n" + reply.body;
            [[maybe_unused]] const ssize_t written = ::write(ends[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(ends[1]);
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(got));
        ::close(ends[0]);
        ::waitpid(client, nullptr, 0);
        testhttp::Reply reply;
        const size_t line = text.find('\n');
        if (line != std::string::npos) {
            reply.status = std::stol(text.substr(0, line));
            reply.body = text.substr(line + 1);
        }
        return reply;
    }

    static constexpr const char* pin = "prng-password-1";

private:
    fs::path output(int which) const
    {
        return fs::current_path().parent_path() /
               ("account-runs-" + std::to_string(::getpid()) + "-" + std::to_string(which) + ".out");
    }

    pid_t spawn(const std::vector<std::string>& words, const std::string& input, const fs::path& output) const
    {
        int feed[2];
        if (::pipe(feed) != 0)
            return -1;
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(feed[0], 0);
            ::close(feed[0]);
            ::close(feed[1]);
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ::dup2(out, 1);
            ::dup2(out, 2);
            if (!account_.become() || ::chdir(account_.home().c_str()) != 0)
                ::_exit(121);
            ::setenv("HOME", account_.home().c_str(), 1);
            ::setenv("LD_LIBRARY_PATH", copy_.folder().c_str(), 1);
            ::setenv("TALVEX_FAKE_WINDOWS", windows_.c_str(), 1);
            std::vector<std::string> copies{copy_.program().string()};
            copies.insert(copies.end(), words.begin(), words.end());
            std::vector<char*> argv;
            for (std::string& word : copies)
                argv.push_back(word.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(feed[0]);
        [[maybe_unused]] const ssize_t written = ::write(feed[1], input.data(), input.size());
        ::close(feed[1]);
        return child;
    }

    static int waitFor(pid_t child, std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const testsupport::UnixAccount& account_;
    const fs::path windows_;
    const testsupport::ProgramCopy copy_{TALVEX_PROGRAM};
    uint16_t port_ = 0;
    pid_t service_ = -1;
};

// The one item of a trusted store folder ("<usi>.json").
fs::path onlyRecord(const fs::path& folder)
{
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(folder, missing))
        if (entry.path().extension() == ".json")
            return entry.path();
    return {};
}

// Root writes the machine's trusted store for every account whatever its
// umask: with 077, the records root adds are read by a plain account's
// log-in. A trusted file the account cannot read fails that log-in's
// certificate self-test: the error names the file and the root command that
// mends it, and the service stops.
TEST_F(AccountPart, TrustedRecordsAreReadByEveryAccount)
{
    const mode_t previous = ::umask(077);
    const testservice::Result added = testservice::run({"add-root-certificate", (fixtures / "root.pem").string()});
    const testservice::Result listed = testservice::run({"add-crl", (fixtures / "root.crl").string()});
    ::umask(previous);
    ASSERT_EQ(added.status, 0) << added.output;
    ASSERT_EQ(listed.status, 0) << listed.output;
    const fs::path trusted = home.common / "Talvex" / "trusted";
    const fs::path certificate = onlyRecord(trusted / "certificates");
    const fs::path list = onlyRecord(trusted / "revoked_certificates_list");
    ASSERT_FALSE(certificate.empty() || list.empty());

    const uint16_t port = testsupport::claimPort();
    const testservice::Result config =
        testservice::run({"--user=" + account.name(), "create-config", "--port=" + std::to_string(port)});
    ASSERT_EQ(config.status, 0) << config.output;
    AccountsRuns runs(account, home.common);
    runs.answer(testsupport::seedLine());
    const testservice::Result rng = runs.run({"init-rng", "--pin=-"}, std::string(AccountsRuns::pin) + "\n");
    ASSERT_EQ(rng.status, 0) << rng.output;

    ASSERT_TRUE(runs.start(port)) << runs.serviceOutput();
    const testhttp::Reply first = runs.logIn();
    EXPECT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(runs.run({"stop"}).status, 0);
    EXPECT_TRUE(runs.ended());

    const struct {
        const char* what;
        fs::path file;
    } rows[] = {
        {"a root certificate's record", certificate},
        {"a root certificate's digest", certificate.string() + ".digest"},
        {"a revocation list's record", list},
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(runs.start(port)) << row.what << runs.serviceOutput();
        ASSERT_EQ(::chmod(row.file.c_str(), 0600), 0) << row.what;
        const testhttp::Reply refused = runs.logIn();
        EXPECT_NE(refused.status, 200) << row.what;
        EXPECT_NE(refused.body.find("\"code\":1135"), std::string::npos) << row.what << ": " << refused.body;
        const std::string mend = "as root, run: chmod 0644 " + row.file.string();
        EXPECT_NE(refused.body.find(row.file.string() + " cannot be read by this account (mode 0600)"),
                  std::string::npos)
            << row.what << ": " << refused.body;
        EXPECT_NE(refused.body.find(mend), std::string::npos) << row.what << ": " << refused.body;
        EXPECT_TRUE(runs.ended()) << row.what << ": the service goes on after its self-test failed";
        ASSERT_EQ(::chmod(row.file.c_str(), 0644), 0) << row.what;
    }
    ASSERT_TRUE(runs.start(port)) << runs.serviceOutput();
    const testhttp::Reply mended = runs.logIn();
    EXPECT_EQ(mended.status, 200) << mended.body;
}

// The process of `parent` that runs as `uid`, once it runs (at most 30 s).
pid_t accountChildOf(pid_t parent, uid_t uid)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        std::error_code gone;
        for (const auto& entry : fs::directory_iterator("/proc", gone)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::istringstream lines(readFile(entry.path() / "status"));
            bool child = false, account = false;
            for (std::string line; std::getline(lines, line);) {
                if (line.rfind("PPid:", 0) == 0)
                    child = std::stol(line.substr(5)) == parent;
                if (line.rfind("Uid:", 0) == 0)
                    account = std::stoul(line.substr(4)) == uid;
            }
            if (child && account)
                return static_cast<pid_t>(std::stol(name));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
}

// The account's own process of root's run is the account's to signal and
// to keep waiting: here for the account's lock of its store, and stopped
// with SIGSTOP. Root's run does not wait for it without end: kept stopped,
// or past its time, the process is ended and the error says it did not
// finish in time.
TEST_F(AccountPart, AnAccountsProcessDoesNotKeepRootWaiting)
{
    const std::string user = "--user=" + account.name();
    const testservice::Result first =
        testservice::run({user, "add-certificate", accountsFile("leaf.pem", fixtures / "leaf.pem").string()});
    ASSERT_EQ(first.status, 0) << first.output;
    const fs::path lock = own / "storage" / "base" / "certificates" / ".integrity.writer.lock";
    ASSERT_TRUE(fs::exists(lock));
    // Not in the store yet: its add takes the lock.
    const fs::path certificate = accountsFile("inter.pem", fixtures / "inter.pem");
    const auto asAccount = [this] {
        if (!account.become())
            ::_exit(121);
    };

    const struct {
        const char* what;
        bool stop;            // the account stops its process
        const char* seconds;  // root's time for it, shortened
        std::string ending;   // of the error after the process's name
    } rows[] = {
        {"stopped by the account", true, nullptr,
         "did not finish in time: it was kept stopped for 5 s (a stop signal of the account) and was ended"},
        {"waiting past root's time", false, "2", "did not finish within 2 s and was ended"},
    };
    for (const auto& row : rows) {
        // The account holds its store's lock: the process of root's run
        // waits for it.
        int held[2];
        ASSERT_EQ(::pipe(held), 0);
        const pid_t locker = ::fork();
        if (locker == 0) {
            ::close(held[0]);
            asAccount();
            const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                ::_exit(122);
            [[maybe_unused]] const ssize_t written = ::write(held[1], "h", 1);
            for (;;)
                ::pause();
        }
        ::close(held[1]);
        char mark = 0;
        ASSERT_EQ(::read(held[0], &mark, 1), 1) << row.what;
        ::close(held[0]);

        const testsupport::ScopedEnv shorter("TALVEX_ACCOUNT_PROCESS_SECONDS", row.seconds);
        const pid_t program = ::fork();
        if (program == 0) {
            const int out = ::open("/dev/null", O_WRONLY);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execl(TALVEX_PROGRAM, TALVEX_PROGRAM, user.c_str(), "add-certificate", certificate.c_str(), nullptr);
            ::_exit(127);
        }
        const pid_t waiting = accountChildOf(program, account.uid());
        if (waiting > 0 && row.stop) {
            const pid_t stopper = ::fork();
            if (stopper == 0) {
                asAccount();
                ::_exit(::kill(waiting, SIGSTOP) == 0 ? 0 : 123);
            }
            int stopped = 0;
            ::waitpid(stopper, &stopped, 0);
            EXPECT_TRUE(WIFEXITED(stopped) && WEXITSTATUS(stopped) == 0) << "the account could not stop its process";
        }

        // Root's run ends on its own; the test's limit is far past its time.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int status = 0;
        bool ended = false;
        while (!(ended = ::waitpid(program, &status, WNOHANG) == program) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!ended) {
            ::kill(program, SIGKILL);
            ::waitpid(program, &status, 0);
            if (waiting > 0)
                ::kill(waiting, SIGKILL);
        }
        ::kill(locker, SIGKILL);
        ::waitpid(locker, nullptr, 0);
        ASSERT_GT(waiting, 0) << row.what << ": no process of the account came from root's run";
        ASSERT_TRUE(ended) << row.what << ": root's run still waited for the account's process after 30 s";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << row.what << ": " << status;
        EXPECT_EQ(error(), "[0] The process of account `" + account.name() + "` (" + std::to_string(waiting) + ") " +
                               row.ending)
            << row.what;
        EXPECT_NE(::kill(waiting, 0), 0) << row.what << ": the account's process was left running";
    }
}

}  // namespace

namespace {

// A name in the account's own store reaches root's log, terminal and error
// file as one line of its record, with nothing a terminal obeys.
TEST_F(AccountPart, AHostileNameInTheStoreForgesNoLineOfRoots)
{
    const std::string user = "--user=" + account.name();
    const testservice::Result first =
        testservice::run({user, "add-certificate", accountsFile("leaf.pem", fixtures / "leaf.pem").string()});
    ASSERT_EQ(first.status, 0) << first.output;
    const std::string forged = "2026-12-17 00:00:00,000 ERROR forged";
    // Controls, a right-to-left override and a backslash that would read as
    // an escape of its own.
    const std::string hostile = "X\n" + forged + "\x1b[2J\x1b]0;owned\x07\x9b" "2J\xe2\x80\xae" "cba\\x0a";
    const fs::path folder = own / "storage" / "base" / "certificates";
    const pid_t maker = ::fork();
    if (maker == 0) {
        if (!account.become())
            ::_exit(121);
        const int made = ::mkdir((folder / (hostile + ".json")).c_str(), 0755);
        const int digest = ::open((folder / (hostile + ".json.digest")).c_str(), O_WRONLY | O_CREAT, 0644);
        ::_exit(made == 0 && digest >= 0 ? 0 : 122);
    }
    int made = 0;
    ASSERT_EQ(::waitpid(maker, &made, 0), maker);
    ASSERT_TRUE(WIFEXITED(made) && WEXITSTATUS(made) == 0);

    const testservice::Result run = runProgram({TALVEX_PROGRAM, user, "remove-certificate-by-subject-name",
                                                "CN=leaf;O=Talvex Test;"});
    EXPECT_EQ(run.status, 255) << run.output;
    const std::string shown = "X\\x0a" + forged + "\\x1b[2J\\x1b]0;owned\\x07\\x9b2J\\xe2\\x80\\xaecba\\x5cx0a";
    const std::string log = readFile(home.home / ".Talvex" / "logs" / "Talvex.log");
    const struct {
        const char* what;
        std::string text;
    } places[] = {{"log", log}, {"terminal", run.output}, {"error file", error()}};
    for (const auto& place : places) {
        EXPECT_EQ(place.text.find_first_of("\x1b\x07\x9b\r"), std::string::npos) << place.what;
        EXPECT_EQ(place.text.find("\xe2\x80\xae"), std::string::npos) << place.what;
        EXPECT_EQ(place.text.find("\n" + forged), std::string::npos) << place.what << ": " << place.text;
        EXPECT_NE(place.text.find(shown), std::string::npos) << place.what << ": " << place.text;
    }
    EXPECT_EQ(error().find('\n'), std::string::npos) << error();
}

}  // namespace

namespace {

// The account keeps its store locked, as if it were writing for ever: root's
// word, which reads the records without waiting and then must write there,
// gives up on the store as a whole after a bounded wait and says why.
TEST_F(AccountPart, AStoreTheAccountKeepsLockedEndsTheWordSayingWhy)
{
    const std::string user = "--user=" + account.name();
    for (const char* name : {"leaf.pem", "inter.pem"}) {
        const testservice::Result added =
            testservice::run({user, "add-certificate", accountsFile(name, fixtures / name).string()});
        ASSERT_EQ(added.status, 0) << added.output;
    }
    const fs::path folder = own / "storage" / "base" / "certificates";
    int held[2];
    ASSERT_EQ(::pipe(held), 0);
    const pid_t locker = ::fork();
    if (locker == 0) {
        ::close(held[0]);
        if (!account.become())
            ::_exit(121);
        const int lock = ::open((folder / ".integrity.writer.lock").c_str(), O_RDONLY | O_CLOEXEC);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
            ::_exit(122);
        [[maybe_unused]] const ssize_t written = ::write(held[1], "h", 1);
        for (;;)
            ::pause();
    }
    ::close(held[1]);
    char mark = 0;
    ASSERT_EQ(::read(held[0], &mark, 1), 1);
    ::close(held[0]);
    const testservice::Result run = runProgram({TALVEX_PROGRAM, user, "remove-certificate-by-subject-name",
                                                "CN=leaf;O=Talvex Test;"});
    ::kill(locker, SIGKILL);
    ::waitpid(locker, nullptr, 0);
    EXPECT_EQ(run.status, 255) << run.output;
    const std::string why = "the stores of account `" + account.name() +
                            "` were kept locked by another process (a service or program of the account) for all "
                            "of the 5 s that a word waits for them";
    EXPECT_NE(error().find(why), std::string::npos) << error();
    EXPECT_EQ(error().rfind("[", 0), 0u) << error();
    EXPECT_NE(run.output.find(why), std::string::npos) << run.output;
}

}  // namespace
