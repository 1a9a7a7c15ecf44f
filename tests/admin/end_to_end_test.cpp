// The GUI against a real `Talvex --no-gui start`: the PRNG made beforehand
// by `init-rng --pin=-`, the password window from the scripted window
// library, the GUI program itself logging in, and the main window listing
// the keys of the service.
#include "AdminTestSupport.h"

#include "AdminGUI.h"
#include "DialogCreateCsrs.h"
#include "Requester.h"
#include "ServiceClient.h"
#include "Settings.h"
#include "ViewCertsStorage.h"
#include "ViewKeysList.h"
#include "Vocabulary.h"
#include "Widgets.h"
#include "TimeScale.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QProcess>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <fstream>
#include <memory>
#include <string>

namespace {

// The PRNG password the service fixture gave `init-rng`.
const char* const prngPassword = "prng-password-1";

// Scripted message boxes and dialogs, the window library's password windows.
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

void appendAnswer(const std::string& line)
{
    std::ofstream(enginetest::service().work() / "windows" / "answers", std::ios::app) << line << "\n";
}

QString home() { return QDir::homePath(); }

// The GUI's settings in the service's home, at the service's port.
void pointSettingsAtService()
{
    Settings settings(home() + "/.Talvex/config_admin.ini");
    settings.setServerPort(QString::number(enginetest::service().port));
}

QStringList tokenMarkers()
{
    return QDir(home() + "/.Talvex/tokens").entryList({"*.tvxt"}, QDir::Files);
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        enginetest::service();
        pointSettingsAtService();
    }
};

// The program as a user starts it: it logs in at once, and the service asks
// it for the PRNG password, which the password window gives.
TEST_F(EndToEnd, TheProgramLogsInThroughThePasswordWindow)
{
    appendAnswer(std::string("pin ") + prngPassword);
    QProcess gui;
    gui.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    gui.setProcessEnvironment(environment);
    gui.start(TALVEXCONTROL_PATH, QStringList());
    ASSERT_TRUE(gui.waitForStarted(testsupport::scaledMs(10000)));

    const QString pid = "\"" + QString::number(gui.processId()) + "\"";
    // The service logs the log-in before it answers; the GUI writes its
    // token marker once the answer is in.
    bool loggedIn = false;
    for (int i = 0; i < 600 && !(loggedIn && !tokenMarkers().isEmpty()) && gui.state() == QProcess::Running; ++i) {
        QTest::qWait(50);
        for (const QString& line : QString::fromStdString(enginetest::service().log()).split('\n')) {
            loggedIn = loggedIn || (line.contains("Authentication succeed") && line.contains(pid) &&
                                    line.contains("\"TalvexControl\""));
        }
    }
    const bool running = gui.state() == QProcess::Running;
    gui.kill();
    gui.waitForFinished(10000);
    EXPECT_TRUE(running) << gui.readAll().toStdString();
    ASSERT_TRUE(loggedIn) << enginetest::service().log();

    // The password came from the window library, asked with the service's texts.
    const std::string calls = enginetest::service().windowCalls();
    EXPECT_NE(calls.find("\"call\":\"InitWindow_Password\""), std::string::npos) << calls;
    EXPECT_NE(calls.find("\"text\":\"Введите пароль датчика случайных чисел\""), std::string::npos) << calls;
    EXPECT_NE(calls.find("\"answer\":\"pin\""), std::string::npos) << calls;
    EXPECT_EQ(tokenMarkers().size(), 1) << tokenMarkers().join(' ').toStdString();
}

