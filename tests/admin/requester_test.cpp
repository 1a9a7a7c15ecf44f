// The service client against a scripted service: the request catalogue,
// replies, error codes, log-in, password exchange, program runs, timeouts.
#include "AdminTestSupport.h"
#include "FakeService.h"

#include "Identity.h"
#include "Requester.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// Sixty-four characters of the base32 alphabet (A to Z, 2 to 7), the one form the client takes as
// a token. Its last ten characters, WXYZ234567, name the marker file under .Talvex/tokens, so a
// change here moves the paths that the tests build with token.right(10).
const QByteArray token = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

Requester* requester() { return Requester::instance(); }

// Builds the JSON body of a service error. A code that reads as an integer goes in as a JSON
// number and any other as a string: "17" gives {"code":17,"message":...}, while "abc" gives
// {"code":"abc",...}, which lets one table cover both kinds.
QByteArray errorBody(const QString& code, const QString& message)
{
    QJsonObject o{{"message", message}};
    bool number = false;
    const int n = code.toInt(&number);
    if (number)
        o.insert("code", n);
    else
        o.insert("code", code);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// A window request travels as error 1167 whose message is itself JSON text, so the inner object is
// serialised first and then escaped as a string within the outer one. `left` is the number of
// attempts still allowed; the tests use 10 for a first question, 3 for a question after a wrong
// password and -1 for a new password.
QByteArray windowMessage(const QString& type, const QStringList& arguments, int left)
{
    QJsonArray args;
    for (const QString& a : arguments)
        args.append(a);
    const QJsonObject o{{"type", type}, {"arguments", args}, {"left", left}};
    return errorBody("1167", QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

// The seven parts of an "existent password" window, in fixed order: the title is at 0, the
// registry at 3, the container at 5 and the error text at 6. The word "null" stands for an absent
// part, which is why the window is later expected with noContainer and noContainerText set. A "new
// password" window takes six parts, without the error text.
const QStringList windowArgs = {"Title", "Enter", "Registry:", "reg", "null", "null", "null"};

// Keeps the event loop running for at least `ms` milliseconds. A plain sleep would leave a late
// network reply undelivered, and a test that expects nothing to happen would then pass without
// having given it the chance.
void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Gives each test a logged-in client on a clean record. The client, the scripted service and the
// scripted desktop are shared by all the tests, so what one test leaves behind (answers, boxes,
// timeouts, a lost log-in) has to be undone here before the next one starts.
class RequesterTest : public ::testing::Test {
protected:
    // The order matters: old answers and shown boxes go first and the timeouts return to their
    // defaults before the log-in, which would otherwise run under the 200 ms limits that some
    // tests set. Afterwards forget() drops the recorded log-in, so a test counts its own requests
    // from zero, while the scripted log-in answer stays for tests in which the client logs in
    // again.
    void SetUp() override
    {
        service().clear();
        desktop().reset();
        requester()->timeouts = Requester::Timeouts();
        login();
        ASSERT_TRUE(requester()->isConnected());
        service().forget();
        desktop().reset();
    }

    // Scripts a good log-in answer and then points the client at the service, which makes it log
    // in before setUrl returns. The answer is scripted anew each time, so a refusal or a delayed
    // answer left by a test does not spoil the next log-in. Tests call it again in mid-run after
    // they have lost the connection.
    static void login()
    {
        service().reply("POST", "/api/authenticate/user", json('"' + token + '"'));
        requester()->setUrl(QString::number(service().port()));
    }
};

TEST_F(RequesterTest, LoginSendsTheIdentityAndMakesAnOwnerOnlyMarker)
{
    // SetUp has already logged in and made a marker. It is removed here so that the file found
    // further down can only come from the log-in under test.
    QFile::remove(requester()->tokenFile());
    login();
    const auto seen = service().requests();
    ASSERT_EQ(seen.size(), 1u);
    const Identity id = currentIdentity();
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/api/authenticate/user");
    EXPECT_EQ(seen[0].headers.value("content-type"), "text/json");
    // The body is compared byte for byte. QJsonObject writes its keys in sorted order, so
    // processId comes before systemUserName, and both ids are sent as strings rather than numbers.
    // The process name is that of this test program, so renaming the executable changes the
    // expected text.
    const QByteArray expected = "{\"processId\":\"" + QByteArray::number(QCoreApplication::applicationPid()) +
                                "\",\"processName\":\"admin_requester_test\",\"systemUserId\":\"" +
                                QByteArray::number(::geteuid()) + "\",\"systemUserName\":\"" +
                                id.userName.toUtf8() + "\"}";
    EXPECT_EQ(seen[0].body, expected);
    EXPECT_EQ(requester()->token(), token);
    const QString marker = testHome() + "/.Talvex/tokens/" + token.right(10) + ".tvxt";
    EXPECT_EQ(requester()->tokenFile(), marker);
    EXPECT_TRUE(QFile::exists(marker));
    // The marker is open to its owner alone, and so are both folders above it. All three modes are
    // checked, because a private file in a folder that others may write to could still be replaced
    // by them.
    EXPECT_EQ(fileMode(marker), 0600);
    EXPECT_EQ(fileMode(testHome() + "/.Talvex/tokens"), 0700);
    EXPECT_EQ(fileMode(testHome() + "/.Talvex"), 0700);
}

TEST_F(RequesterTest, MarkerThatCannotBeMadeIsShown)
{
    const QString tokens = testHome() + "/.Talvex/tokens";
    // A plain file is put where the tokens folder belongs, so creating the folder must fail. The
    // folder that SetUp's log-in made has to go first, or the file could not be opened under that
    // name.
    QDir(tokens).removeRecursively();
    QFile blocker(tokens);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QSignalSpy rez(requester(), &Requester::sendConnectionRez);
    requester()->testConnection();
    // Removed before the first assertion: a failing ASSERT leaves the test at once, and the
    // blocking file would then break the markers of the tests that follow.
    QFile::remove(tokens);
    // The application object shows the text; the log-in itself stands.
    ASSERT_EQ(desktop().boxes.size(), 1u);
    EXPECT_EQ(desktop().boxes[0].text, QString::fromUtf8("Не удалось создать папку:\r\n") + tokens);
    EXPECT_TRUE(requester()->isConnected());
    EXPECT_EQ(rez.count(), 0);
    // The next request still goes out and is answered.
    service().reply("GET", "/api/version", json(R"({"name":"core"})"));
    // sendRequest returns the parsed records to its caller as well as raising signals, so a Direct
    // request can be checked by its return value without a spy.
    const ReplyList list =
        requester()->sendRequest("api/version", RequestCode::Direct, {}, HttpMethod::GET, {});
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].value("name"), "core");
}

// The port is made of the digits found in the text, whatever stands between them: for port 40123
// the argument is "port:40x123" and still gives 40123. Text without digits, such as "none", leaves
// the former address in place. The %1 at the end of the address is the place for the request path.
TEST_F(RequesterTest, LoginPortIsTheDigitsOfThePath)
{
    const QString port = QString::number(service().port());
    requester()->testConnection("port:" + port.left(2) + "x" + port.mid(2));
    EXPECT_EQ(requester()->url(), "http://127.0.0.1:" + port + "/%1");
    EXPECT_TRUE(requester()->isConnected());
    requester()->testConnection("none");
    EXPECT_EQ(requester()->url(), "http://127.0.0.1:" + port + "/%1");
}

TEST_F(RequesterTest, RefusedLoginIsReported)
{
    QSignalSpy rez(requester(), &Requester::sendConnectionRez);
    // Canned holds the status, the body and a delay in milliseconds. A 404 to the log-in means
    // that the user or process is unknown to the service and has a sentence of its own, whereas a
    // 404 to an ordinary request passes without a box.
    service().reply("POST", "/api/authenticate/user", Canned{404, {}, 0});
    requester()->testConnection();
    EXPECT_FALSE(requester()->isConnected());
    ASSERT_EQ(rez.count(), 1);
    EXPECT_FALSE(rez[0][0].toBool());
    ASSERT_EQ(desktop().boxes.size(), 1u);
    EXPECT_EQ(desktop().boxes[0].text,
              QString::fromUtf8("СКЗИ отказало во входе: пользователь или процесс не найден"));
    // Nothing but a log-in goes out now.
    service().forget();
    // After a refusal the client holds no session, so it must drop an ordinary request by itself
    // instead of sending it without a valid token.
    requester()->sendRequestGetVersion();
    EXPECT_TRUE(service().requests().empty());
}

TEST_F(RequesterTest, LogoutRemovesTheMarker)
{
    // The path is taken and the file checked before the log-out, so that its absence afterwards is
    // the work of the log-out and not of a marker that was never made.
    const QString marker = requester()->tokenFile();
    ASSERT_TRUE(QFile::exists(marker));
    service().reply("DELETE", "/api/authenticate/user", json({}));
    requester()->deleteUser();
    const auto seen = service().requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "DELETE");
    EXPECT_TRUE(seen[0].body.isEmpty());
    // The log-out has no body; the service can tell which session to end by the authtoken header
    // alone.
    EXPECT_EQ(seen[0].headers.value("authtoken"), token);
    EXPECT_FALSE(QFile::exists(marker));
}

