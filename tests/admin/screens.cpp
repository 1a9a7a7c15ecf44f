// Shows every page and viewer with fixture data on a real display, at the
// main window's default size, styled and in the language the program uses,
// and takes a picture of the screen after each:
//   xvfb-run -a -s "-screen 0 1100x800x24" ./admin_screens OUTDIR TESTDATA [ru_RU|en_US]
// With TALVEX_SCREENS_FBDIR naming the folder of Xvfb's -fbdir, each
// picture is a copy of the server's framebuffer file instead.
// Not a test: a way to look at the windows.
#include "FakeService.h"

#include "AdminGUI.h"
#include "Application.h"
#include "DialogCreateCsrs.h"
#include "Interaction.h"
#include "Requester.h"
#include "Settings.h"
#include "ViewCertsStorage.h"
#include "ViewCrlsList.h"
#include "ViewCsrsList.h"
#include "ViewKeysList.h"
#include "Widgets.h"

#include <QComboBox>
#include <QCursor>
#include <QHelpEvent>
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QFont>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QStyleFactory>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

// Set once in main, before the first shot; shot puts a slash between it and the picture's name.
QString outDir;

// Keeps the event loop running for at least `ms` milliseconds, so that painting, timers and
// replies get their turn while main's straight line of calls waits. The 20 bounds one pass, so
// that a steady stream of events cannot keep the clock from being looked at. Handlers run inside
// this call: the timer of shootModal can fire here and call shot, which settles again.
void settle(int ms = 400)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Settles first, so that what the last click changed is drawn. A picture that fails is only
// reported on standard output and the run goes on, so the exit code does not tell whether every
// picture was made. A name used twice leaves the later picture.
void shot(const QString& name)
{
    settle();
    // Under Xvfb -fbdir DIR (named in TALVEX_SCREENS_FBDIR): the server's
    // own framebuffer file (XWD), copied as it is.
    const QString fbdir = qEnvironmentVariable("TALVEX_SCREENS_FBDIR");
    if (!fbdir.isEmpty()) {
        const QString copy = outDir + "/" + name + ".xwd";
        // QFile::copy does not overwrite, so a picture left by an earlier run has to go first or
        // the copy would fail.
        QFile::remove(copy);
        if (!QFile::copy(fbdir + "/Xvfb_screen0", copy))
            std::printf("no picture: %s\n", copy.toLocal8Bit().constData());
        else
            std::printf("%s\n", copy.toLocal8Bit().constData());
        return;
    }
    const QString file = outDir + "/" + name + ".png";
    // Window 0 is the whole screen, so boxes, tool tips and other top-level windows are in the
    // picture along with the main window. The format follows from the .png suffix.
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !screen->grabWindow(0).save(file))
        std::printf("no picture: %s\n", file.toLocal8Bit().constData());
    else
        std::printf("%s\n", file.toLocal8Bit().constData());
}

// A file that cannot be opened gives an empty array; in fill the reply then carries an empty value
// and nothing stops the program, so a wrong TESTDATA folder shows up only in the pictures.
QByteArray b64File(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toBase64() : QByteArray();
}

// Once a modal window of ours is up: its picture, then it is closed.
// A box with details shows them first.
void shootModal(const QString& name)
{
    // Call this just before the call that opens the modal window: that call does not return until
    // the window closes, and the timer fires in the window's own event loop. With no modal window
    // up it keeps polling every 50 ms, so a timer started for a window that never opens would
    // picture and close the next one instead.
    auto* timer = new QTimer;
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, [timer, name] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        // Stopped before the picture is taken, because shot runs the event loop for 400 ms and a
        // timer still ticking every 50 ms would enter this handler again for the same window.
        timer->stop();
        timer->deleteLater();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            // The button that unfolds a message box's details has the action role; OK, Cancel, Yes
            // and No have others, so this click does not answer the box.
            for (QAbstractButton* b : box->buttons())
                if (box->buttonRole(b) == QMessageBox::ActionRole)
                    b->click();
        }
        shot(name);
        // Rejecting ends the modal loop, and the call that opened the window returns as if the
        // user had cancelled. A modal widget that is not a QDialog is pictured but stays open.
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
    });
    timer->start();
}

