// Every client-facing class and every engine status: code, reply and ERROR line.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "LogCapture.h"
#include "LogMarks.h"
#include "exceptions/CryptoExceptions.h"
#include "exceptions/Exceptions.h"

namespace {

using testsupport::LogCapture;

// One way of building an exception and all that can be seen of it afterwards: code, message, reply
// and, derived from these, the ERROR line.
struct Row {
    std::string name;
    // A function rather than a finished object, because building the exception writes the log line
    // and that has to happen while the test is capturing. Returning Base by value cuts the derived
    // class down to its base part, which holds what the checks read.
    std::function<exceptions::Base()> make;
    uint64_t code;
    std::string message;
    int status;
    std::string contentType;
    std::string body;  // "default": the {"code","message"} object of code and message
};

std::string defaultBody(uint64_t code, const std::string& message)
{
    // Uses the same encoder as the project, so rows with the default body check its fields and not
    // the encoding itself. The InvalidCommandName row spells its body out, with the quotes in the
    // message escaped.
    return hoardix::Json::encode(hoardix::Json::Dict{{"code", static_cast<int>(code)}, {"message", message}});
}

// The last ten characters differ from the rest, so the authentication rows can show that a message
// names a token by its last ten only: 'ABCDEFGHIJ'. A token shorter than that, 'short', appears
// whole.
const std::string token64 = "0123456789012345678901234567890123456789012345678901234ABCDEFGHIJ";

// Some rows sit at an edge. InvalidPassword gives the attempts left for 99 but a message about the
// length for 100. The long InvalidJson text is '[' and 99 ones, 100 bytes, of which the message
// keeps 64: '[' and 63 ones. Bytes are shown as Base64, so 0x01 0x02 becomes AQI=.
std::vector<Row> rows()
{
    using namespace exceptions;
    const std::string d = "default";
    return {
        {"Application", [] { return Application("boom"); }, 1148, "Application error occurred: boom", 500, "text/json", d},
        {"ApplicationStd", [] { return Application(std::runtime_error("std")); }, 1148,
         "Application error occurred: std", 500, "text/json", d},
        {"Cancelled", [] { return Cancelled("ctx"); }, 1224, "ctx : canceled", 500, "text/json", d},
        {"CancelledEmpty", [] { return Cancelled(""); }, 1224, " : canceled", 500, "text/json", d},
        {"ErrorDigest", [] { return ErrorDigest("reading", "U1", "bad"); }, 1164,
         "Error while reading digest for parameters with usi U1: bad", 500, "text/json", d},
        {"ErrorFilesystem", [] { return ErrorFilesystem(); }, 2048, "filesystem error", 500, "text/json", d},
        {"ErrorFilesystemCtx", [] { return ErrorFilesystem(std::string("ctx")); }, 2048, "ctx : filesystem error", 500,
         "text/json", d},
        {"ErrorFilesystemStd", [] { return ErrorFilesystem(std::runtime_error("Can not read file `a`")); }, 2048,
         "Can not read file `a` : filesystem error", 500, "text/json", d},
        {"ErrorParameters", [] { return ErrorParameters("removing", "X", std::nullopt, "detail"); }, 1166,
         "Error while removing parameters for X: detail", 500, "text/json", d},
        {"ErrorParametersUsi", [] { return ErrorParameters("reading", "X", std::string("U2"), "detail"); }, 1166,
         "Error while reading parameters for X with usi U2: detail", 500, "text/json", d},
        {"ErrorSigning", [] { return ErrorSigning("data", "why"); }, 1128, "Error while signing data : why", 500,
         "text/json", d},
        {"ErrorWindow", [] { return ErrorWindow("why"); }, 1174, "Error dealing with window : why", 500, "text/json", d},
        {"FailedSelftest", [] { return FailedSelftest(std::string("ctx"), "core", "3"); }, 1135,
         "ctx : selftest \"core\" failed with result \"3\"", 500, "text/json", d},
        {"FailedSelftestBare", [] { return FailedSelftest(std::nullopt, "core", "3"); }, 1135,
         "selftest \"core\" failed with result \"3\"", 500, "text/json", d},
        {"InvalidCertificate", [] { return InvalidCertificate("why"); }, 1131, "Invalid certificate : why", 500,
         "text/json", d},
        {"InvalidCommandName", [] { return InvalidCommandName("go"); }, 1225, "Invalid command name: \"go\"", 500,
         "text/json", "{\"code\":1225,\"message\":\"Invalid command name: \\\"go\\\"\"}"},
        {"InvalidJson", [] { return InvalidJson("{x", "bad"); }, 1165, "Invalid JSON `{x`: bad", 500, "text/json", d},
        {"InvalidJson long", [] { return InvalidJson("[" + std::string(99, '1'), "bad"); }, 1165,
         "Invalid JSON `[" + std::string(63, '1') + "... (100 bytes)`: bad", 500, "text/json", d},
        {"InvalidPEMFile", [] { return InvalidPEMFile("/tmp/a.pem", "why"); }, 1138,
         "Error parsing PEM file at path \"/tmp/a.pem\" : why", 500, "text/json", d},
        {"InvalidPassword99", [] { return InvalidPassword("ctx", 99); }, 1033,
         "ctx : password is incorrect, attempts left: 99", 500, "text/json", d},
        {"InvalidPassword100", [] { return InvalidPassword("ctx", 100); }, 1033, "ctx : password length is incorrect",
         500, "text/json", d},
        {"InvalidSignBytes", [] { return InvalidSign(hoardix::Json::String{"", {0x01, 0x02}}, "data"); }, 1128,
         "Invalid data sign : AQI=", 500, "text/json", d},
        {"InvalidSignText", [] { return InvalidSign(hoardix::Json::String{"t", {0x01}}, "hash"); }, 1128,
         "Invalid hash sign : t", 500, "text/json", d},
        {"NoGui", [] { return NoGui("{\"type\":\"w\"}"); }, 1167, "{\"type\":\"w\"}", 500, "text/json", d},
        {"NoIntegrity", [] { return NoIntegrity(std::runtime_error("e")); }, 1154, "e", 500, "text/json", d},
        {"NoIntegrityCtx", [] { return NoIntegrity(std::runtime_error("e"), std::string("c")); }, 1154, "c : e", 500,
         "text/json", d},
        {"NotFound", [] { return NotFound("key", "U"); }, 1200, "Not found : key : U", 404, "", ""},
        {"NotSupported", [] { return NotSupported("Algorithm not supported"); }, 1136, "Algorithm not supported", 500,
         "text/json", d},
        {"NotVerifiedData", [] { return NotVerifiedData({0x01, 0x02}); }, 1126, "Data not verified : AQI=", 500,
         "text/json", d},
        {"NotVerifiedHash", [] { return NotVerifiedHash({0x01, 0x02}); }, 1127, "Hash sign invalid : AQI=", 500,
         "text/json", d},
        {"OverPasswordAttempts", [] { return OverPasswordAttempts(); }, 1024, "ran out of password attempts", 500,
         "text/json", d},
        {"OverPasswordAttemptsCtx", [] { return OverPasswordAttempts(std::string("k")); }, 1024,
         "k : ran out of password attempts", 500, "text/json", d},
        {"Repeated", [] { return Repeated("U1"); }, 1140, "U1", 409, "application/json", "{\"usi\":\"U1\"}"},
        {"ZeroSize", [] { return ZeroSize("data"); }, 1184, "Invalid size 0 of data", 500, "text/json", d},
        {"RepeatedToken", [] { return authentication::RepeatedToken(token64); }, 1155, "Repeated token 'ABCDEFGHIJ'",
         401, "", ""},
        {"NoUser", [] { return authentication::NoUser(token64); }, 1156, "No user with token 'ABCDEFGHIJ'", 401, "", ""},
        {"NoTokenFile", [] { return authentication::NoTokenFile("short"); }, 1157, "No file for token 'short'", 401, "",
         ""},
        {"TokenExpired", [] { return authentication::TokenExpired(token64); }, 1158, "No token 'ABCDEFGHIJ'", 401, "",
         ""},
        {"InvalidHandleValue", [] { return authentication::InvalidHandleValue(); }, 1159, "", 401, "", ""},
    };
}

TEST(Exceptions, EveryClass)
{
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        // Has to exist before make() runs, as the line is written during construction. A new one
        // for each row also empties the list, so the count below covers this row alone.
        LogCapture log;
        exceptions::Base error = row.make();
        EXPECT_EQ(error.code(), row.code);
        EXPECT_EQ(std::string(error.what()), row.message);
        // Fatal, because the checks after it dereference the reply.
        ASSERT_TRUE(error.response());
        EXPECT_EQ(error.response()->get_response_code(), row.status);
        EXPECT_EQ(error.response()->get_header("Content-Type"), row.contentType);
        const std::string body = row.body == "default" ? defaultBody(row.code, row.message) : row.body;
        EXPECT_EQ(error.response()->get_content(), body);
        EXPECT_FALSE(error.action());
        const std::vector<std::string> errors = log.messages(el::Level::Error);
        // Exactly one line, although make() turned the derived object into a Base on the way: that
        // step must not log again. Fatal, because errors[0] is read next.
        ASSERT_EQ(errors.size(), 1u);
        // For the Repeated row this is "1140 U1 ; default response: 409".
        EXPECT_EQ(errors[0], std::to_string(row.code) + " " + row.message + " ; default response: " +
                                 std::to_string(row.status));
        // The ERROR line comes after the reply builder's own line.
        EXPECT_EQ(log.lines().back().level, el::Level::Error);
        EXPECT_EQ(log.lines().back().logger, "default");
    }
}

