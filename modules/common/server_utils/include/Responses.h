// The reply makers of every resource, of the token check and of the program's
// errors. Each returns a string reply handed out through its base type.
#ifndef TALVEX_SERVER_UTILS_RESPONSES_H
#define TALVEX_SERVER_UTILS_RESPONSES_H

#include <any>
#include <memory>
#include <string>

#include <httpserver.hpp>

// Body, status and content type as given, readable by no web page (no
// "Access-Control-Allow-Origin": "*" is never sent).
// A non-empty body logs "Response <status>" at INFO, followed by a blank and the
// body (secret members blanked, then cut to 256 bytes + "...") when logBody is
// true. Replies holding secrets as a whole (exported keys, decrypted data) pass
// logBody false.
std::shared_ptr<httpserver::http_response> Response(const std::string& body, int status,
                                                    const std::string& contentType,
                                                    bool logBody = true);
// Compact JSON text of the tree, typed "content/json".
std::shared_ptr<httpserver::http_response> jsonResponse(const std::any& value, int status,
                                                        bool logBody = true);
// Status only: empty body and content type, readable like Response; logs nothing.
std::shared_ptr<httpserver::http_response> statusResponse(int status);
// {"code":<code>,"message":<message>} typed "text/json", no CORS allowance; logs
// "ErrorResponse <status> <body>" at DEBUG.
std::shared_ptr<httpserver::http_response> ErrorResponse(int code, const std::string& message, int status);

#endif
