// The PIN rules of a running `Talvex --no-gui start`, over real HTTP, as one
// client meets them: wrong PINs are counted per key (two keys may share a
// name), ten lock the key's use until the service restarts, a key's export
// and removal count apart, a PIN kept for the session goes with a PIN
// change, and a PIN of the wrong length costs an attempt.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "ServiceClient.h"

namespace {

using namespace enginetest;
using hoardix::Json;

const std::string signedData = base64(bytesOf("signed by a PIN"));

class PinRules : public ::testing::Test {
public:
    void SetUp() override { token = service().logIn(); }

    testhttp::Reply send(const std::string& method, const std::string& path, const std::string& body = "")
    {
        return service().send(method, path, body, token);
    }

    // A new key of the name under the label.
    testhttp::Reply create(const std::string& label, const std::string& name, const std::string& pin)
    {
        const Json::Dict body{{"name", Json::String{name, {}}},
                              {"algorithm", Json::String{keyAlgorithm, {}}},
                              {"params", Json::String{keyCurve, {}}},
                              {"pin", Json::String{pin, {}}}};
        const testhttp::Reply reply = send("POST", "/api/engine/domestic/keys", Json::encodeObject(body));
        if (reply.status == 200)
            usis[label] = std::any_cast<Json::String>(jsonObject(reply.body).at("usi")).text;
        return reply;
    }

    // Keeps the PIN for the session, then signs with the key.
    testhttp::Reply sign(const std::string& label, const std::optional<std::string>& pin)
    {
        const std::string key = "/api/engine/domestic/keys/" + usis.at(label);
        if (pin) {
            const testhttp::Reply kept = send("POST", key + "/pin", Json::encodeObject({{"pin", Json::String{*pin, {}}}}));
            if (kept.status != 200)
                return kept;
        }
        return send("POST", key + "/signData", signedData);
    }

    testhttp::Reply manage(const std::string& method, const std::string& label, const std::string& what,
                           const std::string& body)
    {
        return send(method, "/api/kmanager/domestic/keys/" + usis.at(label) + what, body);
    }