TEST(Exceptions, TextHelpers)
{
    EXPECT_EQ(exceptions::describe(std::nullopt, "m"), "m");
    // A context that is present but empty still brings the separator; only nullopt leaves it out.
    EXPECT_EQ(exceptions::describe(std::string(), "m"), " : m");
    EXPECT_EQ(exceptions::join({}), "");
    EXPECT_EQ(exceptions::join({"a"}), "a");
    EXPECT_EQ(exceptions::join(std::vector<std::string>{"a", "b", "c"}), "a : b : c");
}

// Client texts in messages: whole up to 64 bytes, else 64 bytes (never half
// a UTF-8 character), "..." and the length.
TEST(Exceptions, Excerpt)
{
    // 63 + 2 + 4 = 69 bytes. A cut at 64 would keep half of the two-byte letter, so the excerpt
    // stops at 63, while the length it reports still counts all 69.
    const std::string cyrillic = std::string(63, 'a') + "ж" + "tail";  // "ж" spans bytes 63 and 64
    // The rows of 64 and 65 bytes stand on both sides of the limit: the first is shown whole, the
    // second loses one byte and gains the length note.
    const struct {
        std::string text;
        std::string shown;
    } rows[] = {
        {"", ""},
        {"short", "short"},
        {std::string(64, 'x'), std::string(64, 'x')},
        {std::string(65, 'x'), std::string(64, 'x') + "... (65 bytes)"},
        {std::string(10 * 1024 * 1024, 'n'), std::string(64, 'n') + "... (10485760 bytes)"},
        {cyrillic, std::string(63, 'a') + "... (69 bytes)"},
    };
    // A failing row is named by its first 80 bytes only, since one of the texts is 10 MiB long.
    for (const auto& row : rows)
        EXPECT_EQ(exceptions::excerpt(row.text), row.shown) << row.text.substr(0, 80);
}

