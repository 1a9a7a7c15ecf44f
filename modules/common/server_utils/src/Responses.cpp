#include "Responses.h"

#include "LogMarks.h"

#include <easylogging++.h>

#include "hoardix/Json.h"
#include "platform/Platform.h"

namespace {

const size_t loggedBodyLimit = 256;

// The longest start of the text of at most `limit` bytes that ends between
// two UTF-8 characters: a cut never leaves part of a letter behind.
std::string::size_type characterCut(const std::string& text, std::string::size_type limit)
{
    std::string::size_type cut = limit;
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back)
        --cut;
    return (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80 ? limit : cut;
}

}  // namespace

std::shared_ptr<httpserver::http_response> Response(const std::string& body, int status,
                                                    const std::string& contentType, bool logBody)
{
    if (!body.empty() && !logging::LoggedByCatcher::active()) {
        if (!logBody) {
            LOG(INFO) << "Response " << status;
        } else {
            // Secret members are blanked before the cut, so none shows in part.
            const std::string logged = httpserver::redact_json_secrets(body);
            if (logged.size() < loggedBodyLimit)
                LOG(INFO) << "Response " << status << " " << logged;
            else
                LOG(INFO) << "Response " << status << " " << logged.substr(0, characterCut(logged, loggedBodyLimit))
                          << "...";
        }
    }
    return std::make_shared<httpserver::string_response>(body, status, contentType);
}

std::shared_ptr<httpserver::http_response> jsonResponse(const std::any& value, int status, bool logBody)
{
    return Response(hoardix::Json::encode(value), status, "content/json", logBody);
}

std::shared_ptr<httpserver::http_response> statusResponse(int status)
{
    return Response("", status, "");
}

std::shared_ptr<httpserver::http_response> ErrorResponse(int code, const std::string& message, int status)
{
    hoardix::Json::Dict object;
    object["code"] = code;
    // Messages may quote request text: bytes that are not UTF-8 become U+FFFD.
    object["message"] = platform::narrowText(platform::widenText(message, platform::codePageUtf8),
                                             platform::codePageUtf8);
    const std::string body = hoardix::Json::encodeObject(object);
    // The reply is HTTP's wording: the log file has it, a terminal does not.
    if (!logging::LoggedByCatcher::active())
        LOG(DEBUG) << logging::fileOnlyLine("ErrorResponse " + std::to_string(status) + " " + body);
    return std::make_shared<httpserver::string_response>(body, status, "text/json");
}
