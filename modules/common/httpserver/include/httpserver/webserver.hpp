// The HTTP server over libmicrohttpd: one polling thread of its own (and one
// more on [::1] when asked), resources registered at path templates before it
// starts.
#ifndef TALVEX_HTTPSERVER_WEBSERVER_HPP
#define TALVEX_HTTPSERVER_WEBSERVER_HPP

#include <cstdint>
#include <memory>
#include <string>

#include "httpserver/create_webserver.hpp"
#include "httpserver/http_resource.hpp"

namespace httpserver {

class webserver {
public:
    explicit webserver(const create_webserver& settings);
    ~webserver();
    webserver(const webserver&) = delete;
    webserver& operator=(const webserver&) = delete;

    // Registers the resource (kept as a plain pointer) at a path template
    // (README.md has the rules). False when a template of the same shape is
    // registered already. Families (prefix matches) are not offered: family
    // true throws std::invalid_argument, as does a malformed template.
    bool register_resource(const std::string& path_template, http_resource* resource, bool family = false);
    // Lets a client IPv4 or IPv6 address in despite a reject policy; other
    // text throws std::invalid_argument.
    void allow_ip(const std::string& address);

    // Starts listening and returns; only non-blocking starts are offered
    // (blocking true throws std::invalid_argument). A failure to listen throws
    // std::runtime_error. Starting a running server does nothing.
    void start(bool blocking = false);
    // Stops listening and waits for the request in progress; may be called
    // again, and on a server never started.
    void stop();
    bool is_running() const;
    // The port listened on (the one the system chose for port 0); 0 when stopped.
    uint16_t bound_port() const;

    struct impl;

private:
    std::unique_ptr<impl> impl_;
};

}  // namespace httpserver

#endif
