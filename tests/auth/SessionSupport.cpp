/*
 * Gives the session tests a throwaway profile folder, live and dead processes to claim, and log-in
 * bodies for the test process itself. A TemporaryHome redirects HOME for the whole process, so it
 * has to exist before code that reads HOME runs. Marker files are named after the last 10
 * characters of a token, and unmark has to build the same name as markToken. Program names are
 * read from the exe link under /proc.
 */
#include "SessionSupport.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "hoardix/Json.h"
#include "platform/Platform.h"
#include "TimeScale.h"

extern char** environ;

namespace sessiontest {

TemporaryHome::TemporaryHome()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "talvex-auth-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    if (const char* home = std::getenv("HOME"))
        previous_ = home;
    setenv("HOME", path_.c_str(), 1);
}

TemporaryHome::~TemporaryHome()
{
    if (previous_)
        setenv("HOME", previous_->c_str(), 1);
    else
        unsetenv("HOME");
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void TemporaryHome::mark(const std::string& token) const
{
    markToken(path_ / ".Talvex", token);
}

void TemporaryHome::unmark(const std::string& token) const
{
    std::filesystem::remove(tokens() / (token.substr(token.size() - 10) + ".tvxt"));
}

namespace {

pid_t spawn(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + arguments[0]);
    return pid;
}

std::string executableOf(pid_t pid)
{
    std::vector<char> buffer(4096);
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink adds no terminating zero, so the path is built from the returned length. A process
    // that is gone, or whose link can't be read, gives an empty name.
    const ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size() - 1);
    if (length <= 0)
        return "";
    const std::string path(buffer.data(), static_cast<size_t>(length));
    return path.substr(path.rfind('/') + 1);
}

// A process whose parent is `parent`, from /proc/<pid>/stat.
std::optional<pid_t> childOf(pid_t parent)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The program name in parentheses may itself hold spaces or a ')', so parsing starts after
        // the last one: `42 (sleep) S 17` gives state S and parent 17.
        const size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == parent)
            return static_cast<pid_t>(std::stol(name));
    }
    return std::nullopt;
}

}  // namespace

Sleeper::Sleeper(const std::optional<std::string>& account)
{
    if (!account) {
        child_ = sleeper_ = spawn({"sleep", "60"});
    } else {
        child_ = spawn({"runuser", "-u", *account, "--", "sleep", "60"});
    }
    // Wait until the sleep program itself runs (runuser may fork it).
    const auto end = std::chrono::steady_clock::now() + testsupport::scaled(std::chrono::seconds(30));
    while (std::chrono::steady_clock::now() < end) {
        // Without an account, or when runuser replaces itself with sleep, the child is the
        // sleeper; otherwise it is looked for one level below.
        if (executableOf(child_) == "sleep") {
            sleeper_ = child_;
            return;
        }
        if (std::optional<pid_t> inner = childOf(child_); inner && executableOf(*inner) == "sleep") {
            sleeper_ = *inner;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("sleep did not start");
}

// The inner sleep goes first, because SIGKILL ends runuser without a chance to pass the signal on.
// Just the direct child can be reaped here. The checks for positive pids keep kill from being
// called with -1, which addresses a whole set of processes.
Sleeper::~Sleeper()
{
    if (sleeper_ > 0 && sleeper_ != child_)
        kill(sleeper_, SIGKILL);
    if (child_ > 0) {
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
}

// _exit skips the atexit handlers and stdio flushing inherited by the child, and waitpid removes
// the zombie, so the pid no longer names a process.
pid_t deadPid()
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

std::string ownExecutableName()
{
    return executableOf(getpid());
}

namespace {

hoardix::Json::Dict identity()
{
    return {{"systemUserId", hoardix::Json::String{platform::accountSid(), {}}},
            {"systemUserName", hoardix::Json::String{platform::userName(), {}}},
            {"processId", hoardix::Json::String{std::to_string(getpid()), {}}},
            {"processName", hoardix::Json::String{ownExecutableName(), {}}}};
}

}  // namespace

std::string ownIdentity(const std::string& pin)
{
    hoardix::Json::Dict body = identity();
    body.emplace("pin", hoardix::Json::String{pin, {}});
    return hoardix::Json::encodeObject(body);
}

std::string ownIdentity()
{
    return hoardix::Json::encodeObject(identity());
}

// The marker is an empty file; for a 64-character token its name is characters 54 to 63 plus
// ".tvxt". A token shorter than 10 characters makes substr throw.
void markToken(const std::filesystem::path& profile, const std::string& token)
{
    const std::filesystem::path tokens = profile / "tokens";
    std::filesystem::create_directories(tokens);
    std::ofstream(tokens / (token.substr(token.size() - 10) + ".tvxt"));
}

}  // namespace sessiontest
