// The service's HTTP layer over libmicrohttpd: replies (this header) and, with
// the service core, the server and its resources.
#ifndef TALVEX_HTTPSERVER_HPP
#define TALVEX_HTTPSERVER_HPP

#include "httpserver/http_response.hpp"
#include "httpserver/string_response.hpp"

#endif