// Answers in place of the user, out of fields that main sets just before the click that needs
// them. The fields keep their values until main changes them, so a name, answer or hook left
// behind also applies to the next scene. The object must outlive its installation; main uninstalls
// it at the end.
class ShotInteraction : public Interaction {
public:
    QString nextName;
    // Boxes are the desktop's own, pictured as nextName.
    bool realBoxes = false;
    void messageBox(Box kind, QWidget* parent, const QString& title, const QString& text) override
    {
        std::printf("box: %s: %s\n", title.toLocal8Bit().constData(), text.toLocal8Bit().constData());
        // Without realBoxes the text goes to standard output alone and the caller carries on as if
        // the box had been closed. With it, shootModal comes first, since the desktop's box holds
        // up this thread until it is closed.
        if (realBoxes) {
            shootModal(nextName);
            desktopInteraction()->messageBox(kind, parent, title, text);
        }
    }
    void detailedBox(Box kind, QWidget* parent, const QString& title, const QString& text,
                     const QString& details) override
    {
        std::printf("box: %s: %s\n", title.toLocal8Bit().constData(), text.toLocal8Bit().constData());
        if (realBoxes) {
            shootModal(nextName);
            desktopInteraction()->detailedBox(kind, parent, title, text, details);
        }
    }
    // The exit code that runProgram reports; main raises it for one scene and puts it back to 0.
    int programExit = 0;
    // Questions are the desktop's own, pictured as questionName; or answered
    // with questionAnswer unseen.
    QString questionName;
    // Counts only while questionName is empty; a pictured question returns what the desktop makes
    // of its rejected box.
    bool questionAnswer = false;
    bool question(const QString& title, const QString& text, const QString& accept, const QString& reject) override
    {
        if (questionName.isEmpty())
            return questionAnswer;
        shootModal(questionName);
        return desktopInteraction()->question(title, text, accept, reject);
    }
    QString openName;
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override { return openName; }
    // Save dialogs are the desktop's own, pictured as saveName, or answered
    // with saveAnswer unseen.
    QString saveName;
    // Returned whether or not the dialog was pictured. Left empty it reads as a cancelled dialog,
    // so a scene can show the save dialog without any file being written.
    QString saveAnswer;
    QString saveFileName(QWidget* parent, const QString& caption, const QString& path, const QString& filter) override
    {
        if (saveName.isEmpty())
            return saveAnswer;
        shootModal(saveName);
        // The result is dropped on purpose: shootModal rejects this dialog, so the path for the
        // caller has to come from saveAnswer.
        desktopInteraction()->saveFileName(parent, caption, path, filter);
        return saveAnswer;
    }
    int runDialog(QDialog& dialog) override
    {
        // Shown with show and not exec, so control stays here: onDialog first brings the dialog
        // into the state wanted, shot then runs the events and takes the picture, and done closes
        // it. The hook may click the dialog's own buttons and so close or delete it, which is why
        // it is reached only through `alive` afterwards. Callers get Rejected even if the dialog
        // accepted itself meanwhile.
        dialog.show();
        dialog.raise();
        // A dialog that closes itself may be gone once events ran.
        QPointer<QDialog> alive(&dialog);
        if (onDialog)
            onDialog(dialog);
        shot(nextName.isEmpty() ? QString("dialog") : nextName);
        if (alive)
            alive->done(QDialog::Rejected);
        return QDialog::Rejected;
    }
    int passwordWindow(int* state, char*, const PasswordTexts&) override { *state = 499; return 1; }
    int newPasswordWindow(int* state, char*, const PasswordTexts&) override { *state = 499; return 1; }
    // Starts no process: whatever the program and arguments, the caller is told the same thing,
    // with programExit as the exit code.
    ProgramRun runProgram(const QString&, const QStringList&, const QByteArray&, int) override
    {
        return {true, true, programExit};
    }
    // Called by runDialog between showing the dialog and taking its picture. It applies to each
    // dialog until main replaces it or sets it to nullptr.
    std::function<void(QDialog&)> onDialog;
};