// The service was restarted meanwhile: the log-out finds no session. The
// GUI says nothing, shows itself disconnected and drops its marker.
TEST_F(RequesterTest, LogoutThatFindsNoSessionIsSilent)
{
    const QString marker = requester()->tokenFile();
    ASSERT_TRUE(QFile::exists(marker));
    service().reply("DELETE", "/api/authenticate/user", json({}, 401));
    QSignalSpy connection(requester(), &Requester::sendConnectionRez);
    requester()->deleteUser();
    ASSERT_EQ(service().requests().size(), 1u);
    // The text after << is evaluated only when the expectation fails, that is, when there is a
    // box. front() is therefore not called on an empty list.
    EXPECT_TRUE(desktop().boxes.empty()) << desktop().boxes.front().text.toStdString();
    EXPECT_FALSE(requester()->isConnected());
    ASSERT_EQ(connection.count(), 1);
    EXPECT_FALSE(connection[0][0].toBool());
    EXPECT_FALSE(QFile::exists(marker));
    // A null override cursor means that no wait cursor is left on the application. An early return
    // in the error path that skipped restoring it would leave the busy pointer on the whole GUI.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Any other refusal of the log-out, as the program quits, goes to the log only.
    login();
    // The log-in above is needed because the 401 has just ended the session. Code 1148 would open
    // a box for an ordinary request; for a log-out the user is not disturbed with it.
    service().reply("DELETE", "/api/authenticate/user", json(errorBody("1148", "bad optional access"), 500));
    requester()->deleteUser();
    EXPECT_TRUE(desktop().boxes.empty()) << desktop().boxes.front().text.toStdString();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// One client call and the request it must produce. `body` is compared exactly, and an empty one
// means that no body may be sent at all.
struct CatalogueRow {
    const char* name;
    std::function<void(Requester*)> call;
    const char* method;
    const char* path;
    QByteArray body;
};

// Fixes the wire form of the client's calls. No answers are scripted for these paths, so the calls
// find nothing, but the request has been recorded by then. A client that took such an empty-handed
// reply for a lost session would send nothing for the rows after it, which is why the connection
// is checked in each round.
TEST_F(RequesterTest, CatalogueSendsMethodPathAndBody)
{
    // Some rows look like slips but hold the paths the client sends. With no storage named, a
    // plain certificate call starts by listing the storages, while an export goes straight to
    // "/api/storage//certs/U1" with an empty part. The 19 passed for the certificate info does not
    // appear in the request, and the revocation lists use "trustedCA" with a small t.
    const std::vector<CatalogueRow> rows = {
        {"version", [](Requester* r) { r->sendRequestGetVersion(); }, "GET", "/api/version", {}},
        {"version storage", [](Requester* r) { r->sendRequestGetVersionStorage(); }, "GET", "/api/storage/version", {}},
        {"version engine", [](Requester* r) { r->sendRequestGetVersionEngine(); }, "GET", "/api/engine/version", {}},
        {"version xml", [](Requester* r) { r->sendRequestGetVersionXML(); }, "GET", "/api/message/xml/version", {}},
        {"version auth", [](Requester* r) { r->sendRequestGetVersionAuth(); }, "GET", "/api/authenticate/version", {}},
        {"version kman", [](Requester* r) { r->sendRequestGetVersionKMan(); }, "GET", "/api/kmanager/version", {}},
        {"version utm", [](Requester* r) { r->sendRequestGetVersionUTM(); }, "GET", "/api/utm/version", {}},
        {"storages", [](Requester* r) { r->sendRequestGetCertsStorageNames(); }, "GET", "/api/storage/", {}},
        {"all certs", [](Requester* r) { r->sendRequestGetAllCertsNames(); }, "GET", "/api/storage/", {}},
        {"usi with keys", [](Requester* r) { r->sendRequestGetUsiWithKeys(); }, "GET", "/api/storage/", {}},
        {"certs", [](Requester* r) { r->sendRequestGetCerts("TrustedCA"); }, "GET", "/api/storage/TrustedCA/certs", {}},
        {"cert by usi", [](Requester* r) { r->sendRequestGetCertByUsi("current", "U1"); }, "GET", "/api/storage/current/certs/U1", {}},
        {"find cert", [](Requester* r) { r->sendRequestGetCertByUsi("", "U1"); }, "GET", "/api/storage/", {}},
        {"export cert", [](Requester* r) { r->sendRequestGetCertByUsi("", "U1", true); }, "GET", "/api/storage//certs/U1", {}},
        {"cert by key", [](Requester* r) { r->sendRequestGetCertByKey("K1"); }, "GET", "/api/storage/", {}},
        {"cert info", [](Requester* r) { r->sendRequestGetCertInfo("current", "U1"); }, "GET", "/api/storage/current/certs/U1/info", {}},
        {"cert info 19", [](Requester* r) { r->sendRequestGetCertInfo("current", "U1", 19); }, "GET", "/api/storage/current/certs/U1/info", {}},
        {"import cert", [](Requester* r) { r->sendRequestImportCert("current", "{\"cert\":\"AA==\"}"); }, "POST", "/api/storage/current/certs", "{\"cert\":\"AA==\"}"},
        {"delete cert", [](Requester* r) { r->sendRequestDeleteCert("current", "U1"); }, "DELETE", "/api/storage/current/certs/U1", {}},
        {"keys", [](Requester* r) { r->sendRequestGetKeys("domestic"); }, "GET", "/api/kmanager/domestic/keys", {}},
        {"key", [](Requester* r) { r->sendRequestGetKeyByUsi("domestic", "K1"); }, "GET", "/api/kmanager/domestic/keys/K1", {}},
        {"key info", [](Requester* r) { r->sendRequestGetKeyInfo("domestic", "K1", true); }, "GET", "/api/kmanager/domestic/keys/K1", {}},
        {"delete key", [](Requester* r) { r->sendRequestDeleteKey("domestic", "K1"); }, "DELETE", "/api/kmanager/domestic/keys/K1", {}},
        {"export key", [](Requester* r) { r->sendRequestExportKey("domestic", "K1"); }, "POST", "/api/kmanager/domestic/keys/K1/export", {}},
        {"import key", [](Requester* r) { r->sendRequestImportKey("domestic", "{\"a\":1}"); }, "POST", "/api/kmanager/domestic/keys/import", "{\"a\":1}"},
        {"set pin", [](Requester* r) { r->sendRequestSetPin("domestic", "K1"); }, "PUT", "/api/kmanager/domestic/keys/K1/pin", "{}"},
        {"post csr", [](Requester* r) { r->sendRequestPostCsrs("{\"x\":\"y\"}"); }, "POST", "/api/storage/current/csrs", "{\"x\":\"y\"}"},
        {"delete csr", [](Requester* r) { r->sendRequestDeleteCsrs("C1"); }, "DELETE", "/api/storage/current/csrs/C1", {}},
        {"csr info", [](Requester* r) { r->sendRequestGetCsrsInfo("C1"); }, "GET", "/api/storage/current/csrs/C1/info", {}},
        {"csrs", [](Requester* r) { r->sendRequestGetCsrs(); }, "GET", "/api/storage/current/csrs", {}},
        {"csr", [](Requester* r) { r->sendRequestGetCsrsByUsi("C1"); }, "GET", "/api/storage/current/csrs/C1", {}},
        {"crls", [](Requester* r) { r->sendRequestGetCrls(); }, "GET", "/api/storage/trustedCA/crls/", {}},
        {"crl", [](Requester* r) { r->sendRequestGetCrlsInfo("L1"); }, "GET", "/api/storage/trustedCA/crls/L1", {}},
        {"crl info", [](Requester* r) { r->sendRequestGetCrlsInfo("L1", true); }, "GET", "/api/storage/trustedCA/crls/L1/info", {}},
        {"export crl", [](Requester* r) { r->sendRequestExportCrls("L1"); }, "GET", "/api/storage/trustedCA/crls/L1", {}},
        {"selftest", [](Requester* r) { r->sendRequestSelftest(); }, "POST", "/api/selftest",
         R"(["gostr34102012-gostr34112012-256", "gost34122015-magma", "core", "rng","keyStorage","certStorage"])"},
        {"integrity", [](Requester* r) { r->sendRequestIntegrity(); }, "POST", "/api/integrity", {}},
        {"rng selftest", [](Requester* r) { r->sendRequestSelftestRNG(); }, "POST", "/api/selftestRngPeriodical", {}},
    };
    for (const CatalogueRow& row : rows) {
        SCOPED_TRACE(row.name);
        service().forget();
        row.call(requester());
        // Only the first recorded request is compared, because some calls go on with further ones
        // that depend on the first answer. The check for emptiness guards the index below.
        const auto seen = service().requests();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen[0].method, row.method);
        EXPECT_EQ(seen[0].path, row.path);
        EXPECT_EQ(seen[0].body, row.body);
        EXPECT_EQ(seen[0].headers.value("authtoken"), token);
        if (QByteArray(row.method) == "POST" || QByteArray(row.method) == "PUT") {
            EXPECT_EQ(seen[0].headers.value("content-type"), "text/json");
        }
        EXPECT_TRUE(requester()->isConnected());
    }
    // Empty usis send nothing.
    service().forget();
    requester()->sendRequestDeleteKey("domestic", "");
    requester()->sendRequestExportKey("domestic", "");
    requester()->sendRequestGetCertByKey("");
    // This call takes no usi; it stands among them because it sends nothing to the service either.
    requester()->sendRequestGetKeysStorageNames();
    EXPECT_TRUE(service().requests().empty());
}

