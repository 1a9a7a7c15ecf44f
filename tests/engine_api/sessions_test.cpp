// The per-session stores: records of one session are out of another's reach,
// bounded, and dropped once their session ends.
#include <gtest/gtest.h>

#include <string>

#include "SessionStore.h"
#include "TemporaryHome.h"
#include "Users/Users.h"

namespace {

using crypto::authentication::Token;
using crypto::authentication::User;
using crypto::authentication::Users;

class SessionStores : public ::testing::Test {
public:
    // Public because the lambdas in the table below reach it through a `SessionStores&`, which
    // protected access from the derived test class wouldn't allow. The session must still be
    // registered when this is called.
    User userOf(const std::string& session) { return Users::instance().tokens.at(session); }

protected:
    void TearDown() override
    {
        // The user registry and the clock are shared by the whole process, so both are reset to
        // keep one test's sessions or shifted time from reaching the next.
        Users::instance().clear();
        crypto::authentication::setClock(nullptr);
    }

    // A logged-in client with its marker file: its session text.
    std::string logIn(const std::string& process)
    {
        User user;
        user.systemUserName = "someone";
        user.processName = process;
        // Each log-in takes a new number for both the process id and the token's 40 bytes,
        // starting at 101, so two sessions of one test differ even under the same process name.
        // The byte would repeat after 256 log-ins.
        user.processId = std::to_string(++pid);
        std::vector<uint8_t> bytes(40, static_cast<uint8_t>(pid));
        Users::instance().assign(user, Token(bytes));
        const Token token = Users::instance().findByUser(user).token();
        // The marker is filed under the token's tail, so the token has to be assigned and read
        // back first. Without the marker the session counts as ended, as the "marker file gone"
        // row shows.
        crypto::authentication::tokenFiles().set(hoardix::Usi(token.tail), {});
        return token.text();
    }

    // Declared before the store, so it is created first and destroyed last.
    testsupport::TemporaryHome home;
    engine::SessionStore<int> store{3};
    int pid = 100;
};

TEST_F(SessionStores, ASessionSeesOnlyItsOwnRecords)
{
    const std::string first = logIn("a");
    const std::string second = logIn("b");
    store.set(first, "KEY", 1);
    EXPECT_TRUE(store.has(first, "KEY"));
    EXPECT_FALSE(store.has(second, "KEY"));
    // Another session's record looks just like a missing one: `get` throws and `remove` returns
    // false.
    EXPECT_THROW(store.get(second, "KEY"), std::out_of_range);
    EXPECT_FALSE(store.remove(second, "KEY"));
    store.set(second, "KEY", 2);
    EXPECT_EQ(store.get(first, "KEY"), 1);
    EXPECT_EQ(store.get(second, "KEY"), 2);
}

TEST_F(SessionStores, BoundCountsNewRecordsOnly)
{
    const std::string session = logIn("a");
    for (const char* usi : {"A", "B", "C"})
        store.set(session, usi, 1);
    EXPECT_THROW(store.set(session, "D", 1), engine::BoundReached);
    store.set(session, "A", 7);  // a replacement is no new record
    EXPECT_EQ(store.get(session, "A"), 7);
    // Removal frees a place: three records less B, plus D, makes three again.
    EXPECT_TRUE(store.remove(session, "B"));
    store.set(session, "D", 1);
    EXPECT_EQ(store.size(session), 3u);
    // Another session has its own bound.
    store.set(logIn("b"), "A", 1);
}

TEST_F(SessionStores, RecordsGoWithTheirSession)
{
    struct Case {
        std::string name;
        // Ends the session without touching the store, which has to notice by itself that the
        // session is gone.
        std::function<void(SessionStores&, const std::string&)> end;
    };
    const std::vector<Case> cases = {
        {"log-out", [](SessionStores& t, const std::string& s) { Users::instance().remove(t.userOf(s)); }},
        {"sessions cleared by a re-seed", [](SessionStores&, const std::string&) { Users::instance().clear(); }},
        {"marker file gone",
         [](SessionStores& t, const std::string& s) {
             crypto::authentication::tokenFiles().remove(hoardix::Usi(t.userOf(s).token().tail));
         }},
        {"token expired",
         [](SessionStores&, const std::string&) {
             // Just past the token's longevity counted from now. The value is computed once and
             // captured by copy, since the clock is still called after this lambda has returned.
             const int64_t later = crypto::authentication::now() +
                                   static_cast<int64_t>(Token::longevity * 10000000) + 10000000;
             crypto::authentication::setClock([later] { return later; });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row logs in under the normal clock, even after a row that moved it.
        crypto::authentication::setClock(nullptr);
        const std::string session = logIn("a");
        store.set(session, "A", 1);
        c.end(*this, session);
        EXPECT_EQ(store.size(session), 0u);
        // The same text, were it ever registered again, finds nothing.
        EXPECT_FALSE(store.has(session, "A"));
    }
}

}  // namespace
