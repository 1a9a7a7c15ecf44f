// The GUI's shell: settings and log, status bar, display vocabulary, the
// widgets, the settings page, the main window and the application object.
#include "AdminTestSupport.h"
#include "platform/Platform.h"
#include "Interaction.h"
#include "FakeService.h"

#include "AdminGUI.h"
#include "Application.h"
#include "Requester.h"
#include "Settings.h"
#include "ViewSettings.h"
#include "Vocabulary.h"
#include "Widgets.h"
#include "TimeScale.h"

#include "platform/Session.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QComboBox>
#include <QMessageBox>
#include <QTimer>
#include <QDialog>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTranslator>

#include <cstdlib>
#include <memory>

namespace {

// Decoding as UTF-8 lets the Russian words in the log and the ini file compare equal to literals
// that the tests pass through QString::fromUtf8.
QString readAll(const QString& path) { return QString::fromUtf8(fileBytes(path)); }

// The settings and log of a fresh profile.
class Shell : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake desktop is shared by the whole program and gathers the boxes it is asked to
        // show. Tests compare the number of boxes with fixed values, so each one has to start from
        // an empty desktop.
        desktop().reset();
        settings = freshProfile();
    }
    void TearDown() override
    {
        // An installed translator belongs to the application and would outlive the test, leaving
        // the next one in English. Removing one that was not installed does nothing, so tests that
        // stayed in Russian can pass through here as well.
        english(false);
        // TearDown runs before the fixture's members are destroyed, so the global instance is
        // cleared while the object still lives and is not left pointing at a deleted one.
        Settings::setInstance(nullptr);
    }

    static void english(bool on)
    {
        // Made at the first call and kept until the program ends, so switching on and off acts on
        // one and the same object. TearDown calls this too, so a catalogue that fails to load is
        // reported in the first test that gets here.
        static QTranslator* translator = [] {
            auto* t = new QTranslator;
            EXPECT_TRUE(t->load(":/translation_en"));
            return t;
        }();
        if (on)
            QCoreApplication::installTranslator(translator);
        else
            QCoreApplication::removeTranslator(translator);
    }

    // The file is read anew at each call, so a test sees the lines written since its last look.
    QString log() const { return readAll(testHome() + "/.Talvex/logs/TalvexControl.log"); }

    std::unique_ptr<Settings> settings;
};

TEST_F(Shell, SettingsOfAFreshProfile)
{
    const QString file = testHome() + "/.Talvex/config_admin.ini";
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_TRUE(settings->isOpened());
    EXPECT_EQ(settings->locale(), "DEFAULT");
    EXPECT_EQ(settings->serverPort(), "8080");
    EXPECT_EQ(settings->exportPath(), testHome() + "/");
    EXPECT_EQ(settings->pathToLog(), testHome() + "/.Talvex/logs/TalvexControl.log");
    // The value has to be in the file at once: both the raw text and a second Settings on the same
    // path are read while the first object is still open.
    settings->setLocale("en_US");
    EXPECT_TRUE(readAll(file).contains("Locale=en_US"));
    EXPECT_EQ(Settings(file).locale(), "en_US");
}

// Without a stored port the GUI asks at the port the account's service is
// configured for; a stored port wins; an unreadable configuration gives 8080.
TEST_F(Shell, PortOfTheServicesConfiguration)
{
    // The service's configuration lies in a folder named after the account, so the test builds the
    // path from the same user name that the program sees.
    const QString folder = testHome() + "/common/Talvex/" + QString::fromStdString(platform::userName());
    ASSERT_TRUE(QDir().mkpath(folder));
    // A number beyond the port range is dropped for the default and not cut to the nearest port:
    // 70000 gives 8080, not 65535. Blanks around the key and the value do not count, so " 9001 "
    // reads as 9001.
    const struct {
        const char* config;  // nullptr: no config.txt
        const char* stored;  // nullptr: no ServerPort
        const char* port;
    } cases[] = {
        {nullptr, nullptr, "8080"},
        {"[common]\nserver_port=8123\n", nullptr, "8123"},
        {"[common]\nserver_port = 9001 \n", nullptr, "9001"},
        {"[common]\nserver_port=8123\n", "8200", "8200"},
        {"[common]\nserver_port=70000\n", nullptr, "8080"},
        {"[common]\ntoken_longevity=24\n", nullptr, "8080"},
        {"not an ini [", nullptr, "8080"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config ? c.config : "(none)");
        // The file of the previous row goes first; otherwise the row without a configuration, or
        // one whose write failed, would be judged by old text.
        QFile::remove(folder + "/config.txt");
        if (c.config) {
            // The inner scope closes the file, which flushes it to disk before the Settings object
            // below looks for the port.
            QFile file(folder + "/config.txt");
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.config);
        }
        const QString ini = testHome() + "/port_test.ini";
        // Each row gets a new ini file. A ServerPort stored by one row, such as 8200, would win
        // over the configured port in all the rows after it.
        QFile::remove(ini);
        Settings own(ini);
        if (c.stored)
            own.setServerPort(c.stored);
        EXPECT_EQ(own.serverPort(), c.port);
    }
    QFile::remove(folder + "/config.txt");
}

