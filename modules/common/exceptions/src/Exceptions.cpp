/*
 * Builds the message, code and HTTP reply of each error and logs the error as it is constructed.
 * The concrete classes only choose a code, word the message and sometimes supply a reply; they all
 * end in exceptions::Base, which fills in a default reply and calls log(). A Description may mark
 * just the start of its text for the terminal, and log() and logText() both split the text at that
 * point. Since construction has the side effect of logging, an error built but never thrown still
 * leaves a line.
 */
#include "exceptions/Exceptions.h"

#include <easylogging++.h>

#include "LogMarks.h"
#include "Responses.h"
#include "hoardix/Codec.h"

namespace exceptions {

namespace {

// The one code that log() leaves out, so building a success object writes no ERROR line.
const uint64_t successCode = 65535;

std::string quoted(const std::string& text)
{
    return '"' + text + '"';
}

}  // namespace

std::string join(const std::vector<std::string>& texts)
{
    std::string joined;
    for (size_t i = 0; i < texts.size(); ++i) {
        // The separator precedes each text but the first: one text comes back unchanged, and an
        // empty list gives an empty string.
        if (i != 0)
            joined += " : ";
        joined += texts[i];
    }
    return joined;
}

std::string join(std::initializer_list<std::string> texts)
{
    // The explicit vector selects the other overload; passing texts on as it is would call this
    // function again without end.
    return join(std::vector<std::string>(texts));
}

std::string describe(const std::optional<std::string>& context, const std::string& message)
{
    // A context that is present but empty still counts: the message "x" then becomes " : x".
    return context ? join({*context, message}) : message;
}

std::string excerpt(const std::string& text)
{
    const size_t limit = 64;
    if (text.size() <= limit)
        return text;
    // text[cut] is the first byte left out, and it exists because the text is longer than the
    // limit. While it is a UTF-8 continuation byte (10xxxxxx), the cut would split a character, so
    // it moves back. With a two-byte character at bytes 63 and 64, cut goes from 64 to 63 and the
    // whole character is dropped. The test on cut stops the loop at 0 when the text holds nothing
    // but continuation bytes.
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut) + "... (" + std::to_string(text.size()) + " bytes)";
}

Base::Base(const uint64_t& code, Description description, std::optional<Reply> response,
           std::optional<Action> action)
    : code_(code), description_(std::move(description))
{
    // A null pointer inside the optional counts as no reply. response_ must be set before log()
    // runs below, because log() reads the status from it. The default reply carries the full text,
    // including what a terminal does not show.
    if (response && *response)
        response_ = *response;
    else
        response_ = ErrorResponse(static_cast<int32_t>(code_), description_.text, 500);
    action_ = std::move(action);
    if (!logging::LoggedByCatcher::active())
        log();
}

// For an ErrorFilesystem with the context "disk full", the terminal part is the code and "disk
// full", while " : filesystem error" and the reply status go through fileOnly().
void Base::log() const
{
    // The log file has the whole line; a terminal the code and the words
    // without the HTTP wording.
    if (code_ != successCode)
        LOG(ERROR) << code_ << " " << shownText()
                   << logging::fileOnly(description_.text.substr(shownText().size()) + " ; default response: " +
                                        std::to_string(response_->get_response_code()));
}

std::string logText(const std::exception& error)
{
    const std::string text = error.what();
    // Only this family knows a shorter terminal form; any other exception is given back whole.
    // Unlike log(), the result has neither code nor reply status.
    const auto* known = dynamic_cast<const Base*>(&error);
    if (known == nullptr)
        return text;
    const std::string shown = known->shownText();
    return shown.size() < text.size() ? shown + logging::fileOnly(text.substr(shown.size())) : text;
}

Application::Application(const std::string& text)
    : Base(1148, Description("Application error occurred: " + text))
{
}

Application::Application(const std::exception& error) : Application(std::string(error.what())) {}

Cancelled::Cancelled(const std::string& context) : Base(1224, Description(describe(context, "canceled"))) {}

ErrorDigest::ErrorDigest(const std::string& action, const std::string& usi, const std::string& detail)
    : Base(1164, Description("Error while " + action + " digest for parameters with usi " + usi + ": " + detail))
{
}

// The context's length is the terminal limit, so "open failed" gives the text "open failed :
// filesystem error" with 11 bytes shown. Without a context the general words are all there is, and
// they are shown whole.
ErrorFilesystem::ErrorFilesystem(const std::optional<std::string>& context)
    : Base(2048, context ? Description(describe(context, "filesystem error"), context->size())
                         : Description("filesystem error"))
{
}

// The caught error's text becomes the context and is therefore the part a terminal shows.
ErrorFilesystem::ErrorFilesystem(const std::exception& error)
    : ErrorFilesystem(std::optional<std::string>(error.what()))
{
}

ErrorParameters::ErrorParameters(const std::string& action, const std::string& subject,
                                 const std::optional<std::string>& usi, const std::string& detail)
    : Base(1166, Description("Error while " + action + " parameters for " + subject +
                             (usi ? " with usi " + *usi : std::string()) + ": " + detail))
{
}

// InvalidSign below uses code 1128 too, so the code alone does not tell failed signing from a bad
// signature.
ErrorSigning::ErrorSigning(const std::string& subject, const std::string& detail)
    : Base(1128, Description(join({"Error while signing " + subject, detail})))
{
}

