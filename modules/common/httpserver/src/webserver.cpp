/*
 * Runs the life of the HTTP server: one libmicrohttpd daemon on an IPv4 address, a second on [::1]
 * at the same port when the settings ask for it, and a thread that watches the open connections.
 * Both daemons get the same callbacks and the same impl, so they share its routes, allowed
 * addresses and limits. The lifecycle lock keeps start and stop apart, mutex covers the daemon
 * pointers, port and address tables, and connectionMutex covers the watching flag. Stopping goes
 * in a fixed order: watcher, daemons, then a last report.
 */
#include "httpserver/webserver.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <easylogging++.h>

#include "server.hpp"

namespace httpserver {

using namespace detail;

namespace {

// The options both daemons share, after their listening ones.
MHD_Daemon* startDaemon(webserver::impl& server, unsigned flags, uint16_t port, MHD_OptionItem* listening)
{
    // Past the limit, connections are closed on accept by libmicrohttpd
    // itself; below it the server closes the longest waiting one.
    const unsigned hardLimit = server.settings.get_connection_limit() + 32;
    // The logger comes first, so that messages about the later options reach it.
    return MHD_start_daemon(flags, port, onAccept, &server, onRequest, &server, MHD_OPTION_EXTERNAL_LOGGER,
                            onLibraryMessage, &server, MHD_OPTION_ARRAY, listening, MHD_OPTION_CONNECTION_TIMEOUT,
                            static_cast<unsigned>(server.settings.get_connection_timeout()),
                            MHD_OPTION_CONNECTION_LIMIT, hardLimit, MHD_OPTION_NOTIFY_COMPLETED, onCompleted, &server,
                            MHD_OPTION_NOTIFY_CONNECTION, onConnection, &server, MHD_OPTION_URI_LOG_CALLBACK,
                            onRequestLine, &server, MHD_OPTION_END);
}

// Listens on [::1] at the server's port, on an IPv6-only socket; none where
// the machine has no IPv6 loopback. Throws when the address is held.
MHD_Daemon* startIpv6Loopback(webserver::impl& server)
{
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // A kernel without IPv6 is no error: the null result lets start go on with IPv4 alone. Other
    // failures, such as running out of descriptors, throw below.
    if (fd < 0 && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT))
        return nullptr;
    const std::string where = "[::1]:" + std::to_string(server.port);
    if (fd < 0)
        throw std::runtime_error("Unable to start the web server on " + where + ": " + std::strerror(errno));
    const int on = 1;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(server.port);
    address.sin6_addr = in6addr_loopback;
    // IPV6_V6ONLY has to be set before bind. It keeps this socket off the IPv4 side of the port,
    // which the first daemon may already hold.
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, SOMAXCONN) != 0) {
        // Saved first, because close may overwrite errno before it is tested and put into the
        // message.
        const int failure = errno;
        close(fd);
        // The kernel can know IPv6 while ::1 is not configured on the machine; bind then gives
        // EADDRNOTAVAIL, which counts as having no IPv6 loopback.
        if (failure == EADDRNOTAVAIL || failure == EAFNOSUPPORT)
            return nullptr;
        throw std::runtime_error("Unable to start the web server on " + where + ": " + std::strerror(failure) +
                                 (failure == EADDRINUSE ? " (another program listens there)" : ""));
    }
    MHD_OptionItem listening[] = {{MHD_OPTION_LISTEN_SOCKET, fd, nullptr}, {MHD_OPTION_END, 0, nullptr}};
    MHD_Daemon* daemon =
        startDaemon(server, MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_ERROR_LOG | MHD_USE_IPv6, server.port, listening);
    if (!daemon) {
        close(fd);
        throw std::runtime_error("Unable to start the web server on " + where);
    }
    return daemon;
}

}  // namespace

// Without an owner uid in the settings, the process's effective uid is the owner. The test is for
// presence, not value, so an explicit uid 0 is kept.
webserver::impl::impl(const create_webserver& given)
    : settings(given), ownerUid(given.get_owner_uid() ? *given.get_owner_uid() : geteuid())
{
    limits.header = std::chrono::seconds(given.get_header_timeout());
    limits.body = std::chrono::seconds(given.get_body_timeout());
    limits.reply = std::chrono::seconds(given.get_reply_timeout());
    // The same number of seconds goes to libmicrohttpd as its connection timeout in startDaemon.
    limits.idle = std::chrono::seconds(given.get_connection_timeout());
}

webserver::webserver(const create_webserver& settings) : impl_(std::make_unique<impl>(settings)) {}

webserver::~webserver()
{
    // The daemons' callbacks and the watcher hold a reference to impl, so they must have ended
    // before impl_ is destroyed; destroying a joinable std::thread would also terminate the
    // process.
    stop();
}

bool webserver::register_resource(const std::string& path_template, http_resource* resource, bool family)
{
    if (family)
        throw std::invalid_argument("Path families are not supported: " + path_template);
    if (!resource)
        throw std::invalid_argument("No resource for " + path_template);
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->routes.add(path_template, resource);
}