// Files start in the desktop's documents folder (the user-dirs entry), or
// in the home folder where that folder is missing; a stored ExportPath wins.
TEST_F(Shell, ExportFolderIsTheDesktopsDocumentsFolder)
{
    const QString config = testHome() + "/xdg-config";
    // Qt looks for user-dirs.dirs in this folder, so the look-up sees the test's file and not the
    // one of the account that runs the tests. The variable holds for the whole process and is
    // therefore unset at the end.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    const QString russian = testHome() + QString::fromUtf8("/Документы");
    // The entry names its folder relative to $HOME, so the expected paths hold only while HOME is
    // the test home. The expected values end in a slash because file names are appended to them
    // directly.
    const struct {
        const char* name;
        QByteArray entry;  // XDG_DOCUMENTS_DIR line; empty: no user-dirs file
        QString folder;    // made before the look-up; empty: none
        QString expected;
    } rows[] = {
        {"russian desktop", QByteArray("XDG_DOCUMENTS_DIR=\"$HOME/") + QByteArray("Документы") + "\"\n", russian,
         russian + "/"},
        {"its folder missing", QByteArray("XDG_DOCUMENTS_DIR=\"$HOME/") + QByteArray("Документы") + "\"\n",
         QString(), testHome() + "/"},
        {"no user dirs, no Documents", {}, QString(), testHome() + "/"},
        {"no user dirs, Documents there", {}, testHome() + "/Documents", testHome() + "/Documents/"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // All three places are emptied before each row, since a folder left by an earlier row
        // would change which fallback is taken.
        QDir(config).removeRecursively();
        QDir(russian).removeRecursively();
        QDir(testHome() + "/Documents").removeRecursively();
        if (!row.entry.isEmpty()) {
            QDir().mkpath(config);
            QFile file(config + "/user-dirs.dirs");
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(row.entry);
        }
        if (!row.folder.isEmpty())
            QDir().mkpath(row.folder);
        // One settings object gives a different answer in each row as the folders change, so the
        // default must be worked out at the call and not kept from the first one.
        EXPECT_EQ(settings->exportPath(), row.expected);
    }
    // Both the Russian folder and the Documents folder of the last row exist now. Without a stored
    // value the answer would be Documents, so getting /srv/out/ shows that the stored path comes
    // before the look-up.
    QDir().mkpath(russian);
    settings->setValue("ExportPath", "/srv/out/");
    EXPECT_EQ(settings->exportPath(), "/srv/out/");
    QDir(config).removeRecursively();
    QDir(russian).removeRecursively();
    QDir(testHome() + "/Documents").removeRecursively();
    qunsetenv("XDG_CONFIG_HOME");
}

TEST_F(Shell, LogLines)
{
    const QString path = testHome() + "/.Talvex/logs/TalvexControl.log";
    // Of the four calls only two reach the log. DEBUG lies below the level of a fresh profile, and
    // the last call names a folder that does not exist, which writeLog neither creates nor treats
    // as fatal.
    writeLog(path, QString::fromUtf8("строка"), INFO);
    writeLog(path, "hidden", DEBUG);
    writeLog(path, "bytes", ERROR);
    writeLog(testHome() + "/missing/folder/x.log", "nowhere", ERROR);
    EXPECT_FALSE(QFile::exists(testHome() + "/missing"));
    // The exact count also shows that making the profile in SetUp has logged nothing by itself.
    const QStringList lines = log().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    // Pins the layout of a line: date, time to the second, level and text, each parted by one
    // blank. The Cyrillic word checks that the text is stored as UTF-8.
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d INFO строка$")
                    .match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" ERROR bytes"));
    EXPECT_EQ(logPath(), path);
}