// Shows which signal a reply leads to, by the shape of its body: an object gives one record, an
// array gives a list, an empty success of a password change gives true, and an empty body where a
// record was expected gives no signal.
TEST_F(RequesterTest, ResponseShapes)
{
    Requester* r = requester();
    service().reply("GET", "/api/version", json(R"({"name":"core","version":"1.0"})"));
    // A spy must exist before the call, since the signal is raised while the call is still running
    // and nothing would be recorded afterwards.
    QSignalSpy version(r, &Requester::sendResponseGetVersion);
    r->sendRequestGetVersion();
    ASSERT_EQ(version.count(), 1);
    EXPECT_EQ(version[0][0].value<ReplyRecord>().value("name"), "core");

    // first-if-ok and list shapes stay silent on an empty body.
    service().reply("GET", "/api/storage/trustedCA/crls/L1", json({}));
    QSignalSpy crl(r, &Requester::sendResponseGetCrlsInfo);
    r->sendRequestGetCrlsInfo("L1");
    EXPECT_EQ(crl.count(), 0);
    // The array holds bare strings; each becomes a record with the string under "usi", so callers
    // read key lists and certificate lists in the same way.
    service().reply("GET", "/api/kmanager/domestic/keys", json(R"(["K1","K2"])"));
    QSignalSpy keys(r, &Requester::sendResponseGetKeys);
    r->sendRequestGetKeys("domestic");
    ASSERT_EQ(keys.count(), 1);
    const ReplyList list = keys[0][0].value<ReplyList>();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1].value("usi"), "K2");

    // A 404 without a body: nothing at all.
    QSignalSpy key(r, &Requester::sendResponseGetKeyByUsi);
    r->sendRequestGetKeyByUsi("domestic", "nothing");
    EXPECT_EQ(key.count(), 0);
    EXPECT_TRUE(desktop().boxes.empty());

    service().reply("PUT", "/api/kmanager/domestic/keys/K1/pin", json({}));
    QSignalSpy pin(r, &Requester::sendResponseSetPin);
    r->sendRequestSetPin("domestic", "K1");
    ASSERT_EQ(pin.count(), 1);
    EXPECT_TRUE(pin[0][0].toBool());
}

// One certificate request becomes three: the record, its chain and its verification status, joined
// in one signal with the record as its first argument and the chain as its third.
TEST_F(RequesterTest, CertificateWithChainAndStatus)
{
    service().reply("GET", "/api/storage/current/certs/U3", json(R"({"usi":"U3","subject":"CN=Leaf"})"));
    // The service sends the chain from the root to the leaf and the client turns it round: U1, U2,
    // U3 come out as U3, U2, U1. Of each subject only the common name is kept, wherever it stands,
    // so "O=Org;CN=Root" gives "Root" and "CN=Leaf;O=x" gives "Leaf".
    service().reply("GET", "/api/storage/current/certs/U3/chain",
                    json(R"([{"usi":"U1","subject":"O=Org;CN=Root"},{"usi":"U2","subject":"CN=Mid"},{"usi":"U3","subject":"CN=Leaf;O=x"}])"));
    service().reply("GET", "/api/storage/current/certs/U3/verificationStatus", json("\"valid\""));
    QSignalSpy spy(requester(), &Requester::sendResponseGetCertByUsi);
    requester()->sendRequestGetCertByUsi("current", "U3");
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].value<ReplyRecord>().value("verificationStatus"), "valid");
    auto node = spy[0][2].value<std::shared_ptr<CertsChain>>();
    ASSERT_TRUE(node);
    // The first node is an empty head and carries no certificate. The walk below therefore starts
    // at head->next; starting at the head would add an empty entry to the list.
    EXPECT_TRUE(node->usi.isEmpty());
    QStringList order;
    for (node = node->next; node; node = node->next)
        order << node->usi + "=" + node->subject;
    EXPECT_EQ(order, QStringList({"U3=Leaf", "U2=Mid", "U1=Root"}));

    // Searched in every storage when none is named.
    service().reply("GET", "/api/storage/", json(R"([{"name":"TrustedCA"},{"name":"current"}])"));
    service().reply("GET", "/api/storage/TrustedCA/certs", json(R"([{"usi":"R1"}])"));
    service().reply("GET", "/api/storage/current/certs", json(R"([{"usi":"U3"}])"));
    // With an empty storage name the client lists the storages and looks through the certificates
    // of each. U3 is absent from TrustedCA and present in current, so the search must go on past
    // the first storage. Its signal is the second one on the same spy.
    requester()->sendRequestGetCertByUsi("", "U3");
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[1][0].value<ReplyRecord>().value("usi"), "U3");
}

// A certificate counts as having a key only when its info names one and that key really exists. A
// names KA, which is found; B has an empty key; C names KC, for which the service has no answer.
// Only A is reported.
TEST_F(RequesterTest, UsiWithKeysFollowsInfoAndKey)
{
    service().reply("GET", "/api/storage/", json(R"([{"name":"current"}])"));
    service().reply("GET", "/api/storage/current/certs", json(R"([{"usi":"A"},{"usi":"B"},{"usi":"C"}])"));
    service().reply("GET", "/api/storage/current/certs/A/info", json(R"({"key":"KA"})"));
    service().reply("GET", "/api/storage/current/certs/B/info", json(R"({"key":""})"));
    service().reply("GET", "/api/storage/current/certs/C/info", json(R"({"key":"KC"})"));
    service().reply("GET", "/api/kmanager/domestic/keys/KA", json(R"({"usi":"KA"})"));
    QSignalSpy spy(requester(), &Requester::sendResponseGetUsiWithKeys);
    requester()->sendRequestGetUsiWithKeys();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toStringList(), QStringList{"A"});
}

TEST_F(RequesterTest, NotLoggedInSendsNothing)
{
    // A 401 to an ordinary request ends the session. The caller still gets its signal with an
    // empty record, so a page waiting for it is not left hanging, and the loss is told by the
    // connection signal rather than by a box.
    service().reply("GET", "/api/kmanager/domestic/keys/K1", Canned{401, {}, 0});
    QSignalSpy info(requester(), &Requester::sendResponseGetKeyInfo);
    QSignalSpy rez(requester(), &Requester::sendConnectionRez);
    requester()->sendRequestGetKeyInfo("domestic", "K1");
    EXPECT_FALSE(requester()->isConnected());
    ASSERT_EQ(info.count(), 1);
    EXPECT_TRUE(info[0][0].value<ReplyRecord>().isEmpty());
    ASSERT_EQ(rez.count(), 1);
    EXPECT_TRUE(desktop().boxes.empty());
    service().forget();
    // Once the session is lost the same call neither reaches the service nor raises the signal
    // again, so the count stays at one.
    requester()->sendRequestGetKeyInfo("domestic", "K1");
    EXPECT_TRUE(service().requests().empty());
    EXPECT_EQ(info.count(), 1);
}

TEST_F(RequesterTest, NoServiceLosesTheLogin)
{
    // A service is started just to learn a port number and is then destroyed, which leaves a port
    // where nothing listens. SetUp points the client back at the living service before the next
    // test.
    FakeService* gone = new FakeService;
    const QString port = QString::number(gone->port());
    delete gone;
    const QString old = requester()->url();
    QSignalSpy rez(requester(), &Requester::sendConnectionRez);
    requester()->testConnection(port);
    EXPECT_FALSE(requester()->isConnected());
    ASSERT_GE(rez.count(), 1);
    EXPECT_FALSE(rez.last()[0].toBool());
    EXPECT_TRUE(desktop().boxes.empty());
}

// One service error and how the client must take it: the text of the box, whether the log-in is
// lost, and whether the waiting page gets its signal. The three are independent, so all are
// spelled out for each code.
struct ErrorRow {
    QString code;
    QString box;  // empty: no box
    bool lost;
    bool signal;  // the first-or-empty signal fires (with an empty record)
};

