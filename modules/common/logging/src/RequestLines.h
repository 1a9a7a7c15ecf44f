// The lines of the request a thread handles: the client they name, and those
// of unaccepted requests held, counted by kind and let through within budgets
// (the public side is in Logging.h).
#ifndef TALVEX_LOGGING_REQUEST_LINES_H
#define TALVEX_LOGGING_REQUEST_LINES_H

#include <string>

#include <easylogging++.h>

#include "Logging.h"

namespace logging {

// Where a line names the client of its request: just before the message.
extern const char* const clientSpecifier;

// The text that stands for the client specifier in a line of this thread.
std::string clientOfLine(const el::LogMessage* message);
// The format with the client specifier before its message.
std::string withClient(const std::string& format);
// A text of a line shown inside another line: on one line and cut.
std::string excerptOfLine(const std::string& text, size_t limit = 240);
// Takes a line of this thread that is not written now (held, or let through
// as a stop's reason): false when it is to be written at once.
bool holdLine(const el::LogMessage* message);

}  // namespace logging

#endif