ErrorWindow::ErrorWindow(const std::string& detail)
    : Base(1174, Description(describe(std::string("Error dealing with window"), detail)))
{
}

FailedSelftest::FailedSelftest(const std::optional<std::string>& context, const std::string& testName,
                               const std::string& result)
    : Base(1135, Description(describe(context, "selftest " + quoted(testName) + " failed with result " +
                                                   quoted(result))))
{
}

InvalidCertificate::InvalidCertificate(const std::string& detail)
    : Base(1131, Description(describe(std::string("Invalid certificate"), detail)))
{
}

InvalidCommandName::InvalidCommandName(const std::string& word)
    : Base(1225, Description("Invalid command name: " + quoted(word)))
{
}

// The text comes from a client and may be long, so only its excerpt enters the message, the log
// and the reply.
InvalidJson::InvalidJson(const std::string& text, const std::string& detail)
    : Base(1165, Description("Invalid JSON `" + excerpt(text) + "`: " + detail))
{
}

InvalidPEMFile::InvalidPEMFile(const std::filesystem::path& path, const std::string& detail)
    : Base(1138, Description(describe("Error parsing PEM file at path " + quoted(path.string()), detail)))
{
}

// A count of 100 or more is a signal, not a count: it selects the length message and is not shown.
// With 3 the message ends in "password is incorrect, attempts left: 3".
InvalidPassword::InvalidPassword(const std::string& context, const uint64_t& attemptsLeft)
    : Base(1033, Description(describe(context, attemptsLeft >= 100
                                                   ? std::string("password length is incorrect")
                                                   : "password is incorrect, attempts left: " +
                                                         std::to_string(attemptsLeft))))
{
}

// The text form is used when there is one; otherwise the bytes are shown as Base64, since they
// need not be printable.
InvalidSign::InvalidSign(const hoardix::Json::String& data, const std::string& subject)
    : Base(1128, Description(describe("Invalid " + subject + " sign",
                                      data.text.empty() ? hoardix::codec::base64Encode(data.bytes)
                                                        : data.text)))
{
}

NoGui::NoGui(const std::string& text) : Base(1167, Description(text)) {}

NoIntegrity::NoIntegrity(const std::exception& error, const std::optional<std::string>& context)
    : Base(1154, Description(describe(context, error.what())))
{
}

// Supplies its own reply, so the client gets 404 and not the default 500.
NotFound::NotFound(const std::string& subject, const std::string& name)
    : Base(1200, Description(join({"Not found", subject, name})), statusResponse(404))
{
}

NotSupported::NotSupported(const std::string& text) : Base(1136, Description(text)) {}

NotVerifiedData::NotVerifiedData(const std::vector<uint8_t>& bytes)
    : Base(1126, Description(describe(std::string("Data not verified"), hoardix::codec::base64Encode(bytes))))
{
}

NotVerifiedHash::NotVerifiedHash(const std::vector<uint8_t>& digest)
    : Base(1127, Description(describe(std::string("Hash sign invalid"), hoardix::codec::base64Encode(digest))))
{
}

OverPasswordAttempts::OverPasswordAttempts(const std::optional<std::string>& context)
    : Base(1024, Description(describe(context, "ran out of password attempts")))
{
}

namespace {

// The "message" key is left out when the message is empty, so both Repeated constructors can share
// this function. The client gets 409 with a JSON body.
Reply repeatedReply(const std::string& usi, const std::string& message = "")
{
    hoardix::Json::Dict body;
    body["usi"] = usi;
    if (!message.empty())
        body["message"] = message;
    return Response(hoardix::Json::encodeObject(body), 409, "application/json");
}

}  // namespace

Repeated::Repeated(const std::string& usi) : Base(1140, Description(usi), repeatedReply(usi)) {}

Repeated::Repeated(const std::string& usi, const std::string& message)
    : Base(1140, Description(usi + ": " + message), repeatedReply(usi, message))
{
}

ZeroSize::ZeroSize(const std::string& subject) : Base(1184, Description("Invalid size 0 of " + subject)) {}

namespace authentication {

// Inside this namespace the plain name Base means this class, so the classes below answer 401 by
// deriving from it.
Base::Base(const uint64_t& code, const std::string& message)
    : exceptions::Base(code, Description(message), statusResponse(401))
{
}

std::string shortToken(const std::string& token)
{
    // A text of 10 characters or fewer passes unchanged, so a caller may give a whole token or an
    // already shortened tail.
    const size_t shown = 10;
    return token.size() <= shown ? token : token.substr(token.size() - shown);
}

RepeatedToken::RepeatedToken(const std::string& token)
    : Base(1155, "Repeated token '" + shortToken(token) + "'")
{
}

NoUser::NoUser(const std::string& token) : Base(1156, "No user with token '" + shortToken(token) + "'") {}

NoTokenFile::NoTokenFile(const std::string& token)
    : Base(1157, "No file for token '" + shortToken(token) + "'")
{
}

// The wording says only that there is no such token; code 1158 is what marks it as expired.
TokenExpired::TokenExpired(const std::string& token) : Base(1158, "No token '" + shortToken(token) + "'") {}

InvalidHandleValue::InvalidHandleValue() : Base(1159, "") {}

}  // namespace authentication

}  // namespace exceptions
