// The GUI's log-in against programs at the service's port that are not the
// account's service: another account's listener (127.0.0.1 and [::1]) and
// one of the owner's own, each answering a log-in as a --no-gui service
// does (1167 with a password window). The password window is the scripted
// window library's. And the token forms a log-in answer may carry.
#include "AdminTestSupport.h"

#include "ClaimedPort.h"
#include "FakeService.h"
#include "PortSquatter.h"
#include "Requester.h"
#include "UnixAccount.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

Requester* requester() { return Requester::instance(); }

// The owner's password, as the owner would type it into the window.
const char* const ownerPassword = "owner-secret-77";

// Scripted boxes; password windows from the window library.
class LibraryPasswords : public ScriptedInteraction {
public:
    int passwordWindow(int* state, char* password, const PasswordTexts& texts) override
    {
        ++windows;
        return desktopInteraction()->passwordWindow(state, password, texts);
    }
    int newPasswordWindow(int* state, char* password, const PasswordTexts& texts) override
    {
        ++windows;
        return desktopInteraction()->newPasswordWindow(state, password, texts);
    }
    int windows = 0;
};

// A --no-gui service's answer to a log-in that needs the PRNG password.
QByteArray passwordAskedBody()
{
    const QJsonObject window{{"type", "existent password"},
                             {"arguments", QJsonArray{"Title", "Enter", "Registry:", "reg", "null", "null", "null"}},
                             {"left", 10}};
    return QJsonDocument(QJsonObject{{"code", 1167},
                                     {"message", QString::fromUtf8(QJsonDocument(window).toJson(QJsonDocument::Compact))}})
        .toJson(QJsonDocument::Compact);
}

// The same as a whole HTTP reply.
std::string passwordAsked()
{
    const QByteArray body = passwordAskedBody();
    return "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body.toStdString();
}

class PortHolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(windows.isValid());
        qputenv("TALVEX_FAKE_WINDOWS", windows.path().toLocal8Bit());
        std::ofstream(windows.filePath("answers").toStdString()) << "pin " << ownerPassword << "\n";
        Interaction::install(&passwords);
    }
    void TearDown() override
    {
        Interaction::install(&desktop());
        qunsetenv("TALVEX_FAKE_WINDOWS");
    }

    // Logs in at the port; true when the log-in was made.
    bool logIn(quint16 port)
    {
        QSignalSpy rez(requester(), &Requester::sendConnectionRez);
        requester()->setUrl(QString::number(port));
        return requester()->isConnected();
    }

    QString shownText() const
    {
        QString text;
        for (const ShownBox& box : passwords.boxes)
            text += box.text + "\n";
        return text;
    }

    QTemporaryDir windows;
    LibraryPasswords passwords;
};

// Another account holds the port: nothing is sent (the listener's log stays
// empty, no password window opens) and the user is told whose program it is.
TEST_F(PortHolder, AnotherAccountsListenerGetsNothing)
{
    if (!testsupport::UnixAccount::possible())
        GTEST_SKIP() << testsupport::UnixAccount::whyNot();
    const testsupport::UnixAccount other("tvxgui");
    ASSERT_TRUE(other.ready()) << other.error();
    const quint16 port = testsupport::claimPort();
    testsupport::PortSquatter squatter(port, passwordAsked(), other.uid(), other.gid());
    ASSERT_TRUE(squatter.ready()) << squatter.error();

    EXPECT_FALSE(logIn(port));
    const std::string received = squatter.received();
    std::printf("[ figures  ] another account's listener received %zu bytes, PIN %s, %d password window(s)\n",
                received.size(), received.find(ownerPassword) == std::string::npos ? "absent" : "PRESENT",
                passwords.windows);
    EXPECT_EQ(received, "");
    EXPECT_EQ(passwords.windows, 0);
    const QString sentence = QString::fromUtf8("Порт %1 занят программой учётной записи %2 (uid %3).")
                                 .arg(port)
                                 .arg(QString::fromStdString(other.name()))
                                 .arg(other.uid());
    EXPECT_EQ(requester()->portHeldBy(), sentence);
    EXPECT_TRUE(shownText().contains(sentence)) << shownText().toStdString();
}

