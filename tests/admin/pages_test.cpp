// The list pages against the scripted service: requests on show, rows,
// import bodies, exported files, deletions and runs of the service program.
#include "PageTestSupport.h"

#include "DialogViewCertInfo.h"
#include "PageTools.h"
#include "ViewCertsStorage.h"
#include "ViewCrlsList.h"
#include "ViewCsrsList.h"
#include "ViewKeysList.h"
#include "ViewInfo.h"
#include "Widgets.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QApplication>
#include <QFileDialog>
#include <QFile>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTranslator>

namespace {

// Scripts a key list of three entries of which two are strings. The object between K1 and K2 has
// no info reply, and the tests expect two rows and two info requests, so an entry that is no
// string must be skipped. K1 has an algorithm number the page can name, K2 one it shows as empty
// text. K2 expires in 2020 and K1 in 2030, so sorting by date turns the order of the list round.
void keysService()
{
    service().reply("GET", "/api/kmanager/domestic/keys", json(R"(["K1",{"other":"x"},"K2"])"));
    service().reply("GET", "/api/kmanager/domestic/keys/K1",
                    json(R"({"usi":"K1","name":"first","algorithm":"1.2.643.7.1.1.1.1","notAfter":"2030-01-02T03:04:05Z"})"));
    service().reply("GET", "/api/kmanager/domestic/keys/K2",
                    json(R"({"usi":"K2","name":"second","algorithm":"9.9","notAfter":"2020-05-06T07:08:09Z"})"));
}

// Runs f from the event loop, as a click does: what it throws reaches the
// application's handler.
void deliver(const std::function<void()>& f)
{
    // The zero timer only queues f; processEvents then runs it before deliver returns. The caller
    // can therefore check the result on the next line, and references captured by f are still
    // alive when it runs.
    QTimer::singleShot(0, f);
    QCoreApplication::processEvents();
}

}  // namespace

TEST(PageTools, FileNamesAreCleaned)
{
    // Each character that is not kept becomes one underscore: the slash and the colon of "a/b:c"
    // give "a_b_c".
    EXPECT_EQ(cleanFileName("a/b:c"), "a_b_c");
    // Letters beyond ASCII, blanks, digits, minus, underscore, plus and dot are kept as they are.
    EXPECT_EQ(cleanFileName("Иван Петров-2_x+y.z"), "Иван Петров-2_x+y.z");
    // A run of replaced characters gives a single underscore: "</" before the second b is two
    // characters but one "_". The blanks around "&" are kept, so its underscore stands apart from
    // the one made of ">".
    EXPECT_EQ(cleanFileName("<b>Bold</b> & Co"), "_b_Bold_b_ _ Co");
    // The literal holds two slashes and two backslashes; the four together give one underscore.
    EXPECT_EQ(cleanFileName("a//\\\\b"), "a_b");
}

// --- keys --------------------------------------------------------------------

TEST_F(PageTest, KeysLoadOnShowWithOneInfoRequestPerKey)
{
    keysService();
    ViewKeysList page;
    page.show();
    // The requests are compared as a whole list, so their order counts too: the list first, then
    // the info of each key in the order of the list.
    EXPECT_EQ(sent(), QStringList({"GET /api/kmanager/domestic/keys", "GET /api/kmanager/domestic/keys/K1",
                                   "GET /api/kmanager/domestic/keys/K2"}));
    TableWidget* table = page.table();
    ASSERT_EQ(table->rowCount(), 2);
    // Column 0 holds the key's identifier and is hidden from the user. The tests read it to tell
    // which key a row stands for, whatever the sorting.
    EXPECT_TRUE(table->isColumnHidden(0));
    EXPECT_EQ(tableColumn(table, 0), QStringList({"K1", "K2"}));
    EXPECT_EQ(tableColumn(table, 1), QStringList({"first", "second"}));
    EXPECT_EQ(tableColumn(table, 2), QStringList({QString::fromUtf8("ГОСТ Р 34.10-2012 256"), ""}));
    // The cell must hold a date value and not just text, or sorting by this column could not
    // follow time. The expected value is built in local time from the same digits the reply has,
    // and QDateTime compares points in time.
    EXPECT_EQ(table->item(0, 3)->data(Qt::DisplayRole).toDateTime(),
              QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5)));
    // Chronological, not textual, order.
    table->toggleSort(3);
    EXPECT_EQ(tableColumn(table, 0), QStringList({"K2", "K1"}));

    // Shown again with rows: nothing asked; disabled: emptied.
    service().forget();
    // The requests recorded so far were dropped just before, so an empty list here means that
    // showing a page that still has its rows asks nothing again.
    page.hide();
    page.show();
    EXPECT_TRUE(sent().isEmpty());
    // Disabling the page empties the table as well, so no rows of the earlier connection stay in
    // view.
    page.setEnabled(false);
    EXPECT_EQ(table->rowCount(), 0);
    // The first two buttons are left out of the check; those from index 2 on, among them export,
    // information and deletion, work on a chosen key and must be off once the rows are gone.
    for (QPushButton* b : page.buttons().mid(2))
        EXPECT_FALSE(b->isEnabled());
    // Row 0 no longer exists here. The call stands for a selection that comes after the table was
    // emptied, and the page has to bear it.
    table->selectRow(0);
}

TEST_F(PageTest, KeyActionsNeedASelection)
{
    // The page is loaded with rows on purpose: the message must come from the missing selection,
    // not from an empty table.
    keysService();
    ViewKeysList page;
    page.show();
    service().forget();
    QMenu* menu = page.contextMenu();
    // The count of six includes separators, which the loop passes over.
    ASSERT_EQ(menu->actions().size(), 6);
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        desktop().boxes.clear();
        // Clearing the selection model drops the current index along with the selection, so an
        // action can't fall back on the current row.
        page.table()->selectionModel()->clear();
        // Triggered through the event loop, so that an exception ends in the application's handler
        // and shows as a box, instead of leaving the test through this call.
        deliver([action] { action->trigger(); });
        ASSERT_EQ(desktop().boxes.size(), 1u) << action->text().toStdString();
        EXPECT_EQ(desktop().boxes[0].text, QString::fromUtf8("Необходимо выбрать ключ!"));
    }
    // Checked after the loop for the whole menu: without a key an action stops before it asks the
    // service or puts a question to the user.
    EXPECT_TRUE(sent().isEmpty());
    EXPECT_TRUE(desktop().questions.empty());
}