// Canned replies by method and path, with records that refer to each other: certificate A names
// key K1, and its chain leads to R. Main later gives some of the same paths another reply to stage
// a failure, and puts the plain one back when later scenes need it.
void fill(FakeService& s, const QString& data)
{
    s.reply("POST", "/api/authenticate/user",
            json("\"ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFGHIJKLMNOPQRSTUVWXYZ234567\""));
    s.reply("GET", "/api/version", json(R"({"fullVersion":"1.0.7","version":"1.0","apiVersion":"2"})"));
    for (const char* m : {"utm", "authenticate", "storage", "kmanager", "message/xml", "engine"})
        s.reply("GET", QString("/api/%1/version").arg(m), json(R"({"version":"1.0","apiVersion":"2"})"));
    s.reply("GET", "/api/kmanager/domestic/keys", json(R"(["K1","K2"])"));
    // The keys differ on purpose in what they show: K1 has a Russian name, a public key and
    // parameters, while K2 has neither of the last two and ended in 2020.
    s.reply("GET", "/api/kmanager/domestic/keys/K1",
            json(R"({"usi":"K1","name":"Подпись отдела","algorithm":"1.2.643.7.1.1.1.1","notAfter":"2030-01-02T03:04:05Z","publicKey":"CgX/","params":"1.2.643.7.1.2.1.1.1"})"));
    s.reply("GET", "/api/kmanager/domestic/keys/K2",
            json(R"({"usi":"K2","name":"exchange","algorithm":"1.2.643.7.1.1.6.1","notAfter":"2020-05-06T07:08:09Z"})"));
    s.reply("GET", "/api/storage/", json(R"([{"name":"current"},{"name":"TrustedCA"}])"));
    // Each id in this list has its own info, value, chain and verificationStatus replies below;
    // another id needs all four. Main picks rows by position, with A as row 0 and H as row 1.
    s.reply("GET", "/api/storage/current/certs", json(R"(["A","H"])"));
    s.reply("GET", "/api/storage/current/certs/A/info",
            json(R"({"usi":"A","subjectName":"C=RU;CN=Альфа Тест","issuerName":"CN=Talvex Test CA 256","notAfter":"2051-06-30T17:38:23Z","key":"K1","keyName":"Подпись отдела"})"));
    // Angle brackets and an ampersand in the names make the pictures show whether a name is drawn
    // as plain text or taken for markup. This certificate is also past its end date, has no key
    // and is reported as revoked.
    s.reply("GET", "/api/storage/current/certs/H/info",
            json(R"({"usi":"H","subjectName":"C=RU;CN=<b>Bold</b> & Co","issuerName":"CN=<b>Bold</b> & Co","notAfter":"2020-12-12T18:11:58Z"})"));
    s.reply("GET", "/api/kmanager/domestic/keys/K1/", json("{}"));
    // The JSON is put together by hand, which works because base64 has no quotes or backslashes to
    // escape.
    s.reply("GET", "/api/storage/current/certs/A",
            json("{\"usi\":\"A\",\"value\":\"" + b64File(data + "/asn/ee256.der") + "\"}"));
    s.reply("GET", "/api/storage/current/certs/H",
            json("{\"usi\":\"H\",\"value\":\"" + b64File(data + "/admin/html_subject.der") + "\"}"));
    s.reply("GET", "/api/storage/current/certs/A/chain",
            json(R"([{"usi":"A","subject":"CN=Альфа Тест"},{"usi":"R","subject":"CN=Talvex Test CA 256"}])"));
    s.reply("GET", "/api/storage/current/certs/A/verificationStatus", json(R"({"value":"ok"})"));
    s.reply("GET", "/api/storage/current/certs/H/chain", json(R"([{"usi":"H","subject":"CN=<b>Bold</b> & Co"}])"));
    s.reply("GET", "/api/storage/current/certs/H/verificationStatus", json(R"({"value":"revoked"})"));
    s.reply("GET", "/api/storage/current/csrs", json(R"(["C1"])"));
    s.reply("GET", "/api/storage/current/csrs/C1/info",
            json(R"({"usi":"C1","subjectName":"C=RU;CN=Новый запрос","addDateTime":"2026-12-01T10:00:00Z","algorithm":"1.2.643.7.1.1.1.1","keyUsage":["digitalSignature"]})"));
    s.reply("GET", "/api/storage/trustedCA/crls/", json(R"(["L1"])"));
    s.reply("GET", "/api/storage/trustedCA/crls/L1/info",
            json(R"({"usi":"L1","issuerName":"C=RU;CN=Talvex Test CA 256","notBefore":"2026-12-15T17:38:24Z","nextUpdate":"2051-01-01T00:00:00Z"})"));
    s.reply("GET", "/api/storage/trustedCA/crls/L1",
            json("{\"usi\":\"L1\",\"value\":\"" + b64File(data + "/asn/crl_v2.der") + "\"}"));
    // One of the results, core, is a failure, so that the picture shows both outcomes. The results
    // are strings, not JSON booleans.
    s.reply("POST", "/api/selftest",
            json(R"([{"mode":"rng","result":"true"},{"mode":"core","result":"false"},{"mode":"keyStorage","result":"true"},)"
                 R"({"mode":"certStorage","result":"true"},{"mode":"gost34122015-magma","result":"true"},)"
                 R"({"mode":"gostr34102012-gostr34112012-256","result":"true"}])"));
}

}  // namespace

