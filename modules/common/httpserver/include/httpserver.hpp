// The service's HTTP layer over libmicrohttpd: settings, server, resources,
// requests and replies.
#ifndef TALVEX_HTTPSERVER_HPP
#define TALVEX_HTTPSERVER_HPP

#include "httpserver/create_webserver.hpp"
#include "httpserver/http_request.hpp"
#include "httpserver/http_resource.hpp"
#include "httpserver/http_response.hpp"
#include "httpserver/origin.hpp"
#include "httpserver/secrets.hpp"
#include "httpserver/string_response.hpp"
#include "httpserver/webserver.hpp"

#endif