// The owner's own program that is not the service (it holds no service
// lock): nothing is sent either, and it is named by its process.
TEST_F(PortHolder, AnOwnListenerThatIsNotTheServiceGetsNothing)
{
    const quint16 port = testsupport::claimPort();
    testsupport::PortSquatter squatter(port, passwordAsked());
    ASSERT_TRUE(squatter.ready()) << squatter.error();

    EXPECT_FALSE(logIn(port));
    const std::string received = squatter.received();
    std::printf("[ figures  ] the owner's other listener received %zu bytes, PIN %s, %d password window(s)\n",
                received.size(), received.find(ownerPassword) == std::string::npos ? "absent" : "PRESENT",
                passwords.windows);
    EXPECT_EQ(received, "");
    EXPECT_EQ(passwords.windows, 0);
    const QString sentence =
        QString::fromUtf8("Порт %1 занят вашим процессом %2, и это не СКЗИ.").arg(port).arg(squatter.pid());
    EXPECT_EQ(requester()->portHeldBy(), sentence);
    EXPECT_TRUE(shownText().contains(sentence)) << shownText().toStdString();
}

// The service (the lock's holder, this process) is talked to, and its
// password question answered with the window's password.
TEST_F(PortHolder, TheServiceGetsTheLogInAndThePassword)
{
    service().clear();
    service().forget();
    service().replies("POST", "/api/authenticate/user",
                      {json(passwordAskedBody(), 500),
                       json("\"" + QByteArray(64, 'A') + "\"")});
    EXPECT_TRUE(logIn(service().port()));
    EXPECT_EQ(passwords.windows, 1);
    const auto seen = service().requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[1].body.indexOf(ownerPassword), -1);
    EXPECT_TRUE(requester()->portHeldBy().isEmpty());
}

// Only the service's own token form is a token: 64 characters of the
// base32 alphabet. Anything else makes no marker anywhere.
TEST_F(PortHolder, OnlyTheServicesTokenFormIsTaken)
{
    const QString home = QDir::homePath();
    const QString above = QFileInfo(home).absolutePath();
    const struct {
        const char* what;
        QByteArray token;
    } refused[] = {
        {"a path into the home folder at its end", QByteArray(54, 'A') + ".//../../x"},
        {"a path above the home folder at its end", QByteArray(54, 'A') + "../../../x"},
        {"one character short", QByteArray(63, 'A')},
        {"one character more", QByteArray(65, 'A')},
        {"lower case", QByteArray(64, 'a')},
        {"a digit outside base32", QByteArray(63, 'A') + "8"},
        {"padding", QByteArray(60, 'A') + "===="},
        {"empty", ""},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.what);
        service().clear();
        QDir(home + "/.Talvex/tokens").removeRecursively();
        QFile::remove(home + "/x.tvxt");
        QFile::remove(above + "/x.tvxt");
        service().reply("POST", "/api/authenticate/user", json("\"" + row.token + "\""));
        passwords.boxes.clear();
        EXPECT_FALSE(logIn(service().port()));
        EXPECT_TRUE(QDir(home + "/.Talvex/tokens").entryList(QDir::Files | QDir::Hidden).isEmpty());
        EXPECT_FALSE(QFile::exists(home + "/x.tvxt"));
        EXPECT_FALSE(QFile::exists(above + "/x.tvxt"));
        QDirIterator all(home, {"*.tvxt"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        EXPECT_FALSE(all.hasNext()) << all.next().toStdString();
    }
    service().clear();
    const QByteArray right = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    service().reply("POST", "/api/authenticate/user", json("\"" + right + "\""));
    EXPECT_TRUE(logIn(service().port()));
    EXPECT_TRUE(QFile::exists(home + "/.Talvex/tokens/" + right.right(10) + ".tvxt"));
}

}  // namespace