// The scenes form one sequence: each starts from the page, selection, timeouts and replies that
// the earlier ones left, so moving or removing one can change the pictures after it.
int main(int argc, char** argv)
{
    // Checked before the Application exists, so the usage text needs no display.
    if (argc < 3) {
        std::fprintf(stderr, "usage: admin_screens OUTDIR TESTDATA [ru_RU|en_US]\n");
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    const QString data = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(outDir);
    QTemporaryDir home;
    // Settings, the error file and the documents folder are looked up under the home folder, so it
    // is pointed at a temporary one. This has to precede the Application and the first use of
    // QDir::homePath. The folder is declared first among these objects, so it is removed after the
    // others are gone.
    setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    const QString language = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString("ru_RU");
    // The desktop's documents folder: a Russian one has its own name.
    if (language == "ru_RU") {
        QDir().mkpath(home.path() + "/.config");
        QFile dirs(home.path() + "/.config/user-dirs.dirs");
        // QStandardPaths takes the documents folder from this file and replaces $HOME with the
        // home folder; the save dialog scenes rely on it. With XDG_CONFIG_HOME set in the
        // environment, Qt looks there instead.
        if (dirs.open(QIODevice::WriteOnly))
            dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Документы\"\n");
        QDir().mkpath(home.path() + QString::fromUtf8("/Документы"));
    } else {
        QDir().mkpath(home.path() + "/Documents");
    }
    Application app(argc, argv);
    // As the program's main sets them.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setFont(QFont("Segoe UI", 10));
    ShotInteraction shots;
    Interaction::install(&shots);
    Settings settings(home.path() + "/.Talvex/config_admin.ini");
    Settings::setInstance(&settings);
    app.setTranslator(language);

    FakeService service;
    fill(service, data);
    Requester* r = Requester::instance();
    AdminGUI window;
    // Connected before setUrl, so that the answer to the log-in finds the window listening.
    QObject::connect(r, &Requester::sendConnectionRez, &window, &AdminGUI::connectionChanged);
    window.move(0, 0);
    window.show();
    r->setUrl(QString::number(service.port()));
    // Tells the window it is connected without waiting for that answer, so the pages are ready for
    // the first pictures.
    window.connectionChanged(true);

    window.tabs()->setCurrentIndex(0);
    shot("about");
    window.tabs()->setCurrentIndex(1);
    shot("keys");
    auto* keys = qobject_cast<ViewKeysList*>(window.tabs()->widget(1));
    keys->table()->selectRow(0);
    shots.nextName = "key_info";
    // Buttons are picked by position here and below, so adding or reordering a page's buttons
    // changes which one is pressed. The picture's name is set beforehand because runDialog reads
    // it while the click is being handled.
    keys->buttons()[4]->click();

    window.tabs()->setCurrentIndex(2);
    auto* storage = qobject_cast<ViewCertsStorage*>(window.tabs()->widget(2));
    shot("certificates");
    auto* certs = qobject_cast<ViewCertsList*>(storage->tabs()->widget(0));
    // The longest storage name, and a long message beside the permanent label.
    certs->storageBox()->setCurrentIndex(1);
    showStatusMessage(QString::fromUtf8("Сертификат /home/user/Документы/Сертификаты/Иванов Иван Иванович.cer экспортирован"));
    shot("certificates_trusted_status");
    certs->storageBox()->setCurrentIndex(0);
    certs->table()->selectRow(0);
    shots.nextName = "cert_viewer_general";
    certs->buttons()[1]->click();
    // runDialog takes one picture per dialog, so the viewer is opened anew for each tab and the
    // hook turns to that tab first.
    shots.onDialog = [](QDialog& d) {
        if (auto* tabs = d.findChild<QTabWidget*>())
            tabs->setCurrentIndex(1);
    };
    shots.nextName = "cert_viewer_details";
    certs->buttons()[1]->click();
    shots.onDialog = [](QDialog& d) {
        if (auto* tabs = d.findChild<QTabWidget*>())
            tabs->setCurrentIndex(2);
    };
    shots.nextName = "cert_viewer_path";
    certs->buttons()[1]->click();
    shots.onDialog = nullptr;
    certs->table()->selectRow(1);
    shots.nextName = "cert_viewer_html_subject";
    certs->buttons()[1]->click();

    storage->tabs()->setCurrentIndex(1);
    shot("requests");
    auto* csrs = qobject_cast<ViewCsrsList*>(storage->tabs()->widget(1));
    csrs->table()->selectRow(0);
    shots.nextName = "request_info";
    csrs->buttons()[2]->click();
    shots.nextName = "request_form";
    shots.onDialog = [](QDialog& d) {
        if (auto* cn = d.findChild<QLineEdit*>("commonName"))
            cn->setText("Иванов Иван");
    };
    csrs->buttons()[1]->click();
    shots.onDialog = nullptr;
    {
        DialogCreateCsrs form;
        shots.nextName = "key_usage_chooser";
        // The form itself is never shown: click works on a hidden button, and only the chooser it
        // opens goes through runDialog.
        form.findChild<QPushButton*>("chooseKeyUsage")->click();
    }

    storage->tabs()->setCurrentIndex(2);
    shot("revocation_lists");
    auto* crls = qobject_cast<ViewCrlsList*>(storage->tabs()->widget(2));
    crls->table()->selectRow(0);
    shots.nextName = "crl_viewer_general";
    crls->buttons()[1]->click();
    shots.onDialog = [](QDialog& d) {
        if (auto* tabs = d.findChild<QTabWidget*>())
            tabs->setCurrentIndex(1);
        // QList::value gives a null pointer when there are fewer than two tables, so the hook then
        // does nothing. Cell (1, 0) makes the second row the current one.
        if (auto* t = d.findChildren<TableWidget*>().value(1))
            t->setCurrentCell(1, 0);
    };
    shots.nextName = "crl_viewer_revoked";
    crls->buttons()[1]->click();
    shots.onDialog = nullptr;

    window.tabs()->setCurrentIndex(0);
    shots.nextName = "selftest_result";
    r->sendRequestSelftest();
    window.tabs()->setCurrentIndex(3);
    shot("settings");

    // The desktop's own boxes and dialogs, in the language chosen.
    shots.realBoxes = true;
    r->setUrl(QString::number(service.port()));
    window.connectionChanged(true);
    window.tabs()->setCurrentIndex(2);
    storage->tabs()->setCurrentIndex(1);
    {
        DialogCreateCsrs form(&window);
        form.findChild<QLineEdit*>("commonName")->setText("Иванов Иван");
        // The trailing comma leaves an empty last item in the list, which gives the form something
        // to object to when "create" is pressed.
        form.findChild<QLineEdit*>("extKeyUsage")->setText("1.3.6.1.5.5.7.3.2,");
        form.show();
        settle();
        shots.nextName = "request_form_checked";
        form.findChild<QPushButton*>("create")->click();
    }
    shots.nextName = "elevation_failed";
    shots.programExit = 127;
    r->runProcess("runas", {"add-crl", "/home/user/Списки отзыва/ca 2026.crl"}, 30000);
    shots.programExit = 0;
    QFile errors(r->errorFilePath());
    // Plays a program run that left one line in the error file: the run is only pretended, the
    // line is written here, and readErrorFile then picks it up. Opening with WriteOnly empties the
    // file, so the line of the scene before does not show again.
    const auto failWith = [&](const QByteArray& line, const QString& name) {
        shots.nextName = name;
        QDir().mkpath(QFileInfo(r->errorFilePath()).path());
        r->runProcess("Talvex", {"add-certificate", "/tmp/x.cer"}, 30000);
        if (errors.open(QIODevice::WriteOnly)) {
            errors.write(line);
            // Closed before reading, since a line still in the write buffer would not be found in
            // the file.
            errors.close();
        }
        r->readErrorFile();
    };
    failWith("[0] BER: Tag mismatch when decoding object got INTEGER/UNIVERSAL expected SEQUENCE/CONSTRUCTED\n",
             "file_wrong_type");
    failWith("[1136] Self-signed certificates can only be added into `TrustedCA` storage\n", "file_self_signed");
    {
        shootModal("save_dialog");
        desktopInteraction()->saveFileName(&window, QString(), QDir::homePath() + "/request",
                                           "PKCS#10 (*.csr);;" + QString::fromUtf8("Двоичный файл (*.bin)"));
    }
    // The reply is held back for 3000 ms while the timeouts below are 500 ms, so the request gives
    // up about 2.5 seconds before its answer is due.
    service.reply("GET", "/api/version", Canned{200, R"({"fullVersion":"1.0.7"})", 3000});
    r->timeouts.request = 500;
    r->timeouts.probe = 500;
    shots.nextName = "no_answer";
    r->sendRequestGetVersion();
    shot("no_answer_state");

    // Logged in again after the request that had no answer.
    r->timeouts = Requester::Timeouts();
    // Without the prompt reply put back, version requests of later scenes would go on waiting 3
    // seconds.
    service.reply("GET", "/api/version", json(R"({"fullVersion":"1.0.7","version":"1.0","apiVersion":"2"})"));
    r->setUrl(QString::number(service.port()));
    window.connectionChanged(true);

    // Saving: the dialog starts in the desktop's documents folder; a file that
    // cannot be written is a box; a cancelled dialog says nothing.
    window.tabs()->setCurrentIndex(2);
    storage->tabs()->setCurrentIndex(0);
    certs->table()->selectRow(0);
    // Three saves follow by way of the same button. In this one the dialog is pictured and
    // saveAnswer is still empty, so it counts as cancelled.
    shots.saveName = "save_dialog_documents";
    certs->buttons()[3]->click();
    shots.saveName.clear();
    // The folder in this path does not exist, so opening the file for writing fails; saveName is
    // empty by now, so no dialog is shown before the box.
    shots.saveAnswer = QDir::homePath() + QString::fromUtf8("/Нет такой папки/Альфа Тест.cer");
    shots.nextName = "save_failed";
    certs->buttons()[3]->click();
    // Empty again for the third save, a cancelled one: the message set next must still be in the
    // status bar when the picture is taken.
    shots.saveAnswer.clear();
    showStatusMessage(QString::fromUtf8("Сертификат экспортирован"));
    certs->buttons()[3]->click();
    shot("save_cancelled_status_kept");

    // A revocation list chosen on the certificates tab.
    shots.openName = data + "/asn/crl_v2.der";
    shots.nextName = "crl_imported_as_certificate";
    certs->buttons()[2]->click();
    shots.openName.clear();
    failWith("[1138] Error parsing PEM file at path `/home/user/Документы/chain.pem`: block 2 of 2: [1136] "
             "Self-signed certificates can only be added into `TrustedCA` storage\n",
             "chain_self_signed");

    // Names by display name: the key usages of a certificate, a reason.
    shots.realBoxes = false;
    shots.onDialog = [](QDialog& d) {
        if (auto* tabs = d.findChild<QTabWidget*>())
            tabs->setCurrentIndex(1);
        if (auto* filter = d.findChild<QComboBox*>())
            filter->setCurrentIndex(2);
        if (auto* t = d.findChildren<TableWidget*>().value(0))
            t->setCurrentCell(t->rowCount() - 1, 1);
    };
    shots.nextName = "cert_viewer_key_usage";
    certs->buttons()[1]->click();
    shots.onDialog = [](QDialog& d) {
        if (auto* t = d.findChildren<TableWidget*>().value(0))
            t->setCurrentCell(t->rowCount() - 2, 1);
    };
    shots.nextName = "cert_viewer_extended_key_usage";
    certs->buttons()[1]->click();
    shots.onDialog = nullptr;

    // A name too long for its column, read in its tool tip.
    certs->responseGetCertsInfoToFillTable(
        {{"usi", "Z"},
         {"subjectName", QString::fromUtf8("CN=Общество с ограниченной ответственностью «Тестовый удостоверяющий центр»")},
         {"issuerName", QString::fromUtf8("CN=Тестовый подчинённый УЦ")},
         {"notAfter", "01.01.2040 00:00:00"}});
    // Gives the table time to lay out the added row before its position is asked for.
    settle();
    {
        TableWidget* t = certs->table();
        const QPoint at = t->visualItemRect(t->item(t->rowCount() - 1, 3)).center();
        QCursor::setPos(t->viewport()->mapToGlobal(at));
        // The tool tip event is sent by hand, so there is no waiting for the hover delay. It takes
        // the point twice, in the viewport's coordinates to find the cell and in the screen's to
        // place the tip. The cursor is moved there too, as a tip goes away when the mouse is
        // elsewhere.
        QHelpEvent help(QEvent::ToolTip, at, t->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(t->viewport(), &help);
        shot("certificates_tool_tip");
    }

    // The request form closes before the question and the save dialog.
    shots.realBoxes = true;
    storage->tabs()->setCurrentIndex(1);
    service.reply("POST", "/api/storage/current/csrs",
                  json("[{\"usi\":\"C1\",\"value\":\"" + b64File(data + "/asn/ee256.der") + "\"}]"));
    // The click on "create" happens inside runDialog, before its own picture, so the question is
    // pictured first and request_form_after_create shows what is on the screen once the form has
    // done its work.
    shots.onDialog = [](QDialog& d) {
        if (auto* cn = d.findChild<QLineEdit*>("commonName"))
            cn->setText(QString::fromUtf8("Иванов Иван"));
        settle();
        if (auto* create = d.findChild<QPushButton*>("create"))
            create->click();
    };
    shots.nextName = "request_form_after_create";
    shots.questionName = "request_save_question";
    csrs->buttons()[1]->click();
    shots.questionName.clear();
    // In the second round the question is answered yes unseen, which leads on to the save dialog.
    // saveAnswer was cleared above, so that dialog counts as cancelled.
    shots.questionAnswer = true;
    shots.saveName = "request_save_dialog";
    shots.onDialog = [](QDialog& d) {
        if (auto* cn = d.findChild<QLineEdit*>("commonName"))
            cn->setText(QString::fromUtf8("Иванов Иван"));
        settle();
        if (auto* create = d.findChild<QPushButton*>("create"))
            create->click();
    };
    shots.nextName = "request_form_after_create_2";
    csrs->buttons()[1]->click();
    shots.saveName.clear();
    shots.questionAnswer = false;
    shots.onDialog = nullptr;

    // The status message goes with a change of page.
    showStatusMessage(QString::fromUtf8("Запрос сохранён"));
    shot("status_before_page_change");
    window.tabs()->setCurrentIndex(1);
    shot("status_after_page_change");

    // A session the restarted service no longer knows.
    window.tabs()->setCurrentIndex(3);
    // Only the list of keys answers 401, so the loss of the session comes to light with the next
    // request for keys and not before.
    service.reply("GET", "/api/kmanager/domestic/keys", json("{}", 401));
    r->sendRequestGetKeys("domestic");
    shot("lost_session");

    // A log-in that waits on the service's password window (a stand-in on top).
    service.reply("GET", "/api/kmanager/domestic/keys", json(R"(["K1","K2"])"));
    // The log-in is answered after 2500 ms, as if somebody were still typing a password in the
    // service's window.
    service.reply("POST", "/api/authenticate/user",
                  Canned{200, "\"ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFGHIJKLMNOPQRSTUVWXYZ234567\"", 2500});
    QWidget passwordStandIn(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
    passwordStandIn.setWindowTitle(QString::fromUtf8("Пароль (окно СКЗИ)"));
    passwordStandIn.resize(360, 180);
    passwordStandIn.move(380, 250);
    passwordStandIn.show();
    settle();
    // With a limit of 500 ms the log-in is overdue some 2000 ms before its answer, which brings up
    // the question pictured as login_waits_on_password; shootModal then rejects it.
    r->timeouts.request = 500;
    r->timeouts.extension = 60000;
    shots.questionName = "login_waits_on_password";
    shots.nextName = "login_not_done";
    r->testConnection(QString::number(service.port()));
    shots.questionName.clear();
    // Longer than the 2500 ms of the held-back reply, so the late answer has come in before the
    // last picture.
    settle(3000);
    passwordStandIn.hide();
    shot("login_not_done_state");

    // `shots` is a local of main, so it is taken out before it is destroyed.
    Interaction::install(nullptr);
    return 0;
}