TEST_F(PageTest, KeyImportSendsNameAndKeyBytes)
{
    const QString path = exportDir + "my.key.bin";
    // Three bytes and ten characters make the length 13. The byte 0xff can't occur in UTF-8, so a
    // key passed through text on its way to base64 would come out changed.
    const QByteArray key("\x01\x02\xff key bytes", 13);
    {
        // The block ends the life of the QFile, which closes it and writes out its buffer before
        // the page reads the same path.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(key);
    }
    // Opening for writing creates the file, and the temporary closes it at the end of the
    // statement, which leaves a file of zero bytes.
    QFile(exportDir + "empty.key").open(QIODevice::WriteOnly);
    keysService();
    service().reply("POST", "/api/kmanager/domestic/keys/import", json(R"({"usi":"K3"})"));
    ViewKeysList page;

    struct Row {
        const char* name;
        QString file;
        QString typed;  // null: the dialog is cancelled
        QByteArray body;  // empty: nothing sent
    };
    // Null and empty text differ here: "" is typed as nothing and accepted, so the placeholder is
    // sent as the name, while QString() stands for a cancelled dialog. The typed name has quotes
    // to show that they are escaped in the JSON body. For the last two rows the dialog would be
    // accepted, yet nothing may be sent, as there are no key bytes.
    const std::vector<Row> rows = {
        {"placeholder name", path, "", "{\"name\":\"my\",\"key\":\"" + key.toBase64() + "\"}"},
        {"typed name", path, QString::fromUtf8("ключ \"A\""),
         "{\"name\":\"" + QString::fromUtf8("ключ \\\"A\\\"").toUtf8() + "\",\"key\":\"" + key.toBase64() + "\"}"},
        {"cancelled", path, QString(), {}},
        {"empty file", exportDir + "empty.key", "", {}},
        {"no file chosen", QString(), "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        service().forget();
        desktop().reset();
        desktop().fileName = row.file;
        QString placeholder;
        // Answers the name dialog in the user's place. The placeholder is read before the row
        // decides between cancel and accept.
        desktop().onDialog = [&](QDialog& dialog) {
            auto* edit = dialog.findChild<QLineEdit*>("keyName");
            placeholder = edit->placeholderText();
            if (row.typed.isNull())
                return int(QDialog::Rejected);
            edit->setText(row.typed);
            return int(QDialog::Accepted);
        };
        // The click is called by name as a slot and runs at once in this thread, so the requests
        // can be read on the next line.
        QMetaObject::invokeMethod(page.buttons()[1], "click");
        const std::vector<Recorded> work = service().work();
        if (row.body.isEmpty()) {
            EXPECT_TRUE(work.empty());
            continue;
        }
        // The file is "my.key.bin" and the suggested name is "my": the name is cut at the first
        // dot, not at the last.
        EXPECT_EQ(placeholder, "my");
        // At least two, because the reload asks for the list and then goes on with the info of its
        // keys; the lines below fix the first two.
        ASSERT_GE(work.size(), 2u);
        EXPECT_EQ(work[0].path, "/api/kmanager/domestic/keys/import");
        EXPECT_EQ(work[0].body, row.body);
        // Reloaded before the success text.
        EXPECT_EQ(work[1].path, "/api/kmanager/domestic/keys");
        // The scripted list still names just K1 and K2, so the count stays 2 after the import. K3
        // in the status text below therefore comes from the import reply and not from the table.
        EXPECT_EQ(page.table()->rowCount(), 2);
        EXPECT_EQ(status(), QString::fromUtf8("Ключ K3 успешно импортирован"));
    }
    EXPECT_TRUE(desktop().boxes.empty());
}

TEST_F(PageTest, KeyExportWritesTheDecodedBytesOwnerOnly)
{
    keysService();
    // Four bytes, eighteen characters and two bytes make 24. The length has to be given, because
    // the third byte is zero and a length taken from the string would end after two bytes.
    const QByteArray container("\x30\x82\x00\x10 secret container \x00\x01", 24);
    service().reply("POST", "/api/kmanager/domestic/keys/K2/export",
                    json("{\"value\":\"" + container.toBase64() + "\"}"));
    ViewKeysList page;
    page.show();
    const QString target = exportDir + "K2.key";
    {
        // The old text has 36 characters and the key 24 bytes, so without truncation twelve old
        // bytes would stay at the end. The mode set below is 0644, which the export has to bring
        // down to 0600.
        QFile old(target);  // a wider file that was there is narrowed
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old longer content that must go away");
        old.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    desktop().fileName = target;
    page.table()->selectRow(1);
    QMetaObject::invokeMethod(page.buttons()[2], "click");
    ASSERT_EQ(desktop().saveOffers.size(), 1u);
    // The name offered is the key's identifier K2, not its name "second", and it has no extension
    // yet. The path chosen ends in ".key", which passes for the filter's "*.KEY", so nothing is
    // added to it.
    EXPECT_EQ(desktop().saveOffers[0], exportDir + "K2|Key File(*.KEY)");
    EXPECT_EQ(fileBytes(target), container);
    // The mode is compared whole: reading and writing for the owner, nothing for group and others.
    EXPECT_EQ(fileMode(target), 0600);
    EXPECT_EQ(status(), QString::fromUtf8("Ключ ") + target + QString::fromUtf8(" экспортирован"));

    // A fresh file, and the dialog cancelled.
    const QString fresh = exportDir + "fresh.key";
    desktop().fileName = fresh;
    QMetaObject::invokeMethod(page.buttons()[2], "click");
    EXPECT_EQ(fileMode(fresh), 0600);
    // An empty file name stands for a cancelled save dialog. The status text checked next must
    // still be the one of the export before it.
    desktop().fileName.clear();
    QMetaObject::invokeMethod(page.buttons()[2], "click");
    EXPECT_EQ(status(), QString::fromUtf8("Ключ ") + fresh + QString::fromUtf8(" экспортирован"));
    EXPECT_TRUE(desktop().boxes.empty());
    // The folders on this path do not exist. The failure must reach the user as a box with the
    // path and the reason, and the log as an ERROR line with the same path.
    desktop().fileName = exportDir + "no/such/folder/x.key";
    QMetaObject::invokeMethod(page.buttons()[2], "click");
    ASSERT_EQ(desktop().boxes.size(), 1u);
    EXPECT_EQ(desktop().boxes[0].text, QString::fromUtf8("Не удалось сохранить файл\n") + exportDir +
                                           QString::fromUtf8("no/such/folder/x.key\nПричина: папка не существует"));
    EXPECT_TRUE(fileBytes(testHome() + "/.Talvex/logs/TalvexControl.log")
                    .contains("ERROR Can't open file: \"" + exportDir.toUtf8() + "no/such/folder/x.key\""));
}

TEST_F(PageTest, KeyDeletionAfterConfirmationRemovesTheRowOfTheDeletedKey)
{
    keysService();
    ViewKeysList page;
    page.show();
    page.table()->selectRow(0);

    // The first answer refuses, so the row must stay. The question names the key by its name
    // "first", while the request and the status text further down use the identifier K1.
    desktop().answers = {false};
    QMetaObject::invokeMethod(page.buttons()[5], "click");
    ASSERT_EQ(desktop().questions.size(), 1u);
    EXPECT_EQ(desktop().questions[0], QString::fromUtf8("Талвекс|Удалить ключ \"first\"?"));
    service().forget();
    EXPECT_TRUE(sent().isEmpty());
    EXPECT_EQ(page.table()->rowCount(), 2);

    // While the deletion waits the user moves to the other row.
    service().reply("DELETE", "/api/kmanager/domestic/keys/K1", json({}, 200, 300));
    desktop().answers = {true};
    // Set up before the click, since the click returns only when the deletion is over. The timer
    // fires while the scripted reply is still held back and makes K2's row the current one. If the
    // page took the current row once the reply came, it would remove K2 instead of K1.
    QTimer::singleShot(100, &page, [&page] { page.table()->setCurrentCell(1, 1); });
    QMetaObject::invokeMethod(page.buttons()[5], "click");
    EXPECT_EQ(sent(), QStringList({"DELETE /api/kmanager/domestic/keys/K1"}));
    EXPECT_EQ(tableColumn(page.table(), 0), QStringList({"K2"}));
    EXPECT_EQ(status(), QString::fromUtf8("Ключ K1 успешно удалён!"));

    // A failed deletion leaves the row.
    service().reply("DELETE", "/api/kmanager/domestic/keys/K2",
                    json(R"({"code":5,"message":"no"})", 500));
    desktop().answers = {true};
    // K2 has moved up to row 0 now that K1 is gone.
    page.table()->selectRow(0);
    QMetaObject::invokeMethod(page.buttons()[5], "click");
    EXPECT_EQ(page.table()->rowCount(), 1);
}

TEST_F(PageTest, KeyInformationDialogAndItsCertificateButton)
{
    keysService();
    ViewKeysList page;
    page.show();
    // One storage with no certificates is enough: the test is about which requests the button
    // sends, not about what they find.
    service().reply("GET", "/api/storage/", json(R"([{"name":"current"}])"));
    service().reply("GET", "/api/storage/current/certs", json("[]"));
    page.table()->selectRow(0);
    QString html;
    desktop().onDialog = [&](QDialog& dialog) {
        auto* info = qobject_cast<ViewInfo*>(&dialog);
        // ASSERT_NE can't be used here, because it returns without a value and the lambda must
        // return an int. So the check is an EXPECT and the null case leaves by hand.
        EXPECT_NE(info, nullptr);
        if (!info)
            return 0;
        html = info->textBox()->toPlainText();
        // Drops the requests made for the list and the dialog, so that the comparison at the end
        // of the test sees just those of the button clicked next.
        service().forget();
        QMetaObject::invokeMethod(dialog.findChildren<QPushButton*>().value(0), "click");
        return 0;
    };
    QMetaObject::invokeMethod(page.buttons()[4], "click");
    ASSERT_EQ(desktop().dialogs.size(), 1u);
    EXPECT_EQ(desktop().dialogs[0], QString::fromUtf8("Просмотр информации о ключе - first"));
    EXPECT_TRUE(html.trimmed().startsWith(QString::fromUtf8("Имя\n: \nfirst\nТип ключа\n: \nКлюч подписи\nАлгоритм\n")))
        << html.toStdString();
    // "Сертификат" asks for the key's certificate in every storage.
    EXPECT_EQ(sent(), QStringList({"GET /api/storage/", "GET /api/storage/current/certs"}));
}

// --- certificate requests ----------------------------------------------------

namespace {
// Three bytes, thirteen characters and two bytes make 18. The length is given because the zero
// byte near the end would cut the data short.
const QByteArray csrDer("\x30\x81\x05 request der \x00\xff", 18);

// C1 has a common name with characters unfit for a file name and is the request whose content can
// be fetched. C2 has an info reply alone, which is enough for a row and for deletion.
void csrsService()
{
    service().reply("GET", "/api/storage/current/csrs", json(R"(["C1","C2"])"));
    service().reply("GET", "/api/storage/current/csrs/C1/info",
                    json(R"({"usi":"C1","subjectName":"C=RU;CN=a/b:c","addDateTime":"2026-01-01T10:00:00Z"})"));
    service().reply("GET", "/api/storage/current/csrs/C2/info",
                    json(R"({"usi":"C2","subjectName":"CN=Second","addDateTime":"2025-01-01T10:00:00Z"})"));
    service().reply("GET", "/api/storage/current/csrs/C1",
                    json("{\"usi\":\"C1\",\"value\":\"" + csrDer.toBase64() + "\"}"));
}
}  // namespace

TEST_F(PageTest, RequestsListAndFileForms)
{
    csrsService();
    ViewCsrsList page;
    page.show();
    EXPECT_EQ(sent(), QStringList({"GET /api/storage/current/csrs", "GET /api/storage/current/csrs/C1/info",
                                   "GET /api/storage/current/csrs/C2/info"}));
    // Column 1 shows the common name cut out of the subject, "a/b:c" from "C=RU;CN=a/b:c", and
    // shows it as it is; cleaning is for file names.
    EXPECT_EQ(tableColumn(page.table(), 1), QStringList({"a/b:c", "Second"}));
    page.table()->selectRow(0);

    const QByteArray b64 = csrDer.toBase64();
    struct Row {
        const char* file;
        QByteArray content;
    };
    // The extension of the chosen file decides the form: ".csr" gives the text form with CRLF line
    // ends and none after the last line, ".bin" the bare bytes. "req.CSR" gets the bytes too, so
    // the text form is tied to the lower-case spelling.
    const std::vector<Row> rows = {
        {"req.csr", "-----BEGIN CERTIFICATE REQUEST-----\r\n" + b64 + "\r\n-----END CERTIFICATE REQUEST-----"},
        {"req.bin", csrDer},
        {"req.CSR", csrDer},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        desktop().saveOffers.clear();
        desktop().fileName = exportDir + row.file;
        QMetaObject::invokeMethod(page.buttons()[3], "click");
        ASSERT_EQ(desktop().saveOffers.size(), 1u);
        // The name offered is the cleaned common name, "a_b_c" for "a/b:c". It does not depend on
        // the file chosen, so it is the same for each row.
        EXPECT_EQ(desktop().saveOffers[0], exportDir + "a_b_c|PKCS#10 (*.csr);;" + QString::fromUtf8("Двоичный файл (*.bin)"));
        EXPECT_EQ(fileBytes(exportDir + row.file), row.content);
        EXPECT_EQ(status(), QString::fromUtf8("Файл ") + exportDir + row.file +
                                QString::fromUtf8(" успешно сохранён!"));
    }
}

// The desktop's own save dialog, answered as a user does: the filter chosen,
// a bare name typed. The name gets the filter's extension and the request is
// written in that filter's form.
TEST_F(PageTest, SavedRequestsTakeTheExtensionOfTheChosenFilter)
{
    csrsService();
    ViewCsrsList page;
    page.show();
    page.table()->selectRow(0);
    const QByteArray pem = "-----BEGIN CERTIFICATE REQUEST-----\r\n" + csrDer.toBase64() +
                           "\r\n-----END CERTIFICATE REQUEST-----";
    // The first two rows type a bare name and expect the extension of the filter chosen, 0 for
    // ".csr" and 1 for ".bin". In the last two the extension is already there and must not be
    // added twice.
    const struct {
        int filter;
        const char* typed;
        const char* saved;
        QByteArray content;
    } rows[] = {
        {0, "req", "req.csr", pem},
        {1, "raw", "raw.bin", csrDer},
        {0, "named.csr", "named.csr", pem},
        {1, "other.bin", "other.bin", csrDer},
    };
    // From here the real file dialog opens. The scripted interaction has to be put back after the
    // loop, because the last case answers through desktop() again.
    Interaction::install(desktopInteraction());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        bool answered = false;
        // The click below doesn't return while the dialog is open. The timer fires inside the
        // dialog's own event loop, which is the one chance to type into it.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // The timer keeps firing, both before the dialog is up and while it closes; the flag
            // makes sure that it is answered once.
            if (!dialog || answered)
                return;
            answered = true;
            const QStringList filters = dialog->nameFilters();
            ASSERT_EQ(filters.size(), 2);
            dialog->selectNameFilter(filters[row.filter]);
            // Selecting a filter from code is not the same as a user choosing it, so the signal
            // the user's choice would send is emitted by hand.
            emit dialog->filterSelected(filters[row.filter]);
            // This is the object name Qt gives the line edit in its own file dialog; a native
            // dialog of the platform would not have it.
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            name->setText(exportDir + row.typed);
            QTest::keyClick(name, Qt::Key_Return);
        });
        // Must run before the click, which blocks until the dialog is closed.
        poll.start(20);
        QMetaObject::invokeMethod(page.buttons()[3], "click");
        poll.stop();
        EXPECT_TRUE(answered);
        EXPECT_EQ(fileBytes(exportDir + row.saved), row.content);
        // Where the name was completed, no second file may be left under the bare name. Rows whose
        // typed and saved names are equal are excluded, since there the file must exist.
        EXPECT_FALSE(QFile::exists(exportDir + row.typed) && QString(row.typed) != row.saved);
    }
    Interaction::install(&desktop());

    // Through the scripted seam, a name without any of the filter's
    // extensions is saved with the first filter's.
    desktop().fileName = exportDir + "bare";
    QMetaObject::invokeMethod(page.buttons()[3], "click");
    EXPECT_EQ(fileBytes(exportDir + "bare.csr"), pem);
    EXPECT_EQ(status(), QString::fromUtf8("Файл ") + exportDir + "bare.csr" + QString::fromUtf8(" успешно сохранён!"));
}