    std::string token;
    std::map<std::string, std::string> usis;
};

// A step of the table: what it does, and the answer: 200, or the error's code
// and the start of the text its message holds.
struct Step {
    std::string what;
    std::function<testhttp::Reply(PinRules&)> run;
    int64_t code;  // 0: 200
    std::string text = "";
};

std::string wrongAttempts(int left)
{
    return "entering given password : password is incorrect, attempts left: " + std::to_string(left);
}

// Ten wrong PINs at signing: the key is locked, its name twin is not.
std::vector<Step> lockSteps(const std::string& label, const std::string& wrong)
{
    std::vector<Step> steps;
    for (int left = 9; left >= 1; --left)
        steps.push_back({label + ": a wrong PIN, " + std::to_string(left) + " left",
                         [=](PinRules& t) { return t.sign(label, wrong); }, 1033, wrongAttempts(left)});
    steps.push_back({label + ": the tenth wrong PIN", [=](PinRules& t) { return t.sign(label, wrong); }, 1024,
                     "getting password from user : ran out of password attempts"});
    return steps;
}

std::string pinChange(const std::string& from, const std::string& to)
{
    return Json::encodeObject({{"old", Json::String{from, {}}}, {"new", Json::String{to, {}}}});
}

TEST_F(PinRules, CountedPerKeyUntilTheServiceRestarts)
{
    const std::string pinA = "twin-pin-aaaa";
    const std::string pinB = "twin-pin-bbbb";
    const std::string wrong = "wrong-pin-000";
    std::vector<Step> steps = {
        {"a key named twin", [&](PinRules& t) { return t.create("a", "twin", pinA); }, 0},
        {"a second key of the name", [&](PinRules& t) { return t.create("b", "twin", pinB); }, 0},
    };
    for (Step& step : lockSteps("a", wrong))
        steps.push_back(step);
    const std::vector<Step> after = {
        {"a: the right PIN, locked", [&](PinRules& t) { return t.sign("a", pinA); }, 1024,
         "getting password from user : ran out of password attempts"},
        {"b: its twin's wrong PINs cost it nothing", [&](PinRules& t) { return t.sign("b", pinB); }, 0},
        {"a: its export counts apart", [&](PinRules& t) { return t.manage("POST", "a", "/export", Json::encodeString(pinA)); },
         0},
        {"a: a wrong PIN at the export", [&](PinRules& t) { return t.manage("POST", "a", "/export", Json::encodeString(wrong)); },
         1033, wrongAttempts(9)},
        {"a: still locked", [&](PinRules& t) { return t.sign("a", pinA); }, 1024},

        // A removed locked key leaves no lock to a new key of its name.
        {"a key named gone", [&](PinRules& t) { return t.create("gone", "gone", pinA); }, 0},
    };
    steps.insert(steps.end(), after.begin(), after.end());
    for (Step& step : lockSteps("gone", wrong))
        steps.push_back(step);
    const std::vector<Step> renamed = {
        {"gone: removed with its PIN", [&](PinRules& t) { return t.manage("DELETE", "gone", "", Json::encodeString(pinA)); },
         0},
        {"a new key named gone", [&](PinRules& t) { return t.create("new gone", "gone", pinB); }, 0},
        {"new gone: signs at once", [&](PinRules& t) { return t.sign("new gone", pinB); }, 0},

        // A kept PIN goes with the PIN change: signing without one asks for
        // the window (refused under --no-gui), and costs no attempt.
        {"a key named changing", [&](PinRules& t) { return t.create("changing", "changing", pinA); }, 0},
        {"changing: signs with the kept PIN", [&](PinRules& t) { return t.sign("changing", pinA); }, 0},
        {"changing: its PIN changed", [&](PinRules& t) { return t.manage("PUT", "changing", "/pin", pinChange(pinA, pinB)); },
         0},
    };
    steps.insert(steps.end(), renamed.begin(), renamed.end());
    for (int i = 1; i <= 10; ++i)
        steps.push_back({"changing: signing " + std::to_string(i) + " asks for the PIN",
                         [&](PinRules& t) { return t.sign("changing", std::nullopt); }, 1167, "{\"arguments\":"});
    const std::vector<Step> lengths = {
        {"changing: the new PIN kept", [&](PinRules& t) { return t.sign("changing", pinB); }, 0},
        {"changing: the old PIN", [&](PinRules& t) { return t.sign("changing", pinA); }, 1033, wrongAttempts(9)},

        // A PIN shorter than 8 or longer than 64 bytes is a wrong PIN.
        {"changing: 7 bytes", [&](PinRules& t) { return t.sign("changing", "seven77"); }, 1033, wrongAttempts(8)},
        {"changing: 65 bytes", [&](PinRules& t) { return t.sign("changing", std::string(65, 'p')); }, 1033,
         wrongAttempts(7)},
        {"changing: the right PIN gives ten again", [&](PinRules& t) { return t.sign("changing", pinB); }, 0},
        {"changing: 7 bytes again", [&](PinRules& t) { return t.sign("changing", "seven77"); }, 1033,
         wrongAttempts(9)},
    };
    steps.insert(steps.end(), lengths.begin(), lengths.end());

    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const testhttp::Reply reply = step.run(*this);
        if (step.code == 0) {
            ASSERT_EQ(reply.status, 200) << reply.body;
            continue;
        }
        ASSERT_EQ(errorCode(reply), step.code) << reply.body;
        EXPECT_EQ(errorMessage(reply).rfind(step.text, 0), 0u) << reply.body;
    }
    EXPECT_NE(usis.at("a"), usis.at("b"));

    // The counts live with the process: after `Talvex stop` and a start the
    // locked key signs with its PIN.
    service().restart();
    token = service().logIn();
    testhttp::Reply reply = sign("a", pinA);
    EXPECT_EQ(reply.status, 200) << reply.body;
    reply = sign("b", pinB);
    EXPECT_EQ(reply.status, 200) << reply.body;
}

}  // namespace