TEST(Exceptions, CopiesShareTheReplyAndLogNothing)
{
    // Built before the capture starts, so its own ERROR line is not in the list and the list can
    // be expected empty after the copy.
    exceptions::NotFound original("key", "U");
    LogCapture log;
    exceptions::Base copy = original;
    EXPECT_TRUE(log.lines().empty());
    // Compares the pointers, not the contents: a change made to the reply through one copy is seen
    // through the other.
    EXPECT_EQ(copy.response().get(), original.response().get());
    EXPECT_EQ(copy.code(), 1200u);
    EXPECT_STREQ(copy.what(), original.what());
}

TEST(Exceptions, SuccessCodeLogsNoErrorLine)
{
    LogCapture log;
    // With the success code Base leaves out the ERROR line but still builds its usual 500 reply.
    // The class that crypto::create picks for the same code answers 200 instead, as
    // SuccessPassesSilently checks.
    exceptions::Base quiet(65535, exceptions::Base::Description("fine"));
    EXPECT_TRUE(log.messages(el::Level::Error).empty());
    EXPECT_EQ(quiet.response()->get_response_code(), 500);
}

// An error built while its catcher logs it writes nothing, its reply
// neither; the catcher that lets it go on writes its one line.
TEST(Exceptions, BuiltWhileTheCatcherLogsItWritesNothing)
{
    LogCapture log;
    // An optional, so that the error can be built inside the block below and outlive the guard
    // there.
    std::optional<exceptions::Repeated> repeated;
    {
        // Silences construction until the end of this block; log() has to be called after it.
        const logging::LoggedByCatcher byTheCatcher;
        repeated.emplace("U");
        exceptions::ZeroSize("data");
    }
    EXPECT_TRUE(log.lines().empty());
    // Only the log lines were held back; the reply was built as usual.
    EXPECT_EQ(repeated->response()->get_response_code(), 409);
    // Writes the line that construction left out, in the same form: code, message and reply
    // status.
    repeated->log();
    EXPECT_EQ(log.messages(el::Level::Error), std::vector<std::string>{"1140 U ; default response: 409"});
    log.clear();
    // With the guard gone, building an exception logs by itself again. The list was cleared first,
    // so the one line counted is this one's.
    exceptions::ZeroSize("data");
    EXPECT_EQ(log.messages(el::Level::Error).size(), 1u);
}