// Walks through the error codes that have a treatment of their own, with 26, 2048 and "abc" for
// the general one. Code 1124 ends the session without a box, 1033 passes in silence because it
// belongs to the password exchange, and 1135 both tells the user and ends the session. A code that
// is no number is shown as 0.
TEST_F(RequesterTest, ServiceErrorCodes)
{
    const QString general = QString::fromUtf8("Ошибка в выполнении запроса!\r\nКод ошибки: ");
    const std::vector<ErrorRow> rows = {
        {"17", QString::fromUtf8("Ошибка в выполнении запроса!\nКод ошибки: 17\nboom"), true, true},
        {"26", general + "26\r\nboom", false, true},
        {"409", QString::fromUtf8("Данный сертификат уже присутствует в хранилище"), false, true},
        {"531", QString::fromUtf8("Новый пароль не должен совпадать со старым!"), false, true},
        {"1024", QString::fromUtf8("Лимит попыток ввода пароля был превышен!"), false, true},
        {"1033", "", false, false},
        {"1124", "", true, false},
        {"1135", QString::fromUtf8("Обнаружена ошибка самотестирования. Процесс СКЗИ остановлен. См. детали в лог-файле"), true, true},
        {"1154", "", true, false},
        {"1174", "", false, false},
        {"1224", "", false, false},
        {"2048", general + "2048\r\nboom", false, true},
        {"abc", general + "0\r\nboom", false, true},
    };
    for (const ErrorRow& row : rows) {
        SCOPED_TRACE(row.code.toStdString());
        // Several rows lose the session, so each one starts with a new log-in. The spies are made
        // after it and count only what the failing request raises.
        login();
        ASSERT_TRUE(requester()->isConnected());
        desktop().reset();
        service().reply("GET", "/api/kmanager/domestic/keys/K1", json(errorBody(row.code, "boom"), 500));
        QSignalSpy info(requester(), &Requester::sendResponseGetKeyInfo);
        QSignalSpy rez(requester(), &Requester::sendConnectionRez);
        const ReplyList result =
            requester()->sendRequest("api/kmanager/domestic/keys/K1", RequestCode::GetKeyInfo, {},
                                     HttpMethod::GET, {});
        if (row.box.isEmpty()) {
            EXPECT_TRUE(desktop().boxes.empty());
        } else {
            ASSERT_EQ(desktop().boxes.size(), 1u);
            EXPECT_EQ(desktop().boxes[0].kind, Interaction::Box::Warning);
            EXPECT_EQ(desktop().boxes[0].title, QString::fromUtf8("Ошибка"));
            EXPECT_EQ(desktop().boxes[0].text, row.box);
        }
        EXPECT_EQ(requester()->isConnected(), !row.lost);
        EXPECT_EQ(rez.count(), row.lost ? 1 : 0);
        ASSERT_EQ(info.count(), row.signal ? 1 : 0);
        if (row.signal) {
            EXPECT_TRUE(info[0][0].value<ReplyRecord>().isEmpty());
        }
        // The sender always has the error record.
        ASSERT_EQ(result.size(), 1);
        // Even when no box and no signal follow, the error record is returned, so a direct caller
        // can still tell a failure from an empty answer.
        EXPECT_EQ(result[0].value("message"), "boom");
    }
}

// A window of the service that failed (1174) or that the user closed
// (1224) shows no box; the status line says so instead of what was under
// way ("Идёт вход в СКЗИ..." of a log-in waiting on that window).
TEST_F(RequesterTest, ClosedOrFailedWindowIsToldOnTheStatusLine)
{
    // Code 1174 alone does not decide the text: with "was cancelled by user" in the message the
    // window counts as closed by the user, and with any other message here as not opened. Code
    // 1224 means closed.
    const struct {
        const char* code;
        const char* message;
        const char* status;
    } rows[] = {
        {"1224", "getting password from user : canceled", "Окно СКЗИ закрыто без ввода: запрос не выполнен."},
        {"1174", "Error dealing with window : returned FALSE", "Окно СКЗИ не открылось: запрос не выполнен."},
        {"1174",
         "Error dealing with window : generating random sequence (no display: the seed window needs a desktop "
         "session)",
         "Окно СКЗИ не открылось: запрос не выполнен."},
        // The seed window opened and the user closed it.
        {"1174", "Error dealing with window : generating random sequence (was cancelled by user or got error)",
         "Окно СКЗИ закрыто без ввода: запрос не выполнен."},
    };
    QStatusBar bar;
    // The client reaches the status bar through this global registration, and `bar` is local to
    // the test. It has to be unregistered before the test returns, or later messages would go to a
    // destroyed widget.
    setMainStatusBar(&bar);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        login();
        desktop().reset();
        showStatusMessage(QString::fromUtf8("Идёт вход в СКЗИ: если открыто окно ввода пароля, введите пароль."));
        service().reply("GET", "/api/kmanager/domestic/keys/K1", json(errorBody(row.code, row.message), 500));
        requester()->sendRequest("api/kmanager/domestic/keys/K1", RequestCode::GetKeyInfo, {}, HttpMethod::GET, {});
        EXPECT_TRUE(desktop().boxes.empty());
        EXPECT_EQ(bar.currentMessage(), QString::fromUtf8(row.status));
    }
    setMainStatusBar(nullptr);
}

// Failures the user caused with a file are told in a sentence; the
// service's own words are under the details.
TEST_F(RequesterTest, UserCausedServiceErrorsAreSentences)
{
    // Each row pairs a code and the service's own words with the sentence the user reads. The
    // second argument is shown under the details only, after a line with the code, as in "Код
    // ошибки: 1136" followed by the message.
    const struct {
        const char* code;
        const char* message;
        const char* told;
    } rows[] = {
        {"1136", "Self-signed certificates can only be added into `TrustedCA` storage",
         "Самоподписанный сертификат можно добавить только в хранилище доверенных корневых сертификатов "
         "(TrustedCA), а не в хранилище личных сертификатов."},
        {"1148", "Application error occurred: BER: Tag mismatch when decoding object got INTEGER/UNIVERSAL",
         "Файл не того типа: его не удалось прочитать как сертификат или список отзыва сертификатов в формате DER или PEM."},
        {"1140", "FBMZD34NQQRLMP5Q", "Данный сертификат уже присутствует в хранилище."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        desktop().reset();
        service().reply("POST", "/api/storage/current/certs", json(errorBody(row.code, row.message), 500));
        QSignalSpy imported(requester(), &Requester::sendResponseImportCert);
        requester()->sendRequestImportCert("current", "{}");
        ASSERT_EQ(desktop().boxes.size(), 1u);
        EXPECT_EQ(desktop().boxes[0].title, QString::fromUtf8("Ошибка"));
        EXPECT_EQ(desktop().boxes[0].text, QString::fromUtf8(row.told));
        EXPECT_EQ(desktop().boxes[0].details, QString::fromUtf8("Код ошибки: ") + row.code + "\n" + row.message);
        EXPECT_TRUE(requester()->isConnected());
    }

    // A refused request form is no file of the wrong type: the service's text is shown.
    desktop().reset();
    // The code is 1148, as in the unreadable-file row above, yet the outcome differs: the sentence
    // is chosen by the message too. Matching on the code alone would tell a user who filled in a
    // form wrongly that a file was of the wrong type.
    const char* refused = "Application error occurred: Invalid certificate request: subject part \"O\" is not name=value";
    service().reply("POST", "/api/storage/current/certs", json(errorBody("1148", refused), 500));
    requester()->sendRequestImportCert("current", "{}");
    ASSERT_EQ(desktop().boxes.size(), 1u);
    EXPECT_NE(desktop().boxes[0].text.indexOf(QString::fromUtf8(refused)), -1) << desktop().boxes[0].text.toStdString();
}

TEST_F(RequesterTest, BodyThatIsNoJson)
{
    service().reply("GET", "/api/version", json("not json"));
    QSignalSpy version(requester(), &Requester::sendResponseGetVersion);
    requester()->sendRequestGetVersion();
    ASSERT_EQ(desktop().boxes.size(), 1u);
    // The box shows the text the parser was finally given. A body that does not parse as it stands
    // is wrapped as the "value" of an object, which is how a bare string or number becomes a
    // record; here the wrapped text is no JSON either. The signal still fires, with an empty
    // record.
    EXPECT_EQ(desktop().boxes[0].text,
              QString::fromUtf8("Ошибка в выполнении запроса!\n{ \"value\":not json}"));
    ASSERT_EQ(version.count(), 1);
    EXPECT_TRUE(version[0][0].value<ReplyRecord>().isEmpty());
}

// Runs without the fixture, since parsing needs neither a session nor a service. The values in a
// record are strings whatever their JSON type was, and these lines fix how each type is written.
TEST(RequesterParse, RepliesBecomeRecords)
{
    Requester* r = requester();
    QString error;
    ReplyList list = r->parseJson("\"abc\"", error);
    EXPECT_TRUE(error.isEmpty());
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].value("value"), "abc");
    list = r->parseJson("1167", error);
    EXPECT_EQ(list.value(0).value("value"), "1167");
    // In an array, a string becomes a record with that text as its usi. Entries without one, here
    // an empty object and a number, still give a record, so the list keeps the length and the
    // order of the array.
    list = r->parseJson(R"(["a","b",{},5])", error);
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list[1].value("usi"), "b");
    EXPECT_EQ(list[2].value("usi"), "");
    EXPECT_EQ(list[3].value("usi"), "");
    // Arrays of strings are joined with a semicolon; null and nested objects become empty text.
    // Numbers are written with six significant digits, so 1234567 turns into "1.23457e+06": a
    // large whole number does not survive this path exactly.
    list = r->parseJson(R"({"a":["x","y"],"b":true,"c":2.5,"d":1234567,"e":-1,"f":null,"g":{"h":1}})", error);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].value("a"), "x;y");
    EXPECT_EQ(list[0].value("b"), "true");
    EXPECT_EQ(list[0].value("c"), "2.5");
    EXPECT_EQ(list[0].value("d"), "1.23457e+06");
    EXPECT_EQ(list[0].value("e"), "-1");
    EXPECT_EQ(list[0].value("f"), "");
    EXPECT_EQ(list[0].value("g"), "");
    // Dates are rewritten as day.month.year with the time as sent, without a shift to the local
    // zone. The shape of the reply matters for nextUpdate: in a single object it is rewritten,
    // while in an array it stays in the service's form although notAfter beside it is rewritten.
    list = r->parseJson(R"({"nextUpdate":"2024-03-01T10:20:30Z","notAfter":"2024-03-01T10:20:30Z"})", error);
    EXPECT_EQ(list[0].value("nextUpdate"), "01.03.2024 10:20:30");
    list = r->parseJson(R"([{"nextUpdate":"2024-03-01T10:20:30Z","notAfter":"2024-03-01T10:20:30Z"}])", error);
    EXPECT_EQ(list[0].value("nextUpdate"), "2024-03-01T10:20:30Z");
    EXPECT_EQ(list[0].value("notAfter"), "01.03.2024 10:20:30");
    list = r->parseJson("{", error);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(error, "{ \"value\":{}");
    EXPECT_TRUE(r->parseJson("", error).isEmpty());
}

