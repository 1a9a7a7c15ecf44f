// What the log must never show: names of secret members and arguments, and
// their removal from texts about to be logged.
#ifndef TALVEX_HTTPSERVER_SECRETS_HPP
#define TALVEX_HTTPSERVER_SECRETS_HPP

#include <string>

namespace httpserver {

// The text that stands in the log in place of a secret.
extern const char* const redacted;

// "pin", "password", "old", "new", "currentCertKeyPin" and "newPin" (exact case).
bool is_secret_name(const std::string& name);
// Headers whose values are secrets: "authToken" and "Authorization" (any case).
bool is_secret_header(const std::string& name);
// The text with the value of every JSON member with a secret's name, at any
// depth, replaced by "***" in quotes. Text that is not JSON passes unchanged
// apart from such "name": value pairs found in it.
std::string redact_json_secrets(const std::string& text);

}  // namespace httpserver

#endif