// The status handed to create, the code the error then reports, and the word its message ends
// with. Status and code differ only where the status is not a known one.
struct StatusRow {
    uint32_t status;
    uint64_t code;
    std::string word;
};

// The last rows are statuses that create does not know: 22 and 31 from between known ones, 1000
// from beyond them, and 65534 just below the success code 65535. All of them turn into code 532.
// The words are compared letter for letter, so a change of spelling in the exceptions must be made
// here too.
const std::vector<StatusRow> statusRows = {
    {0, 0, "FAIL"},
    {16, 16, "ERROR_LIBRARY"},
    {17, 17, "ERROR_BAD_ARGS"},
    {18, 18, "ERROR_CONTEXT"},
    {19, 19, "ERROR_CALCULATION (critical error, blocking library)"},
    {20, 20, "ERROR_MEMORY"},
    {21, 21, "ERROR_PRNG"},
    {23, 23, "ERROR_POINT_NOT_ON_CURVE"},
    {24, 24, "ERROR_THREAD"},
    {25, 25, "ERROR_SELFTEST"},
    {26, 26, "ERROR_PIN"},
    {27, 27, "ERROR_NO_PRNG_FILE"},
    {28, 28, "ERROR_ASN1"},
    {29, 29, "ERROR_TIME"},
    {30, 30, "ERROR_PRNG_LIMIT_OUT"},
    {32, 32, "ERROR_SET_GLOBAL_VARS"},
    {257, 257, "REG_CONTROL_PIRRSON_BORDER"},
    {258, 258, "REG_CONTROL_INVALID_ONE_COUNT"},
    {259, 259, "REG_CONTROL_INVALID_BIT_VOLATILE"},
    {260, 260, "REG_CONTROL_INVALID_LENGTH"},
    {512, 512, "NO_STORAGE_DIR"},
    {513, 513, "NO_STORAGE_FILE"},
    {514, 514, "NO_STORAGE_OLD_FILE"},
    {515, 515, "NO_CHEKSUM_FILE"},
    {516, 516, "NO_CHEKSUM_OLD_FILE"},
    {517, 517, "EMPTY_STORAGE_FILE"},
    {518, 518, "BAD_MAC_VALUE"},
    {529, 529, "NO_KEY_FILE_IN_STORAGE"},
    {530, 530, "BAD_KEY_FILE_PIN"},
    {531, 531, "EQUAL_PINS"},
    {532, 532, "UNKNOWN"},
    {22, 532, "UNKNOWN"},
    {31, 532, "UNKNOWN"},
    {1000, 532, "UNKNOWN"},
    {65534, 532, "UNKNOWN"},
};

// Two objects are checked for each status: the one create returns, whose message carries the
// context, and the one throw_ throws, whose message does not. For status 29 these read "ctx :
// ERROR_TIME" and "ERROR_TIME".
TEST(EngineStatusExceptions, EveryStatus)
{
    for (const StatusRow& row : statusRows) {
        SCOPED_TRACE(row.status);
        LogCapture log;
        auto error = exceptions::crypto::create(row.status, std::string("ctx"));
        EXPECT_EQ(error->code(), row.code);
        EXPECT_EQ(error->engineCode(), row.code);
        EXPECT_EQ(std::string(error->what()), "ctx : " + row.word);
        EXPECT_EQ(error->response()->get_response_code(), 500);
        EXPECT_EQ(error->response()->get_header("Content-Type"), "text/json");
        EXPECT_EQ(error->response()->get_content(), defaultBody(row.code, "ctx : " + row.word));
        EXPECT_EQ(log.messages(el::Level::Error),
                  std::vector<std::string>{std::to_string(row.code) + " ctx : " + row.word + " ; default response: 500"});
        // Drops the line written by create, so that what follows sees only what throw_ writes.
        log.clear();
        // Status 0 gives an error object with its ERROR line and 500 reply like the others, yet
        // throw_ returns without throwing or logging. A caller cannot rely on throw_ to stop it
        // for this status.
        if (row.status == 0) {
            EXPECT_NO_THROW(error->throw_(true));
            EXPECT_TRUE(log.lines().empty());
            continue;
        }
        // A plain try block instead of EXPECT_THROW, because the thrown object itself is examined.
        // FAIL() records a fatal failure and leaves the test if throw_ returns.
        try {
            error->throw_(true);
            FAIL() << "nothing thrown";
        } catch (const exceptions::crypto::Base& thrown) {
            // typeid on a reference to a polymorphic object gives its real class, so this demands
            // crypto::Base itself and refuses a class derived from it, which the handler alone
            // would let through.
            EXPECT_EQ(typeid(thrown), typeid(exceptions::crypto::Base));
            EXPECT_EQ(thrown.engineCode(), row.code);
            EXPECT_EQ(std::string(thrown.what()), row.word);
            EXPECT_EQ(thrown.response()->get_content(), defaultBody(row.code, row.word));
            EXPECT_FALSE(thrown.action());
        }
        // The thrown object is a new one and logs its own line, so a status that is created and
        // then thrown leaves two ERROR lines, the second without the context.
        EXPECT_EQ(log.messages(el::Level::Error),
                  std::vector<std::string>{std::to_string(row.code) + " " + row.word + " ; default response: 500"});
    }
}