// Callers may follow head->next without checking the head itself, for buildChain returns one even
// for an empty list. A record with a usi but no subject still makes a node, whose usi is left
// empty.
TEST(RequesterParse, ChainOfNothingIsAHead)
{
    const auto head = Requester::buildChain({});
    ASSERT_TRUE(head);
    EXPECT_FALSE(head->next);
    const auto gap = Requester::buildChain({ReplyRecord{{"usi", "only"}}});
    ASSERT_TRUE(gap->next);
    EXPECT_TRUE(gap->next->usi.isEmpty());
}

// --- the password exchange -------------------------------------------------

TEST_F(RequesterTest, KeyDeletionResendsThePinAsAJsonString)
{
    // The quote, the backslash and the blank are there to show that the password is escaped as
    // JSON and not pasted between quotes, which would break the body or change the password.
    const QByteArray pin = "p\"a\\s s";
    service().replies("DELETE", "/api/kmanager/domestic/keys/K1",
                      {json(windowMessage("existent password", windowArgs, 3), 500), json({})});
    // A scripted password answer holds the window's return value, its state and the typed text: 1
    // and 0 mean that the window was shown and confirmed. The deletion had no body at first, so
    // the password becomes the whole body when the request is repeated.
    desktop().passwords = {{1, 0, pin}};
    QSignalSpy deleted(requester(), &Requester::sendResponseDeleteKey);
    requester()->sendRequestDeleteKey("domestic", "K1");
    const auto seen = service().work();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].body.isEmpty());
    EXPECT_EQ(seen[1].method, "DELETE");
    EXPECT_EQ(seen[1].body, "\"p\\\"a\\\\s s\"");
    // Wrapped in brackets because QJsonDocument is made for an array or an object at the top
    // level, and the body is a bare string. Decoding it must give back the very bytes that were
    // typed.
    const QJsonDocument decoded = QJsonDocument::fromJson("[" + seen[1].body + "]");
    EXPECT_EQ(decoded.array().first().toString().toUtf8(), pin);
    EXPECT_EQ(deleted.count(), 1);
    ASSERT_EQ(desktop().shownPasswords.size(), 1u);
    const ShownPassword& shown = desktop().shownPasswords[0];
    EXPECT_FALSE(shown.newPassword);
    EXPECT_EQ(shown.texts.title, "Title");
    EXPECT_EQ(shown.texts.registry, "reg");
    EXPECT_TRUE(shown.texts.noContainerText);
    EXPECT_TRUE(shown.texts.noContainer);
    // The window's own error text was "null", so the client writes one from the count: 3 attempts
    // left gives this warning. With a count of 10, as in the password change below, the error text
    // stays empty.
    EXPECT_EQ(QString::fromUtf8(shown.texts.errorText),
              QString::fromUtf8("Был введён неверный пароль. Осталось попыток:3"));
}

// A password change takes three rounds on one request. The body grows from {} by the old password
// and then by the new one, and the old one must be sent again in the last round, since the service
// gets the whole body each time. "new" stands before "old" because the keys are sorted.
TEST_F(RequesterTest, PinChangeAsksOldThenNew)
{
    QStringList fresh = windowArgs;
    fresh.removeLast();
    service().replies("PUT", "/api/kmanager/domestic/keys/K1/pin",
                      {json(windowMessage("existent password", windowArgs, 10), 500),
                       json(windowMessage("new password", fresh, -1), 500), json({})});
    desktop().passwords = {{1, 0, "old-one"}, {1, 0, "new-password"}};
    QSignalSpy done(requester(), &Requester::sendResponseSetPin);
    requester()->sendRequestSetPin("domestic", "K1");
    const auto seen = service().work();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].body, "{}");
    EXPECT_EQ(seen[1].body, "{\"old\":\"old-one\"}");
    EXPECT_EQ(seen[2].body, "{\"new\":\"new-password\",\"old\":\"old-one\"}");
    ASSERT_EQ(done.count(), 1);
    EXPECT_TRUE(done[0][0].toBool());
    ASSERT_EQ(desktop().shownPasswords.size(), 2u);
    EXPECT_TRUE(desktop().shownPasswords[0].texts.errorText.isEmpty());
    EXPECT_TRUE(desktop().shownPasswords[1].newPassword);
}

TEST_F(RequesterTest, WrongPasswordAsksAgainWithTheAttemptsLeft)
{
    // The request already has a password field with an old value. The typed password must replace
    // "stale" and leave the empty newPin alone; the body comes back with sorted keys, hence the
    // different order in the expected texts.
    const QByteArray body = R"({"subject":"CN=x","newPin":"","currentCertKeyPin":"stale"})";
    // The second refusal is a plain error 1033 and not a window request. In the middle of an
    // exchange it means a wrong password: the client reads the number after "left:" and opens the
    // window again with 2 attempts. The seventh part of the first window, "wrong!", is shown as it
    // is.
    service().replies("POST", "/api/storage/current/csrs",
                      {json(windowMessage("existent password", {"T", "W", "R", "r", "c", "k", "wrong!"}, 10), 500),
                       json(errorBody("1033", "Pin incorrect: left: 2"), 500), json(R"({"usi":"C9"})")});
    desktop().passwords = {{1, 0, "bad"}, {1, 0, "good"}};
    QSignalSpy posted(requester(), &Requester::sendResponsePostCsrs);
    requester()->sendRequestPostCsrs(body);
    const auto seen = service().work();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].body, R"({"currentCertKeyPin":"bad","newPin":"","subject":"CN=x"})");
    EXPECT_EQ(seen[2].body, R"({"currentCertKeyPin":"good","newPin":"","subject":"CN=x"})");
    ASSERT_EQ(desktop().shownPasswords.size(), 2u);
    EXPECT_EQ(QString::fromUtf8(desktop().shownPasswords[0].texts.errorText), "wrong!");
    EXPECT_EQ(desktop().shownPasswords[0].texts.container, "k");
    EXPECT_EQ(QString::fromUtf8(desktop().shownPasswords[1].texts.errorText),
              QString::fromUtf8("Был введён неверный пароль. Осталось попыток:2"));
    ASSERT_EQ(posted.count(), 1);
    EXPECT_EQ(posted[0][0].value<ReplyRecord>().value("usi"), "C9");
}

