// The reply makers of every resource, of the token check and of the program's
// errors. Each returns a string reply handed out through its base type.
#ifndef TALVEX_SERVER_UTILS_RESPONSES_H
#define TALVEX_SERVER_UTILS_RESPONSES_H

#include <any>
#include <memory>
#include <string>

#include <httpserver.hpp>

// Body, status and content type as given, header "Access-Control-Allow-Origin: *".
// A non-empty body logs "Response <status>" at INFO, followed by a blank and the
// body (cut to 256 bytes + "...") when logBody is true.
std::shared_ptr<httpserver::http_response> Response(const std::string& body, int status,
                                                    const std::string& contentType,
                                                    bool logBody = true);
// Compact JSON text of the tree, typed "content/json".
std::shared_ptr<httpserver::http_response> jsonResponse(const std::any& value, int status,
                                                        bool logBody = true);
// Status only: empty body and content type, with the CORS header; logs nothing.
std::shared_ptr<httpserver::http_response> statusResponse(int status);
// {"code":<code>,"message":<message>} typed "text/json", no CORS header; logs
// "ErrorResponse <status> <body>" at DEBUG.
std::shared_ptr<httpserver::http_response> ErrorResponse(int code, const std::string& message, int status);

#endif
