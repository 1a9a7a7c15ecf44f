// The service's periodic tasks and the task loop under a settable clock.
#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "Config.h"
#include "LogCapture.h"
#include "Program.h"
#include "TalvexService.h"
#include "TemporaryHome.h"
#include "User.h"
#include "platform/Platform.h"

namespace {

// Clock values count 100-nanosecond ticks, ten million to a second. The sleep callbacks below get
// milliseconds and add ms * 10000, so a sleep of 500 moves the clock by 5000000 ticks, half a
// second.
const int64_t second = 10000000;
const int64_t hour = 3600 * second;

// Matches a substring in what has been captured so far, so a test can name only the fixed start of
// a message.
bool logged(const testsupport::LogCapture& log, const std::string& text)
{
    for (const testsupport::LogLine& line : log.lines())
        if (line.message.find(text) != std::string::npos)
            return true;
    return false;
}

class Tasks : public ::testing::Test {
protected:
    void SetUp() override
    {
        user.emplace(platform::userName());
        program = home.root / "program";
        testservice::writeFile(program, "the program's bytes");
        // The digest is taken once, from the original bytes. A test that rewrites the program
        // later leaves this entry as it was, and that mismatch is what the integrity check finds.
        listText = program.string() + ": " + testservice::gostDigest(program) + "\n";
        // Each reading moves the clock by one tick, so time advances even when nothing sleeps.
        // This has to be in place before make(), because the session is timed from the service's
        // construction.
        TalvexService::setClock([this] { return clock += 1; });
    }
    // The clock function captures the fixture, so it must be dropped before the fixture is
    // destroyed.
    void TearDown() override { TalvexService::setClock({}); }

    std::unique_ptr<TalvexService> make(const std::string& configText)
    {
        auto store = commands::configStorage(*user);
        const std::vector<uint8_t> bytes(configText.begin(), configText.end());
        // The configuration is stored before the service is constructed over the same store.
        store->set(commands::configUsi(), bytes);
        return std::make_unique<TalvexService>(*user, commands::storages(*user), store,
                                               IntegrityList([this] { return listText; }), commands::stopSignal(*user));
    }
    std::unique_ptr<TalvexService> make()
    {
        const std::vector<uint8_t> text = config::defaultText("18765");
        return make(std::string(text.begin(), text.end()));
    }