// However the exchange ends without a password, the request is not repeated, no box appears, no
// signal is raised and the session stays. The caller learns of it from the returned record.
TEST_F(RequesterTest, CancelledOrMalformedPasswordWindowEndsSilently)
{
    struct Row {
        const char* name;
        QStringList args;
        int left;
        std::vector<PasswordAnswer> answers;
        QString code;
        QString message;
        size_t shown;
    };
    // The first two rows open a window: state 499 means that the user closed it, and a return
    // value of 0 that it could not be shown. The last two open none, because an "existent
    // password" window needs seven parts; six are treated as cancelled, and an empty list has a
    // code and message of its own.
    const std::vector<Row> rows = {
        {"closed", windowArgs, 10, {{1, 499, {}}}, "1224", "Password canceled by user or got error!", 1},
        {"not shown", windowArgs, 10, {{0, 0, {}}}, "1224", "Password canceled by user or got error!", 1},
        {"six parts", QStringList{"T", "W", "R", "r", "c", "k"}, 3, {}, "1224", "Password canceled by user or got error!", 0},
        {"no parameters", QStringList{}, 3, {}, "0", "Password window parameters are empty", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        desktop().reset();
        service().forget();
        service().reply("POST", "/api/kmanager/domestic/keys/K1/export",
                        json(windowMessage("existent password", row.args, row.left), 500));
        desktop().passwords = row.answers;
        QSignalSpy exported(requester(), &Requester::sendResponseExportKey);
        const ReplyList result = requester()->sendRequest(
            "api/kmanager/domestic/keys/K1/export", RequestCode::ExportKey, {}, HttpMethod::POST, {});
        EXPECT_EQ(service().work().size(), 1u);
        EXPECT_EQ(desktop().shownPasswords.size(), row.shown);
        ASSERT_EQ(result.size(), 1);
        EXPECT_EQ(result[0].value("code"), row.code);
        EXPECT_EQ(result[0].value("message"), row.message);
        EXPECT_EQ(exported.count(), 0);
        EXPECT_TRUE(desktop().boxes.empty());
        EXPECT_TRUE(requester()->isConnected());
    }
}

TEST_F(RequesterTest, PinIsNeverSplicedIntoABodyThatIsNoObject)
{
    // The body is a JSON array, so there is no object to put the password into. The request is
    // given up as cancelled after one sending, instead of going out with a damaged body or with
    // the password in the wrong place.
    const QByteArray body = R"(["core","rng"])";
    service().reply("POST", "/api/selftest", json(windowMessage("existent password", windowArgs, 10), 500));
    desktop().passwords = {{1, 0, "pin"}};
    const ReplyList result =
        requester()->sendRequest("api/selftest", RequestCode::Direct, {}, HttpMethod::POST, body);
    EXPECT_EQ(service().work().size(), 1u);
    ASSERT_EQ(result.size(), 1);
    EXPECT_EQ(result[0].value("code"), "1224");
}

TEST_F(RequesterTest, FullLengthPinAndLoginPin)
{
    // Sixty-four bytes must arrive whole, without being cut by the buffer the window fills. A
    // password asked for at log-in is added as the field "pin" beside the four identity fields,
    // which makes five.
    const QByteArray pin(64, 'z');
    service().replies("POST", "/api/authenticate/user",
                      {json(windowMessage("existent password", windowArgs, 10), 500), json('"' + token + '"')});
    desktop().passwords = {{1, 0, pin}};
    requester()->testConnection();
    EXPECT_TRUE(requester()->isConnected());
    const auto seen = service().requests();
    ASSERT_EQ(seen.size(), 2u);
    const QJsonObject resent = QJsonDocument::fromJson(seen[1].body).object();
    EXPECT_EQ(resent.value("pin").toString().toUtf8(), pin);
    EXPECT_EQ(resent.size(), 5);
}

TEST_F(RequesterTest, RngSelftestPassesThePinOnStandardInput)
{
    const QByteArray pin = "rng\"pass\\word";
    // The service first asks for the password and then, with "biorng", for a run of its program on
    // the desktop. The password typed for the first question has to be kept and handed to that
    // run.
    service().replies("POST", "/api/selftestRngPeriodical",
                      {json(windowMessage("existent password", windowArgs, 10), 500),
                       json(windowMessage("biorng", {}, 10), 500)});
    desktop().passwords = {{1, 0, pin}};
    QSignalSpy rng(requester(), &Requester::sendResponseSelftestRNG);
    requester()->sendRequestSelftestRNG();
    ASSERT_EQ(desktop().programs.size(), 1u);
    const ProgramCall& call = desktop().programs[0];
    EXPECT_EQ(call.program, QCoreApplication::applicationDirPath() + "/Talvex");
    // The argument --pin=- tells the program to read the password from its standard input, where
    // it ends with a newline. Arguments can be read in the process list, so the loop below checks
    // that no part of the password is among them. The wait of -1 sets no limit, as the run depends
    // on the user.
    EXPECT_EQ(call.arguments, QStringList({"selftest-rng", "--pin=-",
                                           "--errorfile=" + testHome() + "/.Talvex/errors.txt"}));
    EXPECT_EQ(call.input, pin + "\n");
    EXPECT_EQ(call.msecs, -1);
    for (const QString& a : call.arguments)
        EXPECT_FALSE(a.contains("rng\"pass"));
    ASSERT_EQ(rng.count(), 1);
    EXPECT_TRUE(rng[0][0].toBool());
}

// An RNG self-test that ends in an error (no attempts left) is told once and
// reported failed; the GUI's log has no line of an unknown reply kind.
TEST_F(RequesterTest, RngSelftestEndingInAnErrorIsNoUnknownSignal)
{
    service().reply("POST", "/api/selftestRngPeriodical",
                    json(R"({"code":1024,"message":"getting password from user : ran out of password attempts"})",
                         500));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(logPath()).path()));
    // The old log is removed so that only lines of this run are searched. If no log is written at
    // all, the text read below is empty and the check holds as well. The folder is made first so
    // that a missing one does not hide a line the client tried to write.
    QFile::remove(logPath());
    QSignalSpy rng(requester(), &Requester::sendResponseSelftestRNG);
    requester()->sendRequestSelftestRNG();
    ASSERT_EQ(rng.count(), 1);
    EXPECT_FALSE(rng[0][0].toBool());
    ASSERT_EQ(desktop().boxes.size(), 1u);
    EXPECT_EQ(desktop().boxes[0].text, QString::fromUtf8("Лимит попыток ввода пароля был превышен!"));
    QFile log(logPath());
    const QString lines = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    EXPECT_FALSE(lines.contains("Undefined SIGNAL")) << lines.toStdString();
}

TEST_F(RequesterTest, EntropyCollectionDuringRequestLogsInAgain)
{
    // For an ordinary request "biorng" means that the service lacks random data. The client runs
    // init-rng, logs in again and repeats the request, so three requests are recorded: the first
    // attempt, the log-in and the repetition. Nothing is written to the program's input, as no
    // password is involved.
    service().replies("GET", "/api/kmanager/domestic/keys",
                      {json(windowMessage("biorng", {}, 10), 500), json(R"(["K1"])")});
    desktop().onProgram = [](const ProgramCall&) { return ProgramRun{true, true, 0}; };
    QSignalSpy keys(requester(), &Requester::sendResponseGetKeys);
    requester()->sendRequestGetKeys("domestic");
    ASSERT_EQ(desktop().programs.size(), 1u);
    EXPECT_EQ(desktop().programs[0].arguments.value(0), "init-rng");
    EXPECT_TRUE(desktop().programs[0].input.isEmpty());
    const auto seen = service().requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].path, "/api/authenticate/user");
    ASSERT_EQ(keys.count(), 1);

    // A failed collection ends with the error record.
    service().replies("GET", "/api/kmanager/domestic/keys", {json(windowMessage("biorng", {}, 10), 500)});
    // A ProgramRun says whether the program started, whether it ended in time, and its exit code.
    // Here it never started, so the request is not repeated and the caller gets a record with the
    // reason.
    desktop().onProgram = [](const ProgramCall&) { return ProgramRun{false, false, -1}; };
    const ReplyList result = requester()->sendRequest("api/kmanager/domestic/keys", RequestCode::GetKeys,
                                                      {}, HttpMethod::GET, {});
    ASSERT_EQ(result.size(), 1);
    EXPECT_EQ(result[0].value("message"), "biorng test canceled or got error");
}

// --- runs of the service program -------------------------------------------

