#include "httpserver/webserver.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include <easylogging++.h>

#include "server.hpp"

namespace httpserver {

using namespace detail;

webserver::impl::impl(const create_webserver& given)
    : settings(given), ownerUid(given.get_owner_uid() ? *given.get_owner_uid() : geteuid())
{
    limits.header = std::chrono::seconds(given.get_header_timeout());
    limits.body = std::chrono::seconds(given.get_body_timeout());
    limits.reply = std::chrono::seconds(given.get_reply_timeout());
    limits.idle = std::chrono::seconds(given.get_connection_timeout());
}

webserver::webserver(const create_webserver& settings) : impl_(std::make_unique<impl>(settings)) {}

webserver::~webserver()
{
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
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1)
        throw std::invalid_argument("Not an IPv4 address: " + address);
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->allowed.insert(parsed.s_addr);
}

void webserver::start(bool blocking)
{
    if (blocking)
        throw std::invalid_argument("Blocking start is not supported");
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->daemon)
        return;
    sockaddr_in address{};
    if (const sockaddr* given = impl_->settings.get_bind_address()) {
        if (given->sa_family != AF_INET)
            throw std::invalid_argument("The bind address must be IPv4");
        std::memcpy(&address, given, sizeof address);
    } else {
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    if (address.sin_port == 0)
        address.sin_port = htons(impl_->settings.get_port());
    // Accepts take it as the connections' own end; the port is known once listening.
    impl_->listening = address;
    const unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_ERROR_LOG;
    // Past the limit, connections are closed on accept by libmicrohttpd
    // itself; below it the server closes the longest waiting one.
    const unsigned hardLimit = impl_->settings.get_connection_limit() + 32;
    // The logger comes first, so that messages about the later options reach it.
    impl_->daemon = MHD_start_daemon(
        flags, ntohs(address.sin_port), onAccept, impl_.get(), onRequest, impl_.get(), MHD_OPTION_EXTERNAL_LOGGER,
        onLibraryMessage, impl_.get(), MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr*>(&address),
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(impl_->settings.get_connection_timeout()),
        MHD_OPTION_CONNECTION_LIMIT, hardLimit, MHD_OPTION_NOTIFY_COMPLETED, onCompleted, impl_.get(),
        MHD_OPTION_NOTIFY_CONNECTION, onConnection, impl_.get(), MHD_OPTION_URI_LOG_CALLBACK, onRequestLine,
        impl_.get(), MHD_OPTION_END);
    if (!impl_->daemon) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
        throw std::runtime_error("Unable to start the web server on " + std::string(text) + ":" +
                                 std::to_string(ntohs(address.sin_port)));
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(impl_->daemon, MHD_DAEMON_INFO_BIND_PORT);
    impl_->port = info ? info->port : ntohs(address.sin_port);
    impl_->listening.sin_port = htons(impl_->port);
    std::lock_guard<std::mutex> watchLock(impl_->connectionMutex);
    impl_->watching = true;
    impl_->summarising = true;
    impl_->watcher = std::thread(watch, std::ref(*impl_));
}

void webserver::stop()
{
    MHD_Daemon* daemon;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        daemon = impl_->daemon;
        impl_->daemon = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(impl_->connectionMutex);
        impl_->watching = false;
        impl_->wake.notify_one();
    }
    if (impl_->watcher.joinable())
        impl_->watcher.join();
    // Outside the lock: the server's thread takes it for every request.
    if (daemon)
        MHD_stop_daemon(daemon);
    // What the last report did not tell yet.
    impl_->summarising = false;
    std::string last;
    {
        std::lock_guard<std::mutex> lock(impl_->connectionMutex);
        last = takeReport(*impl_);
    }
    if (!last.empty())
        LOG(WARNING) << last;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->daemon)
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