// The main window wired as the program wires it: log-in, the keys page
// lists the key the service holds, and the log-out at the end.
TEST_F(EndToEnd, TheMainWindowListsTheKeys)
{
    const std::string token = enginetest::service().logIn();
    const std::string usi = enginetest::createKey(token, "ключ \"один\"", "key-pin-1");
    enginetest::service().logOut(token);
    QFile::remove(home() + "/.Talvex/tokens/" + QString::fromStdString(token.substr(token.size() - 10)) + ".tvxt");

    const int markers = tokenMarkers().size();
    LibraryPasswords passwords;
    Interaction::install(&passwords);
    // Every log-in is asked for the PRNG password: the window library gives it.
    appendAnswer(std::string("pin ") + prngPassword);

    Settings settings(home() + "/.Talvex/config_admin.ini");
    Settings::setInstance(&settings);
    Requester* requester = Requester::instance();
    {
        AdminGUI window;
        QObject::connect(requester, &Requester::sendConnectionRez, &window, &AdminGUI::connectionChanged);
        QObject::connect(requester, &Requester::setGUIEnabled, &window, &AdminGUI::setGUIEnabled);
        QSignalSpy connection(requester, &Requester::sendConnectionRez);
        window.show();
        requester->setUrl(settings.serverPort());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !connection.isEmpty(); }, testsupport::scaledMs(30000)));
        ASSERT_EQ(connection.last().at(0).toBool(), true) << enginetest::service().log();
        ASSERT_EQ(tokenMarkers().size(), markers + 1);

        auto* tabs = window.findChild<QTabWidget*>();
        ASSERT_NE(tabs, nullptr);
        auto* keys = window.findChild<ViewKeysList*>();
        ASSERT_NE(keys, nullptr);
        ASSERT_TRUE(tabs->isTabEnabled(tabs->indexOf(keys)));
        tabs->setCurrentWidget(keys);
        auto* table = keys->findChild<QTableWidget*>();
        ASSERT_NE(table, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return table->rowCount() > 0; }, testsupport::scaledMs(30000))) << enginetest::service().log();
        ASSERT_EQ(table->rowCount(), 1);
        EXPECT_EQ(table->item(0, 0)->text().toStdString(), usi);
        EXPECT_EQ(table->item(0, 1)->text(), QString::fromUtf8("ключ \"один\""));
        EXPECT_FALSE(table->item(0, 2)->text().isEmpty());
        EXPECT_FALSE(table->item(0, 3)->text().isEmpty());
        EXPECT_EQ(passwords.windows, 1);
        EXPECT_TRUE(passwords.boxes.empty()) << passwords.boxes.front().text.toStdString();

        requester->deleteUser();
        EXPECT_TRUE(QTest::qWaitFor([&] { return tokenMarkers().size() == markers; }, testsupport::scaledMs(10000)));
    }
    Settings::setInstance(nullptr);
    Interaction::install(&desktop());
}

// The GUI's requester logged in to the service, the password windows from
// the window library, the scripted boxes recorded.
class LoggedIn : public EndToEnd {
protected:
    void SetUp() override
    {
        EndToEnd::SetUp();
        Interaction::install(&passwords);
        appendAnswer(std::string("pin ") + prngPassword);
        settings = std::make_unique<Settings>(home() + "/.Talvex/config_admin.ini");
        Settings::setInstance(settings.get());
        Requester* requester = Requester::instance();
        QSignalSpy connection(requester, &Requester::sendConnectionRez);
        requester->setUrl(settings->serverPort());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !connection.isEmpty(); }, testsupport::scaledMs(30000)));
        ASSERT_TRUE(requester->isConnected()) << enginetest::service().log();
        passwords.boxes.clear();
    }
    void TearDown() override
    {
        Settings::setInstance(nullptr);
        Interaction::install(&desktop());
    }

    // The keys the service holds for this account.
    size_t keyCount() const
    {
        const testhttp::Reply reply = enginetest::service().send(
            "GET", "/api/kmanager/domestic/keys", "", Requester::instance()->token().toStdString());
        EXPECT_EQ(reply.status, 200) << reply.body;
        const QJsonDocument keys = QJsonDocument::fromJson(QByteArray::fromStdString(reply.body));
        EXPECT_TRUE(keys.isArray()) << reply.body;
        return size_t(keys.array().size());
    }

    LibraryPasswords passwords;
    std::unique_ptr<Settings> settings;
};

// The session ended meanwhile (the service was restarted from the tray):
// closing the GUI logs out into nothing, and the user is told nothing.
TEST_F(LoggedIn, LogOutThatFindsNoSessionSaysNothing)
{
    Requester* requester = Requester::instance();
    enginetest::service().logOut(requester->token().toStdString());
    requester->deleteUser();
    EXPECT_TRUE(passwords.boxes.empty()) << passwords.boxes.front().text.toStdString();
    EXPECT_FALSE(requester->isConnected());
}

// Imports through the real service program: the failures a user causes
// with a file are told in a sentence, the program's own words under details.
TEST_F(LoggedIn, FileFailuresAreToldInTheUsersWords)
{
    struct RealProgram : LibraryPasswords {
        ProgramRun runProgram(const QString&, const QStringList& arguments, const QByteArray& input,
                              int msecs) override
        {
            return desktopInteraction()->runProgram(TALVEX_PROGRAM, arguments + QStringList{"--no-gui"}, input,
                                                    msecs);
        }
    } real;
    Interaction::install(&real);
    const QString data = QString(TALVEX_TEST_DATA) + "/asn/";
    const QString text = home() + "/not a certificate.cer";
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("hello\n");
    }
    const struct {
        QString file;
        const char* told;
        const char* details;  // how the details begin
    } rows[] = {
        {text, "Файл не того типа: его не удалось прочитать как сертификат или список отзыва сертификатов в формате DER или PEM.",
         "[0] "},
        {data + "ca256.der", "Самоподписанный сертификат можно добавить только в хранилище доверенных корневых "
                             "сертификатов (TrustedCA), а не в хранилище личных сертификатов.",
         "[1136] Self-signed"},
        {data + "ee256.der", nullptr, nullptr},
        {data + "ee256.der", "Данный сертификат уже присутствует в хранилище.", "[1140] "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file.toStdString());
        real.boxes.clear();
        const bool done = Requester::instance()->runProcess("Talvex", {"add-certificate", row.file}, 60000);
        if (!row.told) {
            EXPECT_TRUE(done);
            EXPECT_TRUE(real.boxes.empty()) << real.boxes.front().text.toStdString();
            continue;
        }
        EXPECT_FALSE(done);
        ASSERT_EQ(real.boxes.size(), 1u);
        EXPECT_EQ(real.boxes[0].text, QString::fromUtf8(row.told));
        EXPECT_TRUE(real.boxes[0].details.startsWith(row.details)) << real.boxes[0].details.toStdString();
    }
    Interaction::install(&passwords);
}