void writeErrorFile(const QByteArray& text)
{
    QFile file(testHome() + "/.Talvex/errors.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Covers how the result of a program run is judged: by the error file as well as by the exit code,
// with a different launch and different advice when the run needs administrator rights.
TEST_F(RequesterTest, ServiceProgramRuns)
{
    struct Row {
        const char* name;
        QString program;
        QByteArray errorFile;  // written by the run; empty: none
        ProgramRun run;
        bool result;
        QString box;
        QString details;  // of a detailed box
    };
    const QString wrongType = QString::fromUtf8(
        "Файл не того типа: его не удалось прочитать как сертификат или список отзыва сертификатов в формате DER или PEM.");
    // The blank in the path tests two things: the program must get the path as one argument, and
    // the command offered for typing by hand must have it in quotes. That command leaves out
    // --errorfile, which serves only the GUI.
    const QString certificate = testHome() + "/with blank/cert.cer";
    const QString byHand = QString::fromUtf8(
        "Для этого действия нужны права администратора, но получить их не удалось: программа повышения прав не "
        "запустилась или в правах отказано. Выполните эту команду в оболочке администратора (root), например после "
        "«su -» или «sudo -i»:\n\n") +
        QCoreApplication::applicationDirPath() + "/Talvex --user=" + currentIdentity().userName + " add-crl '" +
        certificate + "'";
    // The error file's first line has the form "[code] text"; when it is empty the run counts as
    // clean, even if more lines follow. Unknown codes show the text without the code. Exit codes
    // 126 and 127 are those of pkexec when the authorisation is dismissed or cannot be had, and
    // lead to the command for typing by hand. A program still running after the wait counts as
    // success.
    const std::vector<Row> rows = {
        {"clean", "Talvex", {}, {true, true, 0}, true, {}, {}},
        {"empty first line", "Talvex", "\nmore", {true, true, 0}, true, {}, {}},
        {"duplicate", "Talvex", "[1140] FBMZD34NQQRLMP5Q\n", {true, true, 255}, false,
         QString::fromUtf8("Данный сертификат уже присутствует в хранилище."), "[1140] FBMZD34NQQRLMP5Q"},
        {"self-signed into personal", "Talvex",
         "[1136] Self-signed certificates can only be added into `TrustedCA` storage\n", {true, true, 255}, false,
         QString::fromUtf8("Самоподписанный сертификат можно добавить только в хранилище доверенных корневых "
                           "сертификатов (TrustedCA), а не в хранилище личных сертификатов."),
         "[1136] Self-signed certificates can only be added into `TrustedCA` storage"},
        {"not a certificate", "Talvex",
         "[0] BER: Tag mismatch when decoding object got INTEGER/UNIVERSAL expected SEQUENCE/CONSTRUCTED\n",
         {true, true, 255}, false, wrongType,
         "[0] BER: Tag mismatch when decoding object got INTEGER/UNIVERSAL expected SEQUENCE/CONSTRUCTED"},
        {"text file", "runas", "[0] Decoding failed with PEM: No PEM header found\n", {true, true, 255}, false,
         wrongType, "[0] Decoding failed with PEM: No PEM header found"},
        {"expired", "Talvex", "[1148] Certificate has expired\n", {true, true, 255}, false,
         QString::fromUtf8("Срок действия сертификата истёк."), "[1148] Certificate has expired"},
        {"file error", "runas", "[1133] bad\n", {true, true, 255}, false,
         QString::fromUtf8("Ошибка обработки файла!"), {}},
        {"quiet", "runas", "[1174] quiet\n", {true, true, 255}, false, {}, {}},
        {"other", "Talvex", "[7] what happened\n", {true, true, 255}, false, "what happened", {}},
        {"not started", "Talvex", {}, {false, false, -1}, false, {}, {}},
        {"elevation dismissed", "runas", {}, {true, true, 126}, false, byHand, {}},
        {"no authentication agent", "runas", {}, {true, true, 127}, false, byHand, {}},
        {"no elevation program", "runas", {}, {false, false, -1}, false, byHand, {}},
        {"still running", "Talvex", {}, {true, false, -1}, true, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        desktop().reset();
        writeErrorFile("[1] stale\n");  // a previous run's file is removed first
        desktop().onProgram = [&row](const ProgramCall&) {
            if (!row.errorFile.isEmpty())
                writeErrorFile(row.errorFile);
            return row.run;
        };
        const bool result = requester()->runProcess(row.program, {"add-crl", certificate}, 30000);
        EXPECT_EQ(result, row.result);
        ASSERT_EQ(desktop().programs.size(), 1u);
        const ProgramCall& call = desktop().programs[0];
        const QString errorArg = "--errorfile=" + testHome() + "/.Talvex/errors.txt";
        // "runas" is no program but the sign for an elevated run. pkexec takes the full path of
        // the program and starts it as root, so --user has to say whose certificates are meant. In
        // both forms --errorfile comes last.
        if (row.program == "runas") {
            EXPECT_EQ(call.program, "/usr/bin/pkexec");
            EXPECT_EQ(call.arguments,
                      QStringList({QCoreApplication::applicationDirPath() + "/Talvex",
                                   "--user=" + currentIdentity().userName, "add-crl", certificate,
                                   errorArg}));
        } else {
            EXPECT_EQ(call.program, QCoreApplication::applicationDirPath() + "/Talvex");
            EXPECT_EQ(call.arguments, QStringList({"add-crl", certificate, errorArg}));
        }
        EXPECT_EQ(call.msecs, 30000);
        if (row.box.isEmpty()) {
            EXPECT_TRUE(desktop().boxes.empty());
        } else {
            ASSERT_EQ(desktop().boxes.size(), 1u);
            EXPECT_EQ(desktop().boxes[0].text, row.box);
            EXPECT_EQ(desktop().boxes[0].details, row.details);
        }
    }
}

// The lines the service program writes of a failed import: the user reads a
// sentence chosen by the innermost code, the line itself only under the
// details.
TEST_F(RequesterTest, ServiceErrorLinesBecomeSentences)
{
    const QString selfSigned = QString::fromUtf8(
        "Самоподписанный сертификат можно добавить только в хранилище доверенных корневых сертификатов "
        "(TrustedCA), а не в хранилище личных сертификатов.");
    const QString present = QString::fromUtf8("Данный сертификат уже присутствует в хранилище.");
    const QString wrongType = QString::fromUtf8(
        "Файл не того типа: его не удалось прочитать как сертификат или список отзыва сертификатов в формате DER или PEM.");
    const QString badPem = QString::fromUtf8(
        "Не удалось прочитать файл PEM: его содержимое повреждено или не поддерживается.");
    // Codes in brackets can be nested, and the innermost one picks the sentence: 1138 around 1136
    // is told as 1136. An innermost code without a sentence, such as 7, falls back to that of the
    // damaged PEM file. Text between the backquotes is a file name, so neither "[1140] x.pem" nor
    // the word "expired" in it may decide anything.
    const struct {
        const char* line;
        QString told;
    } rows[] = {
        {"[1138] Error parsing PEM file at path `/home/u/Документы/chain.pem`: block 2 of 2: [1136] Self-signed "
         "certificates can only be added into `TrustedCA` storage",
         selfSigned},
        {"[1138] Error parsing PEM file at path `/home/u/chain.pem`: block 1 of 3: [1140] FBMZD34NQQRLMP5Q", present},
        {"[1138] Error parsing PEM file at path `/home/u/a.pem`: block 1 of 2: [0] BER: Tag mismatch when decoding "
         "object got INTEGER/UNIVERSAL expected SEQUENCE/CONSTRUCTED",
         wrongType},
        {"[1138] Error parsing PEM file at path `/home/u/a.pem`: block 2 of 2: [1148] Certificate has expired",
         QString::fromUtf8("Срок действия сертификата истёк.")},
        {"[1148] Application error occurred: [1136] Self-signed certificates can only be added into `TrustedCA` "
         "storage",
         selfSigned},
        // A path that looks like a code is no code of the service's.
        {"[1138] Error parsing PEM file at path `/home/u/[7] x.pem`: can not open the file", badPem},
        {"[1138] Error parsing PEM file at path `/home/u/[1140] x.pem`: can not open the file", badPem},
        {"[1138] Error parsing PEM file at path `/home/u/expired Invalid CRL.pem`: can not open the file", badPem},
        {"[1138] Error parsing PEM file at path `/home/u/a.pem`: block 1 of 2: [7] what happened", badPem},
        {"[1140] FBMZD34NQQRLMP5Q", present},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        desktop().reset();
        const QByteArray line = QByteArray(row.line);
        desktop().onProgram = [&line](const ProgramCall&) {
            writeErrorFile(line + "\n");
            return ProgramRun{true, true, 255};
        };
        EXPECT_FALSE(requester()->runProcess("Talvex", {"add-certificate", "/home/u/a.pem"}, 30000));
        ASSERT_EQ(desktop().boxes.size(), 1u);
        EXPECT_EQ(desktop().boxes[0].text, row.told);
        EXPECT_EQ(desktop().boxes[0].details, QString::fromUtf8(row.line));
    }

    // The same words from the service's REST answer.
    desktop().reset();
    // In a REST answer the outer code has its own field, so the first seven characters, "[1138] ",
    // are cut from the line. The details then start with the code, which is why only their end is
    // compared.
    service().reply("POST", "/api/storage/current/certs",
                    json(errorBody("1138", QString::fromUtf8(rows[0].line).mid(7)), 500));
    requester()->sendRequestImportCert("current", "{}");
    ASSERT_EQ(desktop().boxes.size(), 1u);
    EXPECT_EQ(desktop().boxes[0].text, selfSigned);
    EXPECT_TRUE(desktop().boxes[0].details.endsWith(QString::fromUtf8(rows[0].line).mid(7)));
}

TEST_F(RequesterTest, DesktopRunOfTheServiceProgram)
{
    // The real run: QProcess on the stand-in script beside this program.
    Interaction::install(desktopInteraction());
    const QByteArray pin = "pa\"ss\\wo rd";
    qunsetenv("FAKE_TALVEX_ERROR");
    qputenv("FAKE_TALVEX_EXIT", "0");
    // The script writes what it got into two files in the home folder, its input in one and its
    // arguments, one to a line, in the other. The password with its quote, backslash and blank
    // must arrive unchanged.
    EXPECT_TRUE(requester()->runProcess("Talvex", {"selftest-rng", "--pin=-"}, 10000, pin + "\n"));
    EXPECT_EQ(fileBytes(testHome() + "/talvex-stdin.txt"), pin + "\n");
    EXPECT_EQ(fileBytes(testHome() + "/talvex-args.txt"),
              "selftest-rng\n--pin=-\n--errorfile=" + testHome().toUtf8() + "/.Talvex/errors.txt\n");

    // Code 1174 is one that shows no box. With the real desktop in place, an error that opened one
    // would leave the test waiting for somebody to close it.
    qputenv("FAKE_TALVEX_ERROR", "[1174] quiet failure");
    qputenv("FAKE_TALVEX_EXIT", "255");
    EXPECT_FALSE(requester()->runProcess("Talvex", {"init-rng"}, 10000));
    qunsetenv("FAKE_TALVEX_ERROR");
    qunsetenv("FAKE_TALVEX_EXIT");
    Interaction::install(&desktop());
}

// --- timeouts ----------------------------------------------------------------

const QString noAnswer = QString::fromUtf8("СКЗИ не ответило на запрос за отведённое время.");
const QString noAnswerLost = QString::fromUtf8(
    "СКЗИ не ответило на запрос за отведённое время. Соединение с СКЗИ прервано: подключитесь к нему "
    "снова на странице «Настройки».");

// A request given up after its wait tells the user, and the GUI no longer
// shows itself connected; the late reply reaches nothing.
TEST_F(RequesterTest, LateReplyNeverReachesAnEndedWait)
{
    // The numbers are chosen to lie apart: the client gives up after 200 ms and the answer comes
    // after 900, so a return within 800 ms proves that it did not wait for the answer. Unlike a
    // service error, a time-out returns an empty list.
    requester()->timeouts.request = 200;
    service().reply("GET", "/api/version", Canned{200, R"({"name":"late"})", 900});
    service().reply("GET", "/api/utm/version", json(R"({"name":"utm"})"));
    QSignalSpy version(requester(), &Requester::sendResponseGetVersion);
    QSignalSpy connection(requester(), &Requester::sendConnectionRez);
    QElapsedTimer clock;
    clock.start();
    const ReplyList given = requester()->sendRequest("api/version", RequestCode::GetVersion, {},
                                                     HttpMethod::GET, {});
    EXPECT_LT(clock.elapsed(), 800);
    EXPECT_TRUE(given.isEmpty());
    ASSERT_EQ(desktop().boxes.size(), 1u);
    EXPECT_EQ(desktop().boxes[0].kind, Interaction::Box::Warning);
    EXPECT_EQ(desktop().boxes[0].text, noAnswerLost);
    EXPECT_FALSE(requester()->isConnected());
    ASSERT_EQ(connection.count(), 1);
    EXPECT_FALSE(connection[0][0].toBool());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Connected again, the next request goes through; the late reply is dropped.
    login();
    ASSERT_TRUE(requester()->isConnected());
    const ReplyList next = requester()->sendRequest("api/utm/version", RequestCode::GetVersionUTM, {},
                                                    HttpMethod::GET, {});
    ASSERT_EQ(next.size(), 1);
    EXPECT_EQ(next[0].value("name"), "utm");
    // Long enough for the delayed answer to arrive while the event loop runs. A reply still tied
    // to the ended request would raise the version signal or open a second box here.
    settle(1200);
    EXPECT_EQ(version.count(), 0);
    EXPECT_EQ(desktop().boxes.size(), 1u);
}

TEST_F(RequesterTest, PinChangeTimeoutAsksToGoOn)
{
    requester()->timeouts.request = 200;
    requester()->timeouts.extension = 200;
    // The answer takes 700 ms against a wait of 200 and extensions of 200, so the question comes
    // at about 200, 400 and 600 ms. The test asks for at least two questions, and the six prepared
    // answers leave room on a slow machine.
    service().reply("PUT", "/api/kmanager/domestic/keys/K1/pin", Canned{200, {}, 700});
    desktop().answers = {true, true, true, true, true, true};
    QSignalSpy done(requester(), &Requester::sendResponseSetPin);
    requester()->sendRequestSetPin("domestic", "K1");
    EXPECT_GE(desktop().questions.size(), 2u);
    EXPECT_EQ(desktop().questions[0],
              QString::fromUtf8("Талвекс|Время ожидания ответа истекло.\r\nПродолжить?"));
    ASSERT_EQ(done.count(), 1);
    EXPECT_TRUE(done[0][0].toBool());

    // Cancelled: a message, no signal, and the late answer is dropped.
    desktop().reset();
    desktop().answers = {false};
    requester()->sendRequestSetPin("domestic", "K1");
    ASSERT_EQ(desktop().boxes.size(), 1u);
    EXPECT_EQ(desktop().boxes[0].kind, Interaction::Box::Information);
    EXPECT_EQ(desktop().boxes[0].title, QString::fromUtf8("Сообщение"));
    // Outlasts the 700 ms answer of the cancelled change, which must not be reported as done: the
    // count stays at the one from the first half.
    settle(900);
    EXPECT_EQ(done.count(), 1);
}

// A service that ends (the tray restarts it) takes the log-in with it at
// once: the GUI shows the session lost, not a green dot until the next
// request. The service is found by its executable and its owner.
TEST_F(RequesterTest, LoginIsLostTheMomentTheServiceEnds)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString program = folder.filePath("Talvex");
    // A copy of sleep under the service's name in a fresh folder plays the service process. Its
    // path is unique, so the search by executable can find no other process, and another name in
    // the same folder must give -1.
    ASSERT_TRUE(QFile::copy("/bin/sleep", program));
    QProcess running;
    running.start(program, {"60"});
    ASSERT_TRUE(running.waitForStarted());
    const long pid = static_cast<long>(running.processId());
    EXPECT_EQ(Requester::findServiceProcess(program), pid);
    EXPECT_EQ(Requester::findServiceProcess(folder.filePath("Other")), -1);

    service().reply("POST", "/api/authenticate/user", Canned{200, '"' + token + '"'});
    requester()->setUrl(QString::number(service().port()));
    ASSERT_TRUE(requester()->isConnected());
    QSignalSpy connection(requester(), &Requester::sendConnectionRez);
    requester()->watchService(pid);
    running.kill();
    // Collects the ended child, which would otherwise remain in the process table as a zombie. The
    // loss is then awaited with a running event loop, since the client notices it there and not
    // within a call.
    ASSERT_TRUE(running.waitForFinished());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !requester()->isConnected(); }, 10000));
    EXPECT_TRUE(requester()->sessionLost());
    ASSERT_GE(connection.count(), 1);
    EXPECT_FALSE(connection.last()[0].toBool());
    // The one request is the log-in above. Any more would mean that the client had learnt of the
    // end by asking the service.
    EXPECT_TRUE(service().requests().size() == 1) << "found out without a request";
}