TEST_F(Shell, StatusBarWidgetIsMadeOnce)
{
    QStatusBar bar;
    // The functions below take no bar as an argument and work on the one registered here.
    setMainStatusBar(&bar);
    showConnectionState(true, "8080");
    StatusBarWidget* widget = statusBarWidget();
    ASSERT_NE(widget, nullptr);
    showUserName("ivan");
    // The pointer is the same before and after another update, so the second call changed the
    // existing widget and did not add a new one to the bar.
    EXPECT_EQ(statusBarWidget(), widget);
    EXPECT_EQ(widget->userLabel()->text(), "ivan");
    EXPECT_EQ(widget->stateLabel()->text(), "8080");
    ASSERT_FALSE(widget->iconLabel()->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(widget->iconLabel()->pixmap(Qt::ReturnByValue).height(), 15);
    EXPECT_EQ(widget->parentWidget(), &bar);
    showStatusMessage("hello");
    EXPECT_EQ(bar.currentMessage(), "hello");
    // The bar is a local object, so it is unregistered before it is destroyed; later messages
    // would otherwise go to a dead widget.
    setMainStatusBar(nullptr);
}

TEST_F(Shell, FieldLabelsFollowTheLanguage)
{
    EXPECT_EQ(fieldLabel("TrustedCA"), QString::fromUtf8("Доверенные корневые центры сертификации"));
    // An unknown key or label gives an empty string, not the input itself, so callers can tell
    // that nothing was found.
    EXPECT_EQ(fieldLabel("nothing"), "");
    // The search back from label to key goes by the language now shown. "Personal" finds nothing
    // while the labels are Russian and finds "current" once the English catalogue is in.
    EXPECT_EQ(fieldKeyByLabel("Personal"), "");
    EXPECT_EQ(fieldKeyByLabel(QString::fromUtf8("Личное")), "current");
    EXPECT_EQ(fieldLabels.size(), 24);
    english(true);
    EXPECT_EQ(fieldLabel("TrustedCA"), "Trusted Root Certification Authorities");
    EXPECT_EQ(fieldKeyByLabel("Personal"), "current");
    EXPECT_EQ(fieldLabel("gostr34102012-gostr34112012-256"), "GOST R 34.10-2012 with GOST R 34.11-2012 (256)");
    // Each class keeps its own context in the catalogue.
    EXPECT_EQ(QCoreApplication::translate("Requester", "Ошибка обработки файла!"), "File processing error!");
    EXPECT_EQ(QCoreApplication::translate("Requester", "Время ожидания ответа истекло.\r\nПродолжить?"),
              "The wait for the answer has run out.\r\nContinue?");
    EXPECT_EQ(QCoreApplication::translate("ViewSettings", "Язык"), "Language");
    EXPECT_EQ(QCoreApplication::translate("Application", "Ошибка"), "Error");
    EXPECT_EQ(QCoreApplication::translate("TreeWidget", "Не удалось загрузить информацию"),
              "Failed to upload information");
}

TEST_F(Shell, OidNames)
{
    // The size is pinned so that an entry lost or doubled in the table shows up here; a deliberate
    // addition has to change this number too.
    EXPECT_EQ(oidNames().size(), 250);
    EXPECT_EQ(oidName("1.2.643.100.1"), QString::fromUtf8("ОГРН"));
    EXPECT_EQ(oidName("1.2.643.3.131.1.1"), QString::fromUtf8("ИНН"));
    EXPECT_EQ(oidName("1.2.643.100.5"), QString::fromUtf8("ОГРНИП"));
    EXPECT_EQ(oidName("1.2.643.7.1.1.1.1"), QString::fromUtf8("ГОСТ Р 34.10-2012 256"));
    // Technical names like this one carry no translation, while names such as ОГРН are Russian in
    // the table.
    EXPECT_EQ(oidName("2.5.4.3"), "X520.CommonName");
    EXPECT_EQ(oidName("2.16.840.1.101.3.4.1.46"), "AES-256/GCM");
    EXPECT_EQ(oidName("1.3.6.1.4.1.25258.1.6.1"), "GOST-34.10-2012-256/EMSA1(SHA-256)");
    EXPECT_EQ(oidName("1.2.643.2.2.3"), "GOST-34.10");
    // Only a whole, exact match counts: a leading blank is not trimmed, and an OID that is not in
    // the table gives an empty string rather than a shorter neighbour's name.
    EXPECT_EQ(oidName("1.2.3.4"), "");
    EXPECT_EQ(oidName(" 2.5.4.3"), "");
    EXPECT_EQ(oidName(""), "");
    english(true);
    // The same OID was asked for in Russian a few lines above. The answer changes with the
    // translator alone, so a translated name must not be kept from its first use.
    EXPECT_EQ(oidName("1.2.643.7.1.1.1.1"), "GOST R 34.10-2012 256");
    EXPECT_EQ(oidName("1.2.643.7.1.1.5.1"), "GOST R 34.12-2015 (Magma)");
}

TEST(Vocabulary, TextUtilities)
{
    // The value runs from after "CN=" to the next semicolon or the end of the text. A CN that is
    // there but empty gives an empty string, whereas a text with no CN at all comes back whole, so
    // that something can still be shown.
    EXPECT_EQ(extractCN("C=RU;O=Org;CN=Ivanov"), "Ivanov");
    EXPECT_EQ(extractCN("CN=;O=x"), "");
    EXPECT_EQ(extractCN("C=RU;O=Org"), "C=RU;O=Org");
    EXPECT_EQ(extractCN(""), "");
    // Empty input means no elements, not one empty element. Otherwise each comma adds one: ","
    // gives two empty strings and "x," gives "x" and an empty one.
    EXPECT_EQ(toJsonArray(""), "[]");
    EXPECT_EQ(toJsonArray(","), "[\"\",\"\"]");
    EXPECT_EQ(toJsonArray("a,b"), "[\"a\",\"b\"]");
    EXPECT_EQ(toJsonArray("x,"), "[\"x\",\"\"]");
}

TEST(Vocabulary, DatesInTheDisplayForm)
{
    // The zone is fixed because some results depend on the local offset: a time without a zone
    // mark, 10:20:30, is shown as 15:20:30 here and would differ on a machine in another zone.
    const LocalZone zone("Asia/Yekaterinburg");  // UTC+5, no summer time
    EXPECT_EQ(formatDateTime("2024-03-01T10:20:30Z"), "01.03.2024 10:20:30");
    EXPECT_EQ(formatDateTime("2024-03-01T10:20:30.250Z"), "01.03.2024 10:20:30");
    EXPECT_EQ(formatDateTime("2024-03-01T10:20:30"), "01.03.2024 15:20:30");
    EXPECT_EQ(formatDateTime("240301102030Z"), "01.03.2024 15:20:30");
    EXPECT_EQ(formatDateTime("2024-03-01T10:20:30+03:00"), "01.03.2024 13:20:30");
    // Text that is not a date is handed back unchanged, so an odd value from a certificate is
    // still visible to the user.
    EXPECT_EQ(formatDateTime("no date"), "no date");
    EXPECT_EQ(formatDateTime(""), "");
}

TEST(Widgets, FlexibleColumnsShareTheFreeWidth)
{
    TableWidget table;
    table.setColumnCount(4);
    // The table has columns 0 to 3, so 7 and -1 name nothing and must be passed over. Column 0
    // alone is sized by its contents, and the other three share what is left.
    table.setResizeToContents({0, 7, -1});
    table.resize(300, 200);
    // The table is never shown, so no layout has given the header its width; it is set by hand to
    // make the sum below come out.
    table.horizontalHeader()->resize(300, 20);
    table.setColumnWidth(0, 60);
    table.fitColumns();
    // Read after the fit, because fitting may change the 60 set above. With a width of 60 the
    // others would get (300 - 60) / 3 = 80 each; the division is in whole pixels, so a remainder
    // stays unused.
    const int zero = table.columnWidth(0);
    for (int c = 1; c < 4; ++c)
        EXPECT_EQ(table.columnWidth(c), (300 - zero) / 3);

    TableWidget fixed;
    fixed.setColumnCount(2);
    // With both columns sized by contents there is no flexible one to share the width. The fit
    // must not divide by their number, which is zero, and a later resize must leave the widths
    // alone.
    fixed.setResizeToContents({0, 1});
    const int before = fixed.columnWidth(1);
    fixed.fitColumns();
    fixed.resize(500, 100);
    EXPECT_EQ(fixed.columnWidth(1), before);
    // The same holds for a table with no columns at all: the call only has to return.
    TableWidget empty;
    empty.fitColumns();
}

TEST(Widgets, HeaderClicksSort)
{
    TableWidget table;
    table.setColumnCount(4);
    table.setRowCount(3);
    const char* values[3] = {"b", "c", "a"};
    for (int r = 0; r < 3; ++r) {
        // Shifting by the column gives each column its own order: column 2 reads a, b, c from the
        // top and column 3 reads b, c, a. The table takes ownership of the items.
        for (int c = 0; c < 4; ++c)
            table.setItem(r, c, new QTableWidgetItem(QString(values[(r + c) % 3])));
    }
    // No cell is current yet, and an empty string stands for that, as it does for a column that
    // does not exist.
    EXPECT_EQ(table.currentRowText(0), "");
    table.setCurrentCell(1, 2);
    EXPECT_EQ(table.currentRowText(2), table.item(1, 2)->text());
    EXPECT_EQ(table.currentRowText(-1), "");

    QHeaderView* header = table.horizontalHeader();
    // Emitting the header's signal stands in for a click. The first one sorts upwards and also
    // clears the current cell, so the selection does not stay on a row that now holds other data.
    emit header->sectionClicked(2);
    EXPECT_EQ(table.item(0, 2)->text(), "a");
    EXPECT_EQ(table.currentItem(), nullptr);
    // A second click on the same column turns the order round, so "c" comes to the top.
    emit header->sectionClicked(2);
    EXPECT_EQ(table.item(0, 2)->text(), "c");
    // Going to another column keeps the direction: column 3 is sorted downwards at once, since the
    // order was descending before the click.
    emit header->sectionClicked(3);
    EXPECT_EQ(table.sortColumn(), 3);
    EXPECT_TRUE(table.sortDescending());
    EXPECT_EQ(table.item(0, 3)->text(), "c");
    // "0" sorts below every letter and is put at the top of a descending column. Sorting with -1
    // repeats the last column and direction, so it sinks to the last row; had the direction
    // turned, it would have stayed first.
    table.setItem(0, 3, new QTableWidgetItem("0"));
    table.toggleSort(-1);
    EXPECT_EQ(table.item(2, 3)->text(), "0");
}

TEST(Widgets, SectionHeaderClickFolds)
{
    TreeWidget tree;
    tree.addSection("one", new QLabel("content"));
    // Without a content widget the section still gets a child, whose text says that the
    // information could not be loaded.
    tree.addInfoSection("two", "about two", nullptr);
    tree.expandAll();
    tree.show();
    QTreeWidgetItem* section = tree.topLevelItem(0);
    // The header is a widget laid over the section's item, so the mouse event has to go to that
    // widget and not to the tree.
    auto* header = qobject_cast<Widget*>(tree.itemWidget(section, 0));
    ASSERT_NE(header, nullptr);
    QTest::mouseClick(header, Qt::LeftButton);
    EXPECT_FALSE(section->isExpanded());
    QTest::mouseClick(header, Qt::LeftButton);
    EXPECT_TRUE(section->isExpanded());
    EXPECT_EQ(tree.topLevelItem(1)->child(0)->text(0),
              QString::fromUtf8("Не удалось загрузить информацию"));
}

TEST_F(Shell, SettingsPagePort)
{
    // The box takes the digits of the stored text and keeps them within 8000 and 65535. "port 9 0
    // 0 1" gives 9001, 70000 is cut to 65535, and text without digits falls to the lower end,
    // 8000.
    struct Row {
        const char* stored;
        int shown;
    };
    for (const Row& row : {Row{"8080", 8080}, Row{"70000", 65535}, Row{"port 9 0 0 1", 9001},
                           Row{"none", 8000}, Row{"", 8000}}) {
        SCOPED_TRACE(row.stored);
        settings->setServerPort(row.stored);
        ViewSettings page;
        EXPECT_EQ(page.portBox()->value(), row.shown);
        EXPECT_EQ(page.portBox()->minimum(), 8000);
    }
    settings->setServerPort("none");
    ViewSettings page;
    // Saving writes the number shown in the box, so the unusable "none" is replaced by 8000 even
    // though the user has typed nothing.
    QTest::mouseClick(page.saveButton(), Qt::LeftButton);
    EXPECT_EQ(settings->serverPort(), "8000");
}

TEST_F(Shell, SettingsPageLanguageAndState)
{
    settings->setLocale("en_US");
    ViewSettings page;
    EXPECT_EQ(page.languageBox()->currentText(), "English");
    EXPECT_EQ(page.languageBox()->count(), 3);
    // The spy is attached after the page is built, so the selection made from the stored locale is
    // not counted; the two changes below are.
    QSignalSpy language(&page, &ViewWidget::setTranslation);
    page.languageBox()->setCurrentIndex(1);
    page.languageBox()->setCurrentIndex(0);
    ASSERT_EQ(language.count(), 2);
    // The signal carries the locale name and not the text of the box. Index 0 stands for DEFAULT,
    // the system's language, which is passed on as that word.
    EXPECT_EQ(language[0][0].toString(), "ru_RU");
    EXPECT_EQ(language[1][0].toString(), "DEFAULT");

    QStatusBar bar;
    setMainStatusBar(&bar);
    emit page.updateConnection(true);
    EXPECT_EQ(page.portBox()->styleSheet(), "background-color: lightgreen;");
    EXPECT_EQ(bar.currentMessage(), QString::fromUtf8("Соединение со СКЗИ успешно установлено"));
    EXPECT_TRUE(log().contains("INFO Connection done!"));
    EXPECT_EQ(statusBarWidget()->stateLabel()->text(), page.portBox()->text());
    // A result holds for the port it was obtained with, so a new number clears both the colour and
    // the message. The value must differ from the one shown, because a spin box signals only a
    // real change.
    page.portBox()->setValue(9000);
    EXPECT_EQ(page.portBox()->styleSheet(), "");
    EXPECT_EQ(bar.currentMessage(), "");
    emit page.updateConnection(false);
    EXPECT_EQ(page.portBox()->styleSheet(), "background-color:red;");
    EXPECT_TRUE(log().contains("INFO Connection failed!"));
    EXPECT_EQ(bar.currentMessage(), QString::fromUtf8("Не удалось установить соединение со СКЗИ"));
    setMainStatusBar(nullptr);
}

// A session the service no longer knows (it was restarted) is told as such,
// not as a service that cannot be reached.
TEST_F(Shell, LostSessionIsToldAsSuch)
{
    // The requester is one object for the whole program, so the time limits are put back to their
    // defaults in case another test has changed them.
    Requester* r = Requester::instance();
    r->timeouts = Requester::Timeouts();
    service().clear();
    service().reply("POST", "/api/authenticate/user",
                    json("\"ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFGHIJKLMNOPQRSTUVWXYZ234567\""));
    // Setting the port also logs in, and the answer has arrived when the call returns: the next
    // line can ask for the state without waiting.
    r->setUrl(QString::number(service().port()));
    ASSERT_TRUE(r->isConnected());
    QStatusBar bar;
    setMainStatusBar(&bar);
    ViewSettings page;
    // Connected only after the log-in, so that the page hears of the lost session first and the
    // bar is not filled by the earlier success.
    QObject::connect(r, &Requester::sendConnectionRez, &page, &ViewWidget::updateConnection);
    // A 401 to an ordinary request means that the service answers but does not know the session.
    // The requester then drops its connected state, and the page has to choose the matching
    // message.
    service().reply("GET", "/api/version", json("{}", 401));
    r->sendRequestGetVersion();
    EXPECT_FALSE(r->isConnected());
    EXPECT_EQ(bar.currentMessage(),
              QString::fromUtf8("Сеанс с СКЗИ потерян: войдите снова кнопкой «Проверить соединение»."));
    // A new log-in that fails for want of a service says so again.
    FakeService* gone = new FakeService;
    // The service is started only to obtain a port number. Once it is deleted nothing listens
    // there, so the log-in below fails for want of a service and not because of a refusal.
    const QString port = QString::number(gone->port());
    delete gone;
    r->testConnection(port);
    EXPECT_EQ(bar.currentMessage(), QString::fromUtf8("Не удалось установить соединение со СКЗИ"));
    setMainStatusBar(nullptr);
}

// While a log-in waits for its password, in the service's own window or in
// the GUI's for a service started without windows, the page says that the
// log-in goes on, not that there is no connection; its answer says the rest.
TEST_F(Shell, PendingLoginIsToldAsSuch)
{
    const QString pending =
        QString::fromUtf8("Идёт вход в СКЗИ: если открыто окно ввода пароля, введите пароль.");
    const QByteArray token = "\"ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFGHIJKLMNOPQRSTUVWXYZ234567\"";
    // A service without windows asks the GUI for the generator's password.
    const QJsonObject described{{"type", "existent password"},
                                {"arguments", QJsonArray{"T", "W", "R", "r", "null", "null", "null"}},
                                {"left", 10}};
    // The description travels as text inside the error's message, so it is turned into JSON once
    // on its own and then once more, escaped, as part of the outer object.
    const QJsonObject error{{"code", 1167},
                            {"message", QString::fromUtf8(QJsonDocument(described).toJson(QJsonDocument::Compact))}};
    const QByteArray asked = QJsonDocument(error).toJson(QJsonDocument::Compact);
    struct Case {
        const char* what;
        QList<Canned> replies;
        bool guiWindow;
    };
    // In the first case one slow answer keeps the log-in waiting. In the second the service first
    // answers 500 with its request for a password, and the repeated log-in then gets the token.
    const Case cases[] = {
        {"the service's own window", {Canned{200, token, 1500}}, false},
        {"the GUI's window", {json(asked, 500), json(token)}, true},
    };
    Requester* r = Requester::instance();
    r->timeouts = Requester::Timeouts();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        desktop().reset();
        service().clear();
        service().replies("POST", "/api/authenticate/user", c.replies);
        AdminGUI window;
        QObject::connect(r, &Requester::sendConnectionRez, &window, &AdminGUI::connectionChanged);
        auto* page = window.findChild<ViewSettings*>();
        ASSERT_NE(page, nullptr);
        QString shown;
        // A clean port box has an empty style sheet, so an empty start value would pass even if
        // look() never ran. This word makes that case fail.
        QString portColour = "unseen";
        window.show();
        const auto look = [&] {
            // The whole message: the tool tip holds it when the bar is too short.
            QStatusBar* bar = window.statusBar();
            shown = bar->toolTip().isEmpty() ? bar->currentMessage() : bar->toolTip();
            portColour = page->portBox()->styleSheet();
            screenshot(window, QString("login-pending-%1.png").arg(c.guiWindow ? "gui-window" : "service-window"));
        };
        if (c.guiWindow) {
            // The password is asked for in the middle of the log-in, so the hook sees the window
            // in the state under test. It refers to variables of this turn of the loop and must
            // not be called after the turn ends.
            desktop().passwords = {PasswordAnswer{1, 0, "password1"}};
            desktop().onPassword = look;
        } else {
            // The look has to come while setUrl is still waiting for the answer. With the window
            // as its context, the timer is dropped if the window goes first.
            QTimer::singleShot(500, &window, look);
        }
        // The whole log-in runs inside this call, including the nested event handling that lets
        // look() run. That is why its results can be checked straight afterwards.
        r->setUrl(QString::number(service().port()));
        EXPECT_EQ(shown, pending);
        EXPECT_EQ(portColour, "") << "not red while the log-in goes on";
        EXPECT_TRUE(r->isConnected());
        EXPECT_EQ(window.statusBar()->currentMessage(), QString::fromUtf8("Соединение со СКЗИ успешно установлено"));
        setMainStatusBar(nullptr);
    }
}

