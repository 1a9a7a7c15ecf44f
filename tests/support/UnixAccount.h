// A throw-away Unix account for tests that play a second local user. Needs
// root: a test checks `testsupport::UnixAccount::possible()` first and skips
// with `UnixAccount::whyNot()` otherwise.
//
//   testsupport::UnixAccount peer("tvxpeer", /*withHome=*/true);
//   ASSERT_TRUE(peer.ready()) << peer.error();
//   auto [status, output] = peer.run({copy.program().string(), "stop"});
//
// The name is the prefix, the pid and a counter, so that tests running at the
// same time never share one. `withHome` makes a 0700 home folder under a 0755
// folder in /tmp, owned by the account (its account-database home). The
// account and its folders go with the object. Programs the account runs must
// be reachable by it: see ProgramCopy in OtherAccount.h.
#ifndef TALVEX_TESTS_UNIX_ACCOUNT_H
#define TALVEX_TESTS_UNIX_ACCOUNT_H

#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace testsupport {

class UnixAccount {
public:
    static bool possible() { return ::geteuid() == 0; }
    static std::string whyNot()
    {
        return "needs root to create a second Unix account (useradd) and run programs as it (runuser)";
    }

    explicit UnixAccount(const std::string& prefix, bool withHome = false)
    {
        static std::atomic<int> counter{0};
        name_ = prefix + std::to_string(::getpid() % 100000) + "x" + std::to_string(counter++);
        if (!possible()) {
            error_ = whyNot();
            return;
        }
        std::string command = "useradd -N -r -s /usr/sbin/nologin ";
        if (withHome) {
            char pattern[] = "/tmp/talvex-account-XXXXXX";
            if (!::mkdtemp(pattern)) {
                error_ = "mkdtemp failed";
                return;
            }
            base_ = pattern;
            ::chmod(pattern, 0755);
            home_ = base_ / name_;
            command += "-M -d " + home_.string() + " ";
        } else {
            command += "-M ";
        }
        const int status = std::system((command + name_ + " >/dev/null 2>&1").c_str());
        if (status != 0) {
            error_ = "useradd " + name_ + " ended with " + std::to_string(status);
            return;
        }
        created_ = true;
        const passwd* entry = ::getpwnam(name_.c_str());
        if (!entry) {
            error_ = "getpwnam(" + name_ + ") found nothing after useradd";
            return;
        }
        uid_ = entry->pw_uid;
        gid_ = entry->pw_gid;
        if (withHome) {
            std::error_code failed;
            std::filesystem::create_directories(home_, failed);
            if (failed || ::chown(home_.c_str(), uid_, gid_) != 0 || ::chmod(home_.c_str(), 0700) != 0) {
                error_ = "cannot prepare the home folder " + home_.string();
                return;
            }
        }
        ready_ = true;
    }
    ~UnixAccount()
    {
        if (created_)
            std::system(("userdel " + name_ + " >/dev/null 2>&1").c_str());
        if (!base_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(base_, ignored);
        }
    }
    UnixAccount(const UnixAccount&) = delete;
    UnixAccount& operator=(const UnixAccount&) = delete;

    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    // Empty unless made with a home folder.
    const std::filesystem::path& home() const { return home_; }

    // Makes the calling process the account: its group alone, then its uid.
    // System calls only, for a child just forked; false when one failed.
    bool become() const
    {
        const gid_t group = gid_;
        return ::setgroups(1, &group) == 0 && ::setgid(group) == 0 && ::setuid(uid_) == 0;
    }

    // Runs `argv` as the account (runuser, no shell) with `environment`
    // entries ("NAME=value") added; gives the exit status (-1 when it could not
    // run or was killed) and what it wrote to standard output and error.
    std::pair<int, std::string> run(const std::vector<std::string>& argv,
                                    const std::vector<std::string>& environment = {}) const
    {
        std::vector<std::string> words{"runuser", "-u", name_, "--", "env"};
        if (!home_.empty())
            words.push_back("HOME=" + home_.string());
        words.insert(words.end(), environment.begin(), environment.end());
        words.insert(words.end(), argv.begin(), argv.end());
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0)
            return {-1, "pipe failed"};
        const pid_t child = ::fork();
        if (child < 0) {
            ::close(pipeEnds[0]);
            ::close(pipeEnds[1]);
            return {-1, "fork failed"};
        }
        if (child == 0) {
            ::dup2(pipeEnds[1], 1);
            ::dup2(pipeEnds[1], 2);
            ::close(pipeEnds[0]);
            ::close(pipeEnds[1]);
            std::vector<char*> raw;
            for (std::string& word : words)
                raw.push_back(word.data());
            raw.push_back(nullptr);
            ::execvp("runuser", raw.data());
            ::_exit(127);
        }
        ::close(pipeEnds[1]);
        std::string output;
        char buffer[4096];
        for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            output.append(buffer, static_cast<size_t>(got));
        }
        ::close(pipeEnds[0]);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
    }

private:
    std::string name_;
    std::string error_;
    bool created_ = false;
    bool ready_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::filesystem::path base_;
    std::filesystem::path home_;
};

}  // namespace testsupport

#endif