TEST(EngineStatusExceptions, SuccessPassesSilently)
{
    LogCapture log;
    auto success = exceptions::crypto::create(65535, std::string("ctx"));
    // create returns a pointer to a base class; the cast shows which class it picked for the
    // status.
    EXPECT_NE(dynamic_cast<exceptions::crypto::Success*>(success.get()), nullptr);
    EXPECT_EQ(success->response()->get_response_code(), 200);
    EXPECT_EQ(success->response()->get_content(), "");
    EXPECT_NO_THROW(success->throw_(true));
    EXPECT_TRUE(log.messages(el::Level::Error).empty());
    EXPECT_TRUE(log.messages(el::Level::Warning).empty());
}

TEST(EngineStatusExceptions, OnlyTheTimeErrorRunsItsAction)
{
    // The action holds a reference to this list, so it is declared first and outlives the action
    // and the errors.
    std::vector<std::string> calls;
    exceptions::Action action = [&calls](const std::string& text) { calls.push_back(text); };

    LogCapture log;
    auto timeError = exceptions::crypto::create(29, std::string("checking key"), action);
    EXPECT_NE(dynamic_cast<exceptions::crypto::ErrorTime*>(timeError.get()), nullptr);
    // With false the error is thrown all the same, only without running the action.
    EXPECT_THROW(timeError->throw_(false), exceptions::crypto::Base);
    EXPECT_TRUE(calls.empty());
    EXPECT_THROW(timeError->throw_(true), exceptions::crypto::Base);
    // The action's text is built from the created error's message, so it still names the context
    // that the thrown object drops.
    const std::string text = "Executing action on exception \"checking key : ERROR_TIME\"";
    EXPECT_EQ(calls, std::vector<std::string>{text});
    // One Warning after two throws: throw_(false) wrote none.
    EXPECT_EQ(log.messages(el::Level::Warning), std::vector<std::string>{text});

    // Emptied so that the check at the end counts calls made for the PIN error alone.
    calls.clear();
    auto pinError = exceptions::crypto::create(26, std::string("opening key"), action);
    // For status 26 create does not keep the action it was given, so throw_(true) has nothing to
    // run.
    EXPECT_FALSE(pinError->action());
    EXPECT_THROW(pinError->throw_(true), exceptions::crypto::Base);
    EXPECT_TRUE(calls.empty());
}

// throw_ throws a plain crypto::Base whatever class create picked. A handler for ErrorPin
// therefore does not catch it, and callers must tell the errors apart by their code.
TEST(EngineStatusExceptions, ThrownObjectIsTheBaseClass)
{
    auto error = exceptions::crypto::create(26, std::string("ctx"));
    bool caughtAsPin = false;
    bool caughtAsBase = false;
    try {
        // The inner handler gets the first chance. Because it does not match, the exception
        // travels on to the outer one, which takes it as exceptions::Base; had an ErrorPin been
        // thrown, the first flag would be set and the second not.
        try {
            error->throw_(true);
        } catch (const exceptions::crypto::ErrorPin&) {
            caughtAsPin = true;
        }
    } catch (const exceptions::Base& thrown) {
        caughtAsBase = true;
        EXPECT_EQ(thrown.code(), 26u);
    }
    EXPECT_FALSE(caughtAsPin);
    EXPECT_TRUE(caughtAsBase);
}

}  // namespace