    testsupport::TemporaryHome home;
    std::optional<commands::User> user;
    std::filesystem::path program;
    std::string listText;
    int64_t clock = 17000000000000000;  // 2023-11-14
    // Initialized from clock, so it must stay declared after it. It keeps the starting time while
    // clock moves on.
    int64_t begin = clock;
    testsupport::LogCapture log;
};

TEST_F(Tasks, StopAfterTwentyFourHours)
{
    auto service = make();
    // The callback only moves the clock, so a whole day passes without real waiting.
    const int status = runTasks(*service, [this](int64_t ms) { clock += ms * 10000; });
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(logged(log, "Session timeout, stopping"));
    EXPECT_GE(clock - begin, 24 * hour);
    EXPECT_LT(clock - begin, 24 * hour + 3 * second);
}

// After a forward jump the loop runs its passes back to back; the session
// still ends 24 hours after the service started.
TEST_F(Tasks, ForwardJumpCatchesUpWithoutSleeping)
{
    auto service = make();
    int sleeps = 0;
    const int status = runTasks(*service, [&](int64_t ms) {
        // The jump alone exceeds the 24-hour limit. A loop that slept between its catch-up passes
        // would go far beyond the three sleeps allowed below.
        if (++sleeps == 2)
            clock += 25 * hour;
        clock += ms * 10000;
    });
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(logged(log, "Session timeout, stopping"));
    EXPECT_LE(sleeps, 3);
}

// The session starts with the service, not with the loop's first pass: a
// day that passed between the two (a clock set ahead after the port
// answered) ends it in that first pass.
TEST_F(Tasks, TheSessionStartsWithTheService)
{
    auto service = make();
    clock += 24 * hour + second;
    const int64_t jumped = clock;
    const int status = runTasks(*service, [this](int64_t ms) { clock += ms * 10000; });
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(logged(log, "Session timeout, stopping"));
    // Measured from the jump, not from begin: a session counted from the first pass would last
    // another 24 hours and break this bound.
    EXPECT_LT(clock - jumped, 3 * second);
}

TEST_F(Tasks, ClockMovedBackwardsStops)
{
    auto service = make();
    int sleeps = 0;
    const int status = runTasks(*service, [&](int64_t ms) {
        clock += ms * 10000;
        // The sleep is added first and then 10 seconds are taken off, so a sleep shorter than that
        // leaves the clock behind its earlier reading.
        if (++sleeps == 3)
            clock -= 10 * second;
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(sleeps, 3);
    EXPECT_TRUE(logged(log, "Time moved backwards, stopping"));
    // The step back can also put the clock before the session start; the backward move must be
    // what gets reported.
    EXPECT_FALSE(logged(log, "Session start in future"));
}

// The stop signal ends the loop with 1 ("service stopped"), the stop
// command's text as any other (a failure the service stops for).
TEST_F(Tasks, StopSignalEndsTheLoopAndIsRemoved)
{
    {
        auto service = make();
        commands::stopSignal(*user).write("Stopping because failed selftest: core");
        EXPECT_EQ(runTasks(*service, [this](int64_t ms) { clock += ms * 10000; }), 1);
    }
    // A second service in the same home. Had the first signal survived, the loop would end before
    // the two sleeps expected below.
    auto service = make();
    const hoardix::File<std::string> stop = commands::stopSignal(*user);
    int sleeps = 0;
    const int status = runTasks(*service, [&](int64_t ms) {
        clock += ms * 10000;
        if (++sleeps == 2)
            stop.write("stopped using command");
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(sleeps, 2);
    EXPECT_FALSE(stop.exists());
    EXPECT_TRUE(logged(log, "Received shutdown signal at " + stop.path().string() +
                                " with message \"stopped using command\" , stopping in 0.5 second"));
}

TEST_F(Tasks, ShutdownWritesTheStopSignal)
{
    auto service = make();
    service->shutdown("engine failed");
    // Read before the loop runs, since the loop removes the signal when it stops.
    EXPECT_EQ(commands::stopSignal(*user).read(), "message from shutdown: engine failed");
    EXPECT_TRUE(logged(log, "shutdown called with message \"engine failed\""));
    EXPECT_EQ(runTasks(*service, [this](int64_t ms) { clock += ms * 10000; }), 1);
}

// With integrity_check_interval = 1 the list is checked in the first pass and
// then hourly: a file changed meanwhile stops the service at the next check.
TEST_F(Tasks, IntegrityCheckedHourly)
{
    std::vector<uint8_t> text = config::defaultText("18765");
    std::string configText(text.begin(), text.end());
    const size_t at = configText.find("integrity_check_interval");
    ASSERT_NE(at, std::string::npos);
    // Replaces the setting from its name up to the line break, which stays. On a last line without
    // a break the count is huge and replace cuts it at the end of the text.
    configText.replace(at, configText.find('\n', at) - at, "integrity_check_interval=1");
    auto service = make(configText);
    // Periods are in seconds, not ticks: one hour is 3600.0.
    EXPECT_DOUBLE_EQ(service->tasks.at("integrity").period, 3600.0);
    int sleeps = 0;
    const int status = runTasks(*service, [&](int64_t ms) {
        clock += ms * 10000;
        // By the fifth sleep the first check has already passed, so the change goes unnoticed
        // until the hourly one, which gives the time bounds below.
        if (++sleeps == 5)
            testservice::writeFile(program, "changed");
    });
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(logged(log, "Critical files integrity is violated, stopping (Invalid digest for " + program.string()));
    EXPECT_GE(clock - begin, hour);
    EXPECT_LT(clock - begin, hour + 3 * second);
}

TEST_F(Tasks, FailedStartupSelftestStopsInTheFirstPass)
{
    const std::filesystem::path certificates = user->directory / "storage" / "base" / "certificates";
    // The broken certificate must exist before make(), because the selftest runs while the service
    // is constructed.
    testservice::writeFile(certificates / "broken.json", "{}");
    testservice::writeFile(certificates / "broken.json.digest", std::string(32, '\0'));
    auto service = make();
    const std::string stop = commands::stopSignal(*user).read();
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(stop.rfind("Stopping because failed selftest: ", 0), 0u) << stop;
    int sleeps = 0;
    EXPECT_EQ(runTasks(*service, [&](int64_t ms) { clock += ms * 10000; ++sleeps; }), 1);
    EXPECT_EQ(sleeps, 0);
}

TEST_F(Tasks, EngineFactoryWantsTheLoginArgument)
{
    auto service = make();
    EXPECT_FALSE(service->engine->filled());
    // A missing argument and one of the wrong type fail with different exceptions, and neither
    // failure leaves a half-made engine behind.
    EXPECT_THROW(service->engine->get(), std::bad_optional_access);
    EXPECT_THROW(service->engine->get(std::any(42), true), std::bad_any_cast);
    EXPECT_FALSE(service->engine->filled());
}

TEST_F(Tasks, TheModulesAreMountedUnderApi)
{
    auto service = make();
    // The key has no /api; that prefix appears only in the registered paths logged below.
    EXPECT_TRUE(service->modules.count("/authenticate"));
    EXPECT_TRUE(logged(log, "Register resource /api/authenticate/version"));
    EXPECT_TRUE(logged(log, "Register resource /api/authenticate/user"));
}

}  // namespace