TEST(SaveFilters, Extensions)
{
    // An extension is matched without regard to case and kept as typed, so "a.CSR" stays. One that
    // is not in the filter is added to and not replaced: "a.txt" becomes "a.txt.csr". With several
    // filters a match with any is enough, so "a.bin" stays. "*" adds nothing, and a path with no
    // file name, empty or ending in a slash, comes back unchanged, so a cancelled dialog stays a
    // cancelled one.
    const struct {
        const char *path, *filter, *out;
    } rows[] = {
        {"/t/a", "PKCS#10 (*.csr)", "/t/a.csr"},
        {"/t/a.csr", "PKCS#10 (*.csr)", "/t/a.csr"},
        {"/t/a.CSR", "PKCS#10 (*.csr)", "/t/a.CSR"},
        {"/t/a.txt", "PKCS#10 (*.csr)", "/t/a.txt.csr"},
        {"/t/a.bin", "PKCS#10 (*.csr);;Binary (*.bin) ", "/t/a.bin"},
        {"/t/a", "Binary (*.bin) ", "/t/a.bin"},
        {"/t/k", "Key File(*.KEY)", "/t/k.KEY"},
        {"/t/k.key", "Key File(*.KEY)", "/t/k.key"},
        {"/t/a", "All (*)", "/t/a"},
        {"", "PKCS#10 (*.csr)", ""},
        {"/t/dir/", "PKCS#10 (*.csr)", "/t/dir/"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(withFilterSuffix(r.path, r.filter), QString(r.out)) << r.path << " " << r.filter;
}

TEST_F(PageTest, RequestDeletionAndMissingSelection)
{
    csrsService();
    service().reply("DELETE", "/api/storage/current/csrs/C2", json({}));
    ViewCsrsList page;
    page.show();
    service().forget();
    // The button is disabled without a selection; the menu entry is not.
    EXPECT_FALSE(page.buttons()[4]->isEnabled());
    // The last menu entry is the deletion. It goes through the event loop so that a throw for the
    // missing selection becomes the box checked next.
    deliver([&page] { page.contextMenu()->actions().last()->trigger(); });
    ASSERT_EQ(desktop().boxes.size(), 1u);
    EXPECT_EQ(desktop().boxes[0].text, QString::fromUtf8("Необходимо выбрать запрос на сертификат!"));
    page.table()->selectRow(1);
    // The answers are used in order: the first click is refused and sends nothing, the second is
    // confirmed. The row stays selected in between, so it is not chosen again.
    desktop().answers = {false, true};
    QMetaObject::invokeMethod(page.buttons()[4], "click");
    EXPECT_TRUE(sent().isEmpty());
    QMetaObject::invokeMethod(page.buttons()[4], "click");
    // The question shows the whole subject, "CN=Second", where the table shows the common name
    // alone.
    EXPECT_EQ(desktop().questions.back(),
              QString::fromUtf8("Талвекс|Удалить запрос на сертификат \"CN=Second\"?"));
    EXPECT_EQ(sent(), QStringList({"DELETE /api/storage/current/csrs/C2"}));
    EXPECT_EQ(tableColumn(page.table(), 0), QStringList({"C1"}));
    EXPECT_EQ(status(), QString::fromUtf8("Запрос на сертификат C2 успешно удалён!"));
}

TEST_F(PageTest, RequestCreationSavesUnderTheCommonNameAndAddsTheRow)
{
    csrsService();
    ViewCsrsList page;
    page.show();
    service().forget();
    // The service answers a creation with an array of one entry that already holds the content, so
    // saving needs no further request for it. The info reply scripted next supplies the data of
    // the new row.
    service().reply("POST", "/api/storage/current/csrs",
                    json("[{\"usi\":\"C3\",\"value\":\"" + csrDer.toBase64() + "\"}]"));
    service().reply("GET", "/api/storage/current/csrs/C3/info",
                    json(R"({"usi":"C3","subjectName":"CN=New one","addDateTime":"2026-02-01T10:00:00Z"})"));
    // Both answers to the save question are tried on the same page; the row of the new request
    // must be there even when the user declines to save.
    for (const bool save : {true, false}) {
        SCOPED_TRACE(save);
        desktop().reset();
        desktop().answers = {save};
        desktop().fileName = exportDir + "new.bin";
        // The save question comes once the form is gone, not under it.
        bool formShownAtTheQuestion = false;
        desktop().onQuestion = [&formShownAtTheQuestion] {
            for (QWidget* w : QApplication::topLevelWidgets())
                formShownAtTheQuestion = formShownAtTheQuestion || (w->inherits("DialogCreateCsrs") && w->isVisible());
        };
        desktop().onDialog = [](QDialog& dialog) {
            // The scripted seam does not put the form on the screen by itself as a real run would.
            // Without this call the form would be invisible anyway, and the check at the question
            // would prove nothing.
            dialog.show();
            dialog.findChild<QLineEdit*>("commonName")->setText("New/one");
            QMetaObject::invokeMethod(dialog.findChild<QPushButton*>("create"), "click");
            return 0;
        };
        QMetaObject::invokeMethod(page.buttons()[1], "click");
        ASSERT_EQ(desktop().questions.size(), 1u);
        EXPECT_EQ(desktop().questions[0], QString::fromUtf8("Талвекс|Сохранить запрос?"));
        EXPECT_FALSE(formShownAtTheQuestion);
        if (save) {
            ASSERT_EQ(desktop().saveOffers.size(), 1u);
            // The name offered comes from what was typed in the form, "New/one" cleaned to
            // "New_one", and not from the subject "CN=New one" in the info reply.
            EXPECT_EQ(desktop().saveOffers[0], exportDir + "New_one|PKCS#10 (*.csr);;" + QString::fromUtf8("Двоичный файл (*.bin)"));
            EXPECT_EQ(fileBytes(exportDir + "new.bin"), csrDer);
        } else {
            EXPECT_TRUE(desktop().saveOffers.empty());
        }
        // The new row is looked for at the end of the table, after the requests that were there
        // before.
        EXPECT_EQ(cellText(page.table(), page.table()->rowCount() - 1, 0), "C3");
    }
}

// --- revocation lists --------------------------------------------------------

TEST_F(PageTest, RevocationListsImportExportAndDeleteThroughTheElevatedProgram)
{
    service().reply("GET", "/api/storage/trustedCA/crls/", json(R"(["L1"])"));
    service().reply("GET", "/api/storage/trustedCA/crls/L1/info",
                    json(R"({"usi":"L1","issuerName":"C=RU;CN=Root: CA","notBefore":"2026-01-01T00:00:00Z","nextUpdate":"2026-02-01T00:00:00Z"})"));
    const QByteArray der = fixture("asn/crl_v2.der");
    service().reply("GET", "/api/storage/trustedCA/crls/L1",
                    json("{\"usi\":\"L1\",\"value\":\"" + der.toBase64() + "\"}"));
    ViewCrlsList page;
    page.show();
    EXPECT_EQ(sent(), QStringList({"GET /api/storage/trustedCA/crls/", "GET /api/storage/trustedCA/crls/L1/info"}));
    EXPECT_EQ(tableColumn(page.table(), 1), QStringList({"Root: CA"}));
    page.table()->selectRow(0);

    desktop().fileName = exportDir + "list.crl";
    QMetaObject::invokeMethod(page.buttons()[3], "click");
    // Only the colon of "Root: CA" is replaced; the blank after it is kept, which gives "Root_
    // CA".
    EXPECT_EQ(desktop().saveOffers.back(), exportDir + "Root_ CA|Certificate Revocation List(*.crl)");
    EXPECT_EQ(fileBytes(exportDir + "list.crl"), der);

    const QString errorArg = "--errorfile=" + testHome() + "/.Talvex/errors.txt";
    // The blank in the folder name shows below that the path reaches the program as one argument
    // and is not split.
    desktop().fileName = exportDir + "with blank/list.crl";
    service().forget();
    QMetaObject::invokeMethod(page.buttons()[2], "click");
    ASSERT_EQ(desktop().programs.size(), 1u);
    EXPECT_EQ(desktop().programs[0].program, "/usr/bin/pkexec");
    // The first two arguments, which belong to the call of pkexec, are skipped; what follows is
    // the command, its operand and the file for error text.
    EXPECT_EQ(desktop().programs[0].arguments.mid(2),
              QStringList({"add-crl", exportDir + "with blank/list.crl", errorArg}));
    EXPECT_EQ(desktop().programs[0].msecs, 30000);
    // After the program has run, the page asks for the list again. value(0) gives an empty string
    // when nothing was sent, so a missing reload fails the check instead of reading past the end.
    EXPECT_EQ(sent().value(0), "GET /api/storage/trustedCA/crls/");

    // The reload has replaced the rows and with them the selection, so the row must be chosen
    // again before a deletion.
    page.table()->selectRow(0);
    desktop().answers = {false, true};
    QMetaObject::invokeMethod(page.buttons()[4], "click");
    // Still the one run of the import: the refused deletion started no program.
    EXPECT_EQ(desktop().programs.size(), 1u);
    EXPECT_EQ(desktop().questions.back(),
              QString::fromUtf8("Талвекс|Удалить список отозванных сертификатов \"Root: CA\"?"));
    page.table()->selectRow(0);
    QMetaObject::invokeMethod(page.buttons()[4], "click");
    ASSERT_EQ(desktop().programs.size(), 2u);
    EXPECT_EQ(desktop().programs[1].arguments.mid(2), QStringList({"remove-crl-by-usi", "L1", errorArg}));

    // A list the service does not return.
    service().reply("GET", "/api/storage/trustedCA/crls/L1", json(R"({"code":3,"message":"gone"})", 500));
    page.table()->selectRow(0);
    desktop().boxes.clear();
    QMetaObject::invokeMethod(page.buttons()[3], "click");
    // Two boxes come up for a failed fetch, and the order counts: the message about the export is
    // the second.
    ASSERT_EQ(desktop().boxes.size(), 2u);
    EXPECT_EQ(desktop().boxes[1].text, QString::fromUtf8("Не удалось экспортировать"));
}

// --- certificates ------------------------------------------------------------

namespace {
// Scripts two storages. A is expired, has a named key that the key service knows and can be
// fetched, with the given bytes as its content. B is valid until 2040, and its key KB has neither
// a name nor a reply. R, in the other storage, has no key and is its own issuer. The tests rest on
// these differences.
void certsService(const QByteArray& certificate)
{
    service().reply("GET", "/api/storage/", json(R"([{"name":"current"},{"name":"TrustedCA"}])"));
    service().reply("GET", "/api/storage/current/certs", json(R"(["A","B"])"));
    service().reply("GET", "/api/storage/TrustedCA/certs", json(R"(["R"])"));
    service().reply("GET", "/api/storage/current/certs/A/info",
                    json(R"({"usi":"A","subjectName":"C=RU;CN=a/b:c","issuerName":"CN=Root","notAfter":"2020-01-01T00:00:00Z","key":"KA","keyName":"my key"})"));
    service().reply("GET", "/api/storage/current/certs/B/info",
                    json(R"({"usi":"B","subjectName":"CN=Bee","issuerName":"CN=Root","notAfter":"2040-01-01T00:00:00Z","key":"KB"})"));
    service().reply("GET", "/api/storage/TrustedCA/certs/R/info",
                    json(R"({"usi":"R","subjectName":"CN=Root","issuerName":"CN=Root","notAfter":"2040-01-01T00:00:00Z"})"));
    service().reply("GET", "/api/kmanager/domestic/keys/KA", json(R"({"usi":"KA"})"));
    service().reply("GET", "/api/storage/current/certs/A",
                    json("{\"usi\":\"A\",\"value\":\"" + certificate.toBase64() + "\"}"));
    service().reply("GET", "/api/storage/current/certs/A/chain",
                    json(R"([{"usi":"A","subject":"CN=a/b:c"},{"usi":"R","subject":"CN=Root"}])"));
    service().reply("GET", "/api/storage/current/certs/A/verificationStatus", json(R"({"value":"ok"})"));
}
}  // namespace

TEST_F(PageTest, CertificatesOfTheChosenStorage)
{
    certsService(fixture("asn/ee256.der"));
    ViewCertsStorage storage;
    storage.show();
    auto* page = qobject_cast<ViewCertsList*>(storage.tabs()->widget(0));
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->storageBox()->count(), 2);
    EXPECT_EQ(page->storageBox()->itemText(0), QString::fromUtf8("Личное"));
    EXPECT_EQ(page->storageBox()->itemText(1), QString::fromUtf8("Доверенные корневые центры сертификации"));
    TableWidget* table = page->table();
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(tableColumn(table, 3), QStringList({"a/b:c", "Bee"}));
    EXPECT_EQ(tableColumn(table, 1), QStringList({"my key", ""}));
    // The icon marks a certificate whose key is at hand: A has one, as KA is answered by the key
    // service, and B has none, as nothing is scripted for KB.
    EXPECT_FALSE(table->item(0, 2)->icon().isNull());
    EXPECT_TRUE(table->item(1, 2)->icon().isNull());
    // A ended in 2020 and its date is red; B ends in 2040 and must not be. The result depends on
    // the clock of the machine.
    EXPECT_EQ(table->item(0, 5)->foreground().color(), QColor(Qt::red));
    EXPECT_NE(table->item(1, 5)->foreground().color(), QColor(Qt::red));

    service().forget();
    // Choosing the other storage must ask for that storage alone and replace the rows, not add to
    // them.
    page->storageBox()->setCurrentIndex(1);
    EXPECT_EQ(sent(), QStringList({"GET /api/storage/TrustedCA/certs", "GET /api/storage/TrustedCA/certs/R/info"}));
    EXPECT_EQ(tableColumn(table, 0), QStringList({"R"}));
}

TEST_F(PageTest, CertificateViewerExportAndProgramRuns)
{
    certsService(fixture("asn/ee256.der"));
    ViewCertsStorage storage;
    storage.show();
    auto* page = qobject_cast<ViewCertsList*>(storage.tabs()->widget(0));
    page->table()->selectRow(0);

    QString keyLine;
    // Reads the text while the dialog exists; it may be gone by the time the click returns, so a
    // copy is kept for the checks.
    desktop().onDialog = [&](QDialog& dialog) {
        keyLine = qobject_cast<DialogViewCertInfo*>(&dialog)->generalBox()->toPlainText();
        return 0;
    };
    QMetaObject::invokeMethod(page->buttons()[1], "click");
    ASSERT_EQ(desktop().dialogs.size(), 1u);
    EXPECT_TRUE(keyLine.contains(QString::fromUtf8("Закрытый ключ: my key"))) << keyLine.toStdString();
    EXPECT_TRUE(keyLine.contains(QString::fromUtf8("Сертификат успешно прошёл верификацию")));

    desktop().fileName = exportDir + "out.cer";
    QMetaObject::invokeMethod(page->buttons()[3], "click");
    EXPECT_EQ(desktop().saveOffers.back(), exportDir + "a_b_c|Certificate File(*.cer)");
    EXPECT_EQ(fileBytes(exportDir + "out.cer"), fixture("asn/ee256.der"));
    // Just the owner's two bits are checked here. A certificate is public, so unlike an exported
    // key it is not required to be closed to others.
    EXPECT_EQ(fileMode(exportDir + "out.cer") & 0600, 0600);

    // Import into "current": the service program itself, the path one argument.
    Interaction::install(desktopInteraction());
    // A program started from here inherits the environment, so both variables are cleared to keep
    // values set elsewhere out of this run.
    qunsetenv("FAKE_TALVEX_ERROR");
    qunsetenv("FAKE_TALVEX_EXIT");
    const QString withBlank = exportDir + "my cert.cer";
    desktop().fileName = withBlank;
    service().forget();
    // Scripts the dialogs and questions as the base does but passes program runs on to the real
    // desktop, so that a process is started and its arguments can be read from the file it writes.
    struct OpenOnly : ScriptedInteraction {
        ProgramRun runProgram(const QString& p, const QStringList& a, const QByteArray& i, int m) override
        {
            return desktopInteraction()->runProgram(p, a, i, m);
        }
    } real;
    real.fileName = withBlank;
    real.answers = {true};
    Interaction::install(&real);
    QMetaObject::invokeMethod(page->buttons()[2], "click");
    const QString errorArg = "--errorfile=" + testHome() + "/.Talvex/errors.txt";
    // One argument per line: the path with its blank stays on a single line, so it arrived whole.
    // The command comes first, with no pkexec, since the user's own storage needs no elevation.
    EXPECT_EQ(fileBytes(testHome() + "/talvex-args.txt"),
              ("add-certificate\n" + withBlank + "\n" + errorArg + "\n").toUtf8());
    EXPECT_EQ(sent().value(0), "GET /api/storage/current/certs");
    page->table()->selectRow(1);
    QMetaObject::invokeMethod(page->buttons()[4], "click");
    EXPECT_EQ(real.questions.back(), QString::fromUtf8("Талвекс|Удалить сертификат \"CN=Bee\"?"));
    EXPECT_EQ(fileBytes(testHome() + "/talvex-args.txt"),
              ("remove-certificate-by-usi\nB\n" + errorArg + "\n").toUtf8());
    // The installed object is a local of this test, so the scripted desktop is put back while it
    // still exists; the rest of the test reads desktop().
    Interaction::install(&desktop());

    // "TrustedCA": elevated.
    page->storageBox()->setCurrentIndex(1);
    page->table()->selectRow(0);
    desktop().programs.clear();
    // One answer is enough for both clicks on the delete button below: the first finds no
    // selection and asks nothing, so the answer is still there for the second. The file name set
    // on desktop() earlier also still holds and is the one expected for the import.
    desktop().answers = {true};
    QMetaObject::invokeMethod(page->buttons()[2], "click");
    QMetaObject::invokeMethod(page->buttons()[4], "click");
    ASSERT_EQ(desktop().programs.size(), 1u);  // the reload cleared the selection
    EXPECT_EQ(desktop().programs[0].program, "/usr/bin/pkexec");
    EXPECT_EQ(desktop().programs[0].arguments.mid(2),
              QStringList({"add-root-certificate", withBlank, errorArg}));
    page->table()->selectRow(0);
    QMetaObject::invokeMethod(page->buttons()[4], "click");
    ASSERT_EQ(desktop().programs.size(), 2u);
    EXPECT_EQ(desktop().programs[1].arguments.mid(2),
              QStringList({"remove-root-certificate-by-usi", "R", errorArg}));
}

// A revocation list chosen on the certificates tab is named for what it is
// and sent to its own tab; the service program is not run for it.
TEST_F(PageTest, RevocationListImportedAsACertificateIsToldWhereItBelongs)
{
    certsService(fixture("asn/ee256.der"));
    ViewCertsStorage storage;
    storage.show();
    auto* page = qobject_cast<ViewCertsList*>(storage.tabs()->widget(0));
    // Lists and certificates both come as ".der" and ".pem", so the extension can't tell them
    // apart and the page has to look at the content. Version 1 and version 2 lists are both
    // covered.
    const struct {
        const char* file;
        bool list;
    } rows[] = {{"asn/crl_v2.der", true}, {"asn/crl_v2.pem", true}, {"asn/crl_v1.der", true},
                {"asn/ee256.der", false}, {"asn/ee256.pem", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        desktop().reset();
        desktop().fileName = QString(TALVEX_TEST_DATA) + "/" + row.file;
        // The click goes as far as starting the program for a certificate, but desktop() just
        // records the run, so the test data is not imported anywhere.
        QMetaObject::invokeMethod(page->buttons()[2], "click");
        if (row.list) {
            EXPECT_TRUE(desktop().programs.empty());
            ASSERT_EQ(desktop().boxes.size(), 1u);
            EXPECT_EQ(desktop().boxes[0].text,
                      QString::fromUtf8("Файл является списком отзыва сертификатов (CRL), а не сертификатом. "
                                        "Импортируйте его на вкладке «Список отзыва сертификатов»."));
        } else {
            EXPECT_EQ(desktop().programs.size(), 1u);
            EXPECT_TRUE(desktop().boxes.empty());
        }
    }
}

// A save that cannot be written is a box naming the file and why; a save
// dialog cancelled says nothing.
TEST_F(PageTest, SaveFailuresAreToldAndCancelIsSilent)
{
    certsService(fixture("asn/ee256.der"));
    ViewCertsStorage storage;
    storage.show();
    auto* page = qobject_cast<ViewCertsList*>(storage.tabs()->widget(0));
    page->table()->selectRow(0);
    // A folder with the name of the file to be saved makes the write fail for a reason other than
    // a missing parent folder.
    QDir().mkpath(exportDir + "folder.cer");
    const struct {
        QString chosen;
        QString reason;  // empty: nothing shown
    } rows[] = {
        {QString(), QString()},
        {exportDir + QString::fromUtf8("нет такой/x.cer"), QString::fromUtf8("папка не существует")},
        {exportDir + "folder.cer", QString::fromUtf8("это папка")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.chosen.toStdString());
        desktop().reset();
        // A marker in the status line: after a cancelled save it must still be there, which shows
        // that neither success nor failure was reported.
        showStatusMessage("before");
        desktop().fileName = row.chosen;
        QMetaObject::invokeMethod(page->buttons()[3], "click");
        if (row.reason.isEmpty()) {
            EXPECT_TRUE(desktop().boxes.empty());
            EXPECT_EQ(status(), "before");
            continue;
        }
        ASSERT_EQ(desktop().boxes.size(), 1u);
        EXPECT_EQ(desktop().boxes[0].kind, Interaction::Box::Warning);
        EXPECT_EQ(desktop().boxes[0].text,
                  QString::fromUtf8("Не удалось сохранить файл\n") + row.chosen + QString::fromUtf8("\nПричина: ") + row.reason);
    }
}

TEST_F(PageTest, CertificateNotFound)
{
    certsService(fixture("asn/ee256.der"));
    service().reply("GET", "/api/storage/current/certs/A", json({}, 404));
    ViewCertsStorage storage;
    storage.show();
    auto* page = qobject_cast<ViewCertsList*>(storage.tabs()->widget(0));
    page->table()->selectRow(0);
    // The handler is called directly with an empty record and false, so the message is tested
    // without a request being sent by a button.
    page->responseGetCertByUsi(ReplyRecord(), false, nullptr);
    ASSERT_EQ(desktop().boxes.size(), 1u);
    EXPECT_EQ(desktop().boxes[0].title, QString::fromUtf8("Сообщение"));
    EXPECT_EQ(desktop().boxes[0].text, QString::fromUtf8("Сертификат не найден"));
}

TEST_F(PageTest, EnglishTexts)
{
    QTranslator translator;
    ASSERT_TRUE(translator.load(":/translation_en"));
    // Installed before the pages are built, because they take their texts while they are
    // constructed.
    QCoreApplication::installTranslator(&translator);
    {
        // The inner block destroys the pages before the translator is removed, so none of them has
        // to go through a change of language.
        ViewKeysList keys;
        EXPECT_EQ(keys.buttons()[0]->toolTip(), "Load key");
        EXPECT_EQ(keys.table()->horizontalHeaderItem(3)->text(), "Not after");
        ViewCrlsList crls;
        EXPECT_EQ(crls.buttons()[1]->toolTip(), "Info");
        EXPECT_EQ(crls.buttons()[2]->toolTip(), "Import list");
        EXPECT_EQ(crls.buttons()[3]->toolTip(), "Export list");
        ViewCertsStorage storage;
        EXPECT_EQ(storage.tabs()->tabText(2), "Certificate Revocation List");
        // The third argument is a verification status with a reason after the colon; the viewer
        // turns both parts into one sentence, here the failure and the missing root certificate.
        DialogViewCertInfo viewer("U", "", "chainInvalid:noRoot", "", nullptr);
        EXPECT_TRUE(viewer.generalBox()->toPlainText().contains(
            "The certificate failed verification: root certificate not found"));
    }
    // Translators apply to the whole application, so leaving this one in place would change the
    // texts that other tests in the same process compare.
    QCoreApplication::removeTranslator(&translator);
}
