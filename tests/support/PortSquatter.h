// A program that holds a port where the service should be: a child process
// (of the test's own account, or of another one when root) that listens on
// 127.0.0.1:port and [::1]:port, writes every byte it receives into a log
// file, answers each request with one canned HTTP reply and closes. With a
// stop-signal path it plays a service of an earlier release: its command
// name is the program's ("Talvex"), and when that file appears it removes it
// and ends half a second later.
//
//   testsupport::PortSquatter squatter(port, reply, other.uid(), other.gid());
//   ASSERT_TRUE(squatter.ready()) << squatter.error();
//   ... squatter.received() ...
//
// The child uses plain system calls only (it may be forked from a threaded
// test program).
#ifndef TALVEX_TESTS_PORTSQUATTER_H
#define TALVEX_TESTS_PORTSQUATTER_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "Loopback.h"

namespace testsupport {

class PortSquatter {
public:
    PortSquatter(uint16_t port, const std::string& reply, std::optional<uid_t> uid = std::nullopt, gid_t gid = 0,
                 const std::string& stopSignal = std::string())
        : reply_(reply), stopSignal_(stopSignal)
    {
        char pattern[] = "/tmp/talvex-squatter-XXXXXX";
        const int log = ::mkstemp(pattern);
        if (log < 0) {
            error_ = "mkstemp failed";
            return;
        }
        log_ = pattern;
        int ready[2];
        if (::pipe(ready) != 0) {
            ::close(log);
            error_ = "pipe failed";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            serve(port, uid, gid, log, ready[1]);
            ::_exit(0);
        }
        ::close(log);
        ::close(ready[1]);
        char answer[64] = {};
        const ssize_t got = ::read(ready[0], answer, sizeof answer - 1);
        ::close(ready[0]);
        if (got <= 0 || std::string(answer, static_cast<size_t>(got)) != "ok") {
            error_ = "the listener did not start: " + (got > 0 ? std::string(answer, static_cast<size_t>(got))
                                                                 : std::string("no answer"));
            end();
        }
    }

    ~PortSquatter()
    {
        end();
        if (!log_.empty())
            ::unlink(log_.c_str());
    }

    PortSquatter(const PortSquatter&) = delete;
    PortSquatter& operator=(const PortSquatter&) = delete;

    bool ready() const { return error_.empty() && pid_ > 0; }
    const std::string& error() const { return error_; }
    pid_t pid() const { return pid_; }

    // Every byte received so far, in order.
    std::string received() const
    {
        std::ifstream in(log_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Whether the child has ended (a stand-in of an earlier release that took
    // the stop signal); reaps it.
    bool ended()
    {
        if (pid_ <= 0)
            return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return true;
        }
        return false;
    }

    void end()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    static int listener(int family, uint16_t port)
    {
        const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        const int bound = bindLoopback(fd, family, port);
        if (bound != 0 || ::listen(fd, 16) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    static void say(int fd, const char* text) { [[maybe_unused]] ssize_t n = ::write(fd, text, ::strlen(text)); }

    // The child: no allocation, system calls only.
    void serve(uint16_t port, std::optional<uid_t> uid, gid_t gid, int log, int ready)
    {
        if (uid && (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(*uid, *uid, *uid) != 0)) {
            say(ready, "cannot become the account");
            ::_exit(3);
        }
        if (!stopSignal_.empty())
            ::prctl(PR_SET_NAME, "Talvex", 0, 0, 0);
        const int listeners[2] = {listener(AF_INET, port), listener(AF_INET6, port)};
        if (listeners[0] < 0 || listeners[1] < 0) {
            say(ready, "cannot listen");
            ::_exit(4);
        }
        say(ready, "ok");
        ::close(ready);
        const char* stop = stopSignal_.empty() ? nullptr : stopSignal_.c_str();
        for (;;) {
            pollfd entries[2] = {{listeners[0], POLLIN, 0}, {listeners[1], POLLIN, 0}};
            const int count = ::poll(entries, 2, 50);
            struct stat info {};
            if (stop && ::stat(stop, &info) == 0) {
                ::unlink(stop);
                const timespec half{0, 500000000};
                ::nanosleep(&half, nullptr);
                ::_exit(0);
            }
            if (count <= 0)
                continue;
            for (const pollfd& entry : entries)
                if (entry.revents & POLLIN)
                    answer(entry.fd, log);
        }
    }

    // Reads one request (its header and the body its length gives) into the
    // log, answers it and closes.
    void answer(int listening, int log)
    {
        const int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        static char buffer[65536];
        size_t have = 0;
        long wanted = -1;
        for (;;) {
            pollfd entry{connection, POLLIN, 0};
            if (::poll(&entry, 1, 2000) <= 0)
                break;
            const ssize_t got = ::read(connection, buffer + have, sizeof buffer - have - 1);
            if (got <= 0)
                break;
            [[maybe_unused]] ssize_t logged = ::write(log, buffer + have, static_cast<size_t>(got));
            have += static_cast<size_t>(got);
            buffer[have] = '\0';
            const char* end = ::strstr(buffer, "\r\n\r\n");
            if (!end)
                continue;
            if (wanted < 0) {
                const char* length = ::strcasestr(buffer, "\r\ncontent-length:");
                wanted = (end - buffer) + 4 + (length && length < end ? ::strtol(length + 17, nullptr, 10) : 0);
            }
            if (static_cast<long>(have) >= wanted || have >= sizeof buffer - 1)
                break;
        }
        [[maybe_unused]] ssize_t sent = ::write(connection, reply_.data(), reply_.size());
        ::shutdown(connection, SHUT_WR);
        ::close(connection);
    }

    std::string reply_;
    std::string stopSignal_;
    std::string log_;
    std::string error_;
    pid_t pid_ = -1;
};

}  // namespace testsupport

#endif