void webserver::allow_ip(const std::string& address)
{
    in_addr parsed{};
    in6_addr parsed6{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) == 1) {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // The key is the address in network byte order, as inet_pton stores it, so lookups must
        // not convert it with ntohl.
        impl_->allowed.insert(parsed.s_addr);
        return;
    }
    if (inet_pton(AF_INET6, address.c_str(), &parsed6) != 1)
        throw std::invalid_argument("Not an IP address: " + address);
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // The key is the 16 raw bytes, not the text, so different spellings such as "::1" and
    // "0:0:0:0:0:0:0:1" make one entry.
    impl_->allowed6.insert(std::string(reinterpret_cast<const char*>(parsed6.s6_addr), sizeof parsed6.s6_addr));
}

void webserver::start(bool blocking)
{
    if (blocking)
        throw std::invalid_argument("Blocking start is not supported");
    // Held to the end, so that a stop from another thread waits until start has succeeded or
    // undone its work. It is taken before the other locks, here and in stop.
    std::lock_guard<std::mutex> starting(impl_->lifecycle);
    sockaddr_in address{};
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // Starting a running server does nothing; settings are not read again.
        if (impl_->daemon)
            return;
        if (const sockaddr* given = impl_->settings.get_bind_address()) {
            if (given->sa_family != AF_INET)
                throw std::invalid_argument("The bind address must be IPv4");
            std::memcpy(&address, given, sizeof address);
        } else {
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        }
        // A bind address with port 0 takes the port of the settings. If that is 0 too, the kernel
        // picks one, and it is read back from the daemon below.
        if (address.sin_port == 0)
            address.sin_port = htons(impl_->settings.get_port());
        // Accepts take it as the connections' own end; the port is known once listening.
        impl_->listening = address;
        // Stays false until the outcome for [::1] is known, as requests can arrive before that.
        impl_->localhostOwn = false;
    }
    // From here on no lock that a callback takes is held: stopping a daemon
    // joins its thread, which may be waiting for one.
    MHD_OptionItem listening[] = {{MHD_OPTION_SOCK_ADDR, 0, &address}, {MHD_OPTION_END, 0, nullptr}};
    MHD_Daemon* daemon =
        startDaemon(*impl_, MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_ERROR_LOG, ntohs(address.sin_port), listening);
    if (!daemon) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
        throw std::runtime_error("Unable to start the web server on " + std::string(text) + ":" +
                                 std::to_string(ntohs(address.sin_port)));
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
    const uint16_t port = info ? info->port : ntohs(address.sin_port);
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->daemon = daemon;
        // Must be set before startIpv6Loopback, which binds to this port so that both daemons
        // share one number.
        impl_->port = port;
        impl_->listening.sin_port = htons(port);
    }
    MHD_Daemon* daemon6 = nullptr;
    if (impl_->settings.get_ipv6_loopback()) {
        try {
            daemon6 = startIpv6Loopback(*impl_);
        } catch (...) {
            {
                // Undoes the half-finished start, so that is_running gives false and a later start
                // can try again. The lock is released before MHD_stop_daemon joins the daemon's
                // thread.
                std::lock_guard<std::mutex> lock(impl_->mutex);
                impl_->daemon = nullptr;
                impl_->port = 0;
            }
            MHD_stop_daemon(daemon);
            throw;
        }
        if (!daemon6)
            LOG(WARNING) << "HTTP server: this machine has no IPv6 loopback ([::1]); listening on 127.0.0.1:" << port
                         << " only, and \"localhost\" is not taken for the service's own host";
    }
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->daemon6 = daemon6;
        // False only when [::1] was asked for and could not be had; when it was not asked for, the
        // IPv4 daemon alone is enough.
        impl_->localhostOwn = daemon6 || !impl_->settings.get_ipv6_loopback();
    }
    std::lock_guard<std::mutex> watchLock(impl_->connectionMutex);
    impl_->watching = true;
    // Library messages up to here were logged at once, so those about starting appear directly;
    // from now on they are counted for the reports.
    impl_->summarising = true;
    impl_->watcher = std::thread(watch, std::ref(*impl_));
}

void webserver::stop()
{
    std::lock_guard<std::mutex> stopping(impl_->lifecycle);
    MHD_Daemon* daemon;
    MHD_Daemon* daemon6;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        daemon = impl_->daemon;
        daemon6 = impl_->daemon6;
        // Cleared under the lock, so a second stop finds no daemon to stop twice.
        impl_->daemon = impl_->daemon6 = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(impl_->connectionMutex);
        // Changed under the mutex the watcher waits with, so the wake-up cannot fall between its
        // test of the flag and its wait.
        impl_->watching = false;
        impl_->wake.notify_one();
    }
    // Joined without connectionMutex, which the watcher must take again to leave its wait. No
    // thread is joinable if start never completed.
    if (impl_->watcher.joinable())
        impl_->watcher.join();
    // Outside the lock: the server's thread takes it for every request.
    if (daemon)
        MHD_stop_daemon(daemon);
    if (daemon6)
        MHD_stop_daemon(daemon6);
    // What the last report did not tell yet.
    impl_->summarising = false;
    std::string last;
    {
        // takeReport expects this mutex to be held; the line is logged after its release.
        std::lock_guard<std::mutex> lock(impl_->connectionMutex);
        last = takeReport(*impl_);
    }
    if (!last.empty())
        LOG(WARNING) << last;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Reset last, so bound_port can still give the old port while the daemons are stopping and
    // is_running is already false.
    impl_->port = 0;
}

bool webserver::is_running() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->daemon != nullptr;
}

uint16_t webserver::bound_port() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->port;
}

}  // namespace httpserver