// A chain file imported into "current" on the certificates page: the
// certificate is added, the self-signed root is not, and the user is told
// which block was left out and why (the program's lines under details).
TEST_F(LoggedIn, ChainImportTellsWhatWasSkipped)
{
    struct RealProgram : LibraryPasswords {
        ProgramRun runProgram(const QString&, const QStringList& arguments, const QByteArray& input,
                              int msecs) override
        {
            return desktopInteraction()->runProgram(TALVEX_PROGRAM, arguments + QStringList{"--no-gui"}, input,
                                                    msecs);
        }
    } real;
    const auto pem = [](const char* name) {
        QFile file(QString(TALVEX_TEST_DATA) + "/asn/" + name);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return "-----BEGIN CERTIFICATE-----\n" + file.readAll().toBase64() + "\n-----END CERTIFICATE-----\n";
    };
    const QString chain = home() + "/Документы/цепочка.pem";
    QDir().mkpath(home() + "/Документы");
    {
        QFile file(chain);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pem("ee512.der") + pem("ca512.der"));
    }
    real.fileName = chain;
    Interaction::install(&real);

    ViewCertsStorage storage;
    storage.show();
    auto* page = qobject_cast<ViewCertsList*>(storage.tabs()->widget(0));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->storageBox()->count() > 0; }, testsupport::scaledMs(30000)));
    const auto shown = [page] { return fieldKeyByLabel(page->storageBox()->currentText()); };
    for (int i = 0; i < page->storageBox()->count() && shown() != "current"; ++i)
        page->storageBox()->setCurrentIndex(i);
    ASSERT_EQ(shown(), "current");
    const int rows = page->table()->rowCount();
    QMetaObject::invokeMethod(page->buttons()[2], "click");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->table()->rowCount() == rows + 1; }, testsupport::scaledMs(30000)))
        << enginetest::service().log();
    ASSERT_EQ(real.boxes.size(), 1u);
    EXPECT_EQ(real.boxes[0].text,
              QString::fromUtf8("Не все сертификаты файла добавлены в хранилище.\n\nБлок 2 из 2 пропущен: "
                                "Самоподписанный сертификат можно добавить только в хранилище доверенных "
                                "корневых сертификатов (TrustedCA), а не в хранилище личных сертификатов."));
    EXPECT_TRUE(real.boxes[0].details.startsWith("[skipped] block 2 of 2 skipped (wrong storage): [1136] Self-signed"))
        << real.boxes[0].details.toStdString();

    Interaction::install(&passwords);
}

// A wrong field is told before the service makes a key or asks for its
// password; corrected, the request is made and the form closes.
TEST_F(LoggedIn, RequestFormIsCheckedBeforeTheKeyIsMade)
{
    const size_t keys = keyCount();
    const int windows = passwords.windows;
    DialogCreateCsrs form;
    form.line("commonName")->setText("Иванов Иван");
    form.line("extKeyUsage")->setText("1.3.6.1.5.5.7.3.2,");
    QList<ReplyRecord> created;
    QObject::connect(&form, &DialogCreateCsrs::requestCreated, [&](ReplyRecord r, QString) { created << r; });
    form.show();
    form.findChild<QPushButton*>("create")->click();
    ASSERT_EQ(passwords.boxes.size(), 1u);
    EXPECT_EQ(passwords.boxes[0].title, QString::fromUtf8("Ошибка ввода данных"));
    EXPECT_EQ(passwords.windows, windows);
    EXPECT_EQ(keyCount(), keys);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.line("commonName")->text(), QString::fromUtf8("Иванов Иван"));

    // The new key's password window is closed: the form stays as it was.
    passwords.boxes.clear();
    form.line("extKeyUsage")->setText("1.3.6.1.5.5.7.3.2");
    appendAnswer("close");
    form.findChild<QPushButton*>("create")->click();
    EXPECT_EQ(passwords.windows, windows + 1);
    EXPECT_TRUE(created.isEmpty());
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(keyCount(), keys);

    appendAnswer("pin new-key-password");
    form.findChild<QPushButton*>("create")->click();
    ASSERT_EQ(created.size(), 1) << (passwords.boxes.empty() ? std::string() : passwords.boxes.front().text.toStdString());
    EXPECT_FALSE(created[0].value("usi").isEmpty());
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(keyCount(), keys + 1);
}

}  // namespace