// A result stays in the status bar only until the user turns to another page.
TEST_F(Shell, StatusMessageGoesWithAChangeOfPage)
{
    AdminGUI window;
    setMainStatusBar(window.statusBar());
    // The first three pages are disabled until a log-in succeeds, so this opens the way to the
    // page chosen below.
    window.connectionChanged(true);
    window.tabs()->setCurrentIndex(3);
    showStatusMessage("done");
    EXPECT_EQ(window.statusBar()->currentMessage(), "done");
    window.tabs()->setCurrentIndex(1);
    EXPECT_EQ(window.statusBar()->currentMessage(), "");
    setMainStatusBar(nullptr);
}

TEST_F(Shell, MainWindowTabsFollowTheLogin)
{
    // The program's font, for which the window's size is laid out.
    struct ProgramFont {
        // The member is initialised before the constructor's body runs, so it holds the old font.
        // The destructor puts that back even when an ASSERT leaves the test early, and after the
        // window is gone, since the window is declared later.
        QFont before = QApplication::font();
        ProgramFont() { QApplication::setFont(QFont("Segoe UI", 10)); }
        ~ProgramFont() { QApplication::setFont(before); }
    } font;
    AdminGUI window;
    TabWidget* tabs = window.tabs();
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Талвекс v1.0"));
    EXPECT_EQ(tabs->tabText(0), QString::fromUtf8("СКЗИ"));
    EXPECT_EQ(tabs->tabText(3), QString::fromUtf8("Настройки"));
    EXPECT_EQ(tabs->tabPosition(), QTabWidget::West);
    // Before a log-in the settings page is the only one open to the user, as the port and the
    // log-in button are there.
    EXPECT_EQ(tabs->currentIndex(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(tabs->isTabEnabled(i));
    EXPECT_EQ(window.size(), QSize(750, 500));
    window.connectionChanged(true);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(tabs->isTabEnabled(i));
    EXPECT_EQ(tabs->currentIndex(), 3);
    // A log-in again leaves the user on the page they were on.
    tabs->setCurrentIndex(1);
    window.connectionChanged(true);
    EXPECT_EQ(tabs->currentIndex(), 1);
    tabs->setCurrentIndex(2);
    // Losing the connection moves the user to the settings page, but page 2 is remembered and
    // comes back with the next success.
    window.connectionChanged(false);
    EXPECT_EQ(tabs->currentIndex(), 3);
    EXPECT_TRUE(log().contains("INFO Connection failed!"));
    // ... also when the connection was lost in between.
    window.connectionChanged(true);
    EXPECT_EQ(tabs->currentIndex(), 2);
}

TEST_F(Shell, LanguageSwitchRebuildsThePages)
{
    auto* app = qobject_cast<Application*>(qApp);
    ASSERT_NE(app, nullptr);
    AdminGUI window;
    // The two connections close a circle: the language box signals the window, the window asks the
    // application for the new translator, and the application tells the window to rebuild its
    // pages.
    QObject::connect(app, &Application::translateAll, &window, &AdminGUI::translateAll);
    QObject::connect(&window, &AdminGUI::setTranslation, app, &Application::setTranslator);
    window.connectionChanged(true);

    auto* page = qobject_cast<ViewSettings*>(window.tabs()->widget(3));
    ASSERT_NE(page, nullptr);
    // The whole circle runs within this call, so the stored locale and the new texts can be
    // checked at once.
    page->languageBox()->setCurrentText("English");
    EXPECT_EQ(settings->locale(), "en_US");
    EXPECT_EQ(window.windowTitle(), "Talvex v1.0");
    QStringList labels;
    for (int i = 0; i < window.tabs()->count(); ++i)
        labels << window.tabs()->tabText(i);
    EXPECT_EQ(labels, QStringList({"About", "Keys", "Certificates", "Settings"}));
    // The pages are new objects, but the state of the log-in has to carry over to them; otherwise
    // a change of language would lock the user out until the next log-in.
    EXPECT_TRUE(window.tabs()->isTabEnabled(0));
    // The rebuild replaces the page, so the earlier pointer must not be used any more and is
    // fetched again from the tab.
    page = qobject_cast<ViewSettings*>(window.tabs()->widget(3));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->languageBox()->currentText(), "English");
    EXPECT_TRUE(log().contains("INFO Set system local: en_US"));

    // The name set here stands in for the system's locale. DEFAULT is stored as the word itself
    // while the texts follow that name: ru_RU gives Russian, and en_GB gives English although the
    // list offers only en_US.
    Application::setSystemLocaleName("ru_RU");
    app->setTranslator("DEFAULT");
    EXPECT_EQ(settings->locale(), "DEFAULT");
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Талвекс v1.0"));
    Application::setSystemLocaleName("en_GB");
    app->setTranslator("DEFAULT");
    EXPECT_EQ(window.windowTitle(), "Talvex v1.0");
    // Qt's own texts (standard buttons, file dialogs) follow the language.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");
    app->setTranslator("ru_RU");
    EXPECT_EQ(window.tabs()->tabText(1), QString::fromUtf8("Список ключей"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString::fromUtf8("Отмена"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Save"), QString::fromUtf8("Сохранить"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "File &name:"), QString::fromUtf8("&Имя файла:"));
    app->setTranslator("en_US");
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");
    app->setTranslator("ru_RU");
    Application::setSystemLocaleName(QString());
}

// However a dialog was placed, it opens inside the screen's available area,
// shrunk where it is larger.
TEST_F(Shell, DialogsOpenInsideTheScreen)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The cases are built from the real area, so they hold for any screen size. In the second, the
    // left edge is 100 short of the right border and the width is 300, so about 200 pixels would
    // lie outside.
    const struct {
        const char* name;
        QRect asked;
    } rows[] = {
        {"above and left", QRect(area.left() - 80, area.top() - 50, 300, 200)},
        {"below and right", QRect(area.right() - 100, area.bottom() - 40, 300, 200)},
        {"larger than the screen", QRect(area.left() + 10, area.top() + 10, area.width() + 200, area.height() + 100)},
        {"inside", QRect(area.left() + 20, area.top() + 30, 300, 200)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QDialog dialog;
        dialog.setGeometry(row.asked);
        dialog.show();
        // The position is settled only when the window has really been shown, and the frame's size
        // may not be known before that.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // The frame is checked and not just the contents, since a title bar outside the screen
        // could not be reached with the mouse.
        EXPECT_TRUE(area.contains(dialog.frameGeometry())) << dialog.frameGeometry().x() << "," << dialog.frameGeometry().y()
                                                           << " " << dialog.frameGeometry().width() << "x"
                                                           << dialog.frameGeometry().height();
        // A place that already fits must be kept exactly; the correction may touch only dialogs
        // that stick out.
        if (area.contains(row.asked)) {
            EXPECT_EQ(dialog.geometry(), row.asked);
        }
    }
}

// The desktop's own boxes: one accepting word per language, and a box of
// no window of ours stays above every window (the service's password window
// among them) rather than opening under it.
TEST_F(Shell, DesktopBoxesSayOkAndStayOnTop)
{
    QWidget owner;
    owner.show();
    // The Russian "ОК" is written with Cyrillic letters and the English "OK" with Latin ones. They
    // look alike but compare as different, so retyping one of them breaks its row.
    const struct {
        bool english;
        QWidget* parent;
        bool detailed;
        const char* ok;
        bool onTop;
    } rows[] = {
        {false, nullptr, false, "ОК", true},
        {false, nullptr, true, "ОК", true},
        {false, &owner, false, "ОК", false},
        {true, nullptr, false, "OK", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.ok) + (row.parent ? " parent" : "") + (row.detailed ? " detailed" : ""));
        // The language is set before the box is made, because the button gets its text when the
        // box is built.
        english(row.english);
        QString buttonText;
        bool onTop = false;
        QTimer poll;
        // The box blocks the call below in its own event loop, and the timer runs within that
        // loop. It notes what is to be checked and then accepts the box; without this the test
        // would hang. Ticks that find no box just wait for the next one.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            buttonText = box->button(QMessageBox::Ok)->text();
            onTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            box->accept();
        });
        poll.start(20);
        // These calls go to the real desktop implementation and open true message boxes, unlike
        // the recording fake that the other tests use.
        if (row.detailed)
            desktopInteraction()->detailedBox(Interaction::Box::Warning, row.parent, "T", "text", "details");
        else
            desktopInteraction()->messageBox(Interaction::Box::Warning, row.parent, "T", "text");
        poll.stop();
        EXPECT_EQ(buttonText, QString::fromUtf8(row.ok));
        EXPECT_EQ(onTop, row.onTop);
        english(false);
    }
}

TEST_F(Shell, ExceptionFromAHandlerIsShownAndLogged)
{
    QPushButton button("go");
    QObject::connect(&button, &QPushButton::clicked,
                     [] { throw ExceptionBox(QString::fromUtf8("Необходимо выбрать сертификат!")); });
    button.show();
    // The handler's exception does not reach the test: the click returns normally, and by then the
    // text has become both a box and an ERROR line in the log.
    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_EQ(desktop().boxes.size(), 1u);
    EXPECT_EQ(desktop().boxes[0].title, QString::fromUtf8("Ошибка"));
    EXPECT_EQ(desktop().boxes[0].text, QString::fromUtf8("Необходимо выбрать сертификат!"));
    EXPECT_TRUE(log().contains(QString::fromUtf8("ERROR Необходимо выбрать сертификат!")));
    // A second click shows that the program goes on working after the first exception and reports
    // the next one in the same way.
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(desktop().boxes.size(), 2u);
}

TEST_F(Shell, SecondInstanceEndsAtOnce)
{
    // The folder is removed so that the program's own function makes it anew; the check of its
    // permissions further down is then about a folder made by this code and not by a test helper.
    QDir(testHome() + "/.Talvex").removeRecursively();
    talvexFolder();
    Settings(testHome() + "/.Talvex/config_admin.ini").setServerPort("1");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The children get the same home, so they share one profile and one lock. The offscreen
    // platform lets them run without a display.
    env.insert("HOME", testHome());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(TALVEXCONTROL_PATH, QStringList());
    ASSERT_TRUE(first.waitForStarted());
    // One per desktop session: the lock is named by the display.
    const QString lock =
        testHome() + "/.Talvex/" + QString::fromStdString(platform::perSessionName("TalvexControlMutex", ".lock"));
    // The second start must wait until the first holds its lock, or the two would race and either
    // might win.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(lock); }, testsupport::scaledMs(30000)));
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(TALVEXCONTROL_PATH, QStringList());
    ASSERT_TRUE(second.waitForFinished(testsupport::scaledMs(10000)));
    // The second process ends by itself with this code, and the first must still be running
    // afterwards.
    EXPECT_EQ(second.exitCode(), 255);
    EXPECT_EQ(first.state(), QProcess::Running);
    // A killed process cannot clean up after itself, which is just what the third start needs: a
    // lock whose owner is gone.
    first.kill();
    first.waitForFinished(5000);
    // The profile folder must give its group and others no right to read, as it holds the user's
    // settings and logs.
    EXPECT_EQ(QFileInfo(testHome() + "/.Talvex").permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    // The lock of a process that is gone does not stop the next start.
    QProcess third;
    third.setProcessEnvironment(env);
    third.start(TALVEXCONTROL_PATH, QStringList());
    ASSERT_TRUE(third.waitForStarted());
    // False means that the process was still running when the time was up. A start turned away by
    // the lock would have ended by itself, as the second one did.
    EXPECT_FALSE(third.waitForFinished(1500));
    third.terminate();
    third.waitForFinished(5000);
}

}  // namespace