// A log-in may wait on the service's own password window: its time running
// out asks whether to wait on; given up, the user is told that the password
// was cancelled by the user's own choice, not that the service failed.
TEST_F(RequesterTest, LoginWaitingOnThePasswordWindowIsNotTimedOut)
{
    requester()->timeouts.request = 200;
    requester()->timeouts.extension = 200;
    const QString asked = QString::fromUtf8(
        "Талвекс|Вход в СКЗИ ещё не завершён: СКЗИ, возможно, ждёт ввода пароля в своём окне.\r\nПодождать ещё?");
    // The log-in answer takes 700 ms with a wait of 200, so the user is asked at least once and
    // agrees to go on. The session must then be made from that same answer, without a box.
    service().reply("POST", "/api/authenticate/user", Canned{200, '"' + token + '"', 700});
    desktop().answers = {true, true, true, true, true, true};
    requester()->setUrl(QString::number(service().port()));
    EXPECT_TRUE(requester()->isConnected());
    ASSERT_GE(desktop().questions.size(), 1u);
    EXPECT_EQ(desktop().questions[0], asked);
    EXPECT_TRUE(desktop().boxes.empty());

    desktop().reset();
    // A single "no" ends the wait: one question, one box that names the user's own choice, and a
    // connection signal with false.
    desktop().answers = {false};
    QSignalSpy connection(requester(), &Requester::sendConnectionRez);
    requester()->setUrl(QString::number(service().port()));
    EXPECT_FALSE(requester()->isConnected());
    ASSERT_EQ(desktop().questions.size(), 1u);
    ASSERT_EQ(desktop().boxes.size(), 1u);
    EXPECT_EQ(desktop().boxes[0].text,
              QString::fromUtf8("Вход в СКЗИ отменён: вы не стали ждать ответа СКЗИ. Если окно ввода пароля СКЗИ ещё открыто, закройте его: пароль, введённый в нём теперь, к этому входу уже не относится."));
    ASSERT_GE(connection.count(), 1);
    EXPECT_FALSE(connection.last()[0].toBool());
    // By now the delayed answer with a valid token has had time to arrive. It must not log the
    // client in after the user gave the attempt up.
    settle(900);
    EXPECT_FALSE(requester()->isConnected());
}

// The random-generator self-test is long: a timeout first asks the service
// whether it still answers. Either way the user is told and the test does
// not count as passed; a service that answers the probe stays connected.
TEST_F(RequesterTest, RngSelftestTimeoutProbesTheService)
{
    requester()->timeouts.request = 200;
    requester()->timeouts.probe = 2000;
    // The test takes 1500 ms and the request gives up after 200, but the version probe may take up
    // to 2000 and is answered at once. The service is therefore alive, and the shorter text
    // without the lost connection is expected.
    service().reply("POST", "/api/selftestRngPeriodical", Canned{200, {}, 1500});
    service().reply("GET", "/api/version", json(R"({"name":"core"})"));
    QSignalSpy rng(requester(), &Requester::sendResponseSelftestRNG);
    requester()->sendRequestSelftestRNG();
    bool probed = false;
    for (const Recorded& r : service().work())
        probed = probed || (r.method == "GET" && r.path == "/api/version");
    EXPECT_TRUE(probed);
    ASSERT_EQ(rng.count(), 1);
    EXPECT_FALSE(rng[0][0].toBool());
    ASSERT_EQ(desktop().boxes.size(), 1u);
    EXPECT_EQ(desktop().boxes[0].text, noAnswer);
    EXPECT_TRUE(requester()->isConnected());
    // Lets the first delayed answer pass before the second half begins, so that it cannot be mixed
    // up with the request made there.
    settle(1500);

    // No answer to the probe either: the connection is shown lost.
    desktop().reset();
    requester()->timeouts.probe = 200;
    // Now the probe is too slow as well, 1000 ms against a limit of 200. Only this second silence
    // costs the connection.
    service().reply("GET", "/api/version", Canned{200, R"({"name":"core"})", 1000});
    QSignalSpy connection(requester(), &Requester::sendConnectionRez);
    const ReplyList result = requester()->sendRequest("api/selftestRngPeriodical", RequestCode::SelftestRng,
                                                      {}, HttpMethod::POST, {});
    // A self-test that timed out returns a record, unlike other requests, whose list is empty
    // after a time-out.
    EXPECT_FALSE(result.isEmpty());
    ASSERT_EQ(desktop().boxes.size(), 1u);
    EXPECT_EQ(desktop().boxes[0].text, noAnswerLost);
    EXPECT_FALSE(requester()->isConnected());
    ASSERT_EQ(connection.count(), 1);
    EXPECT_FALSE(connection[0][0].toBool());
    settle(1500);
}

}  // namespace
