// The scripted desktop of the GUI tests and the shared test main.
#ifndef TALVEX_TESTS_ADMIN_SUPPORT_H
#define TALVEX_TESTS_ADMIN_SUPPORT_H

#include "FakeService.h"
#include "Interaction.h"
#include "Settings.h"

#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

struct ShownBox {
    Interaction::Box kind;
    QString title;
    QString text;
    QString details;  // of a detailed box
};

struct PasswordAnswer {
    int result = 1;      // the library's result
    int state = 0;       // 0 confirmed, 499 closed
    QByteArray password;  // up to 64 bytes
};

struct ShownPassword {
    bool newPassword;
    PasswordTexts texts;
};

struct ProgramCall {
    QString program;
    QStringList arguments;
    QByteArray input;
    int msecs;
};

class ScriptedInteraction : public Interaction {
public:
    void messageBox(Box kind, QWidget*, const QString& title, const QString& text) override
    {
        boxes.push_back({kind, title, text, QString()});
        if (onBox)
            onBox();
    }
    void detailedBox(Box kind, QWidget*, const QString& title, const QString& text,
                     const QString& details) override
    {
        boxes.push_back({kind, title, text, details});
        if (onBox)
            onBox();
    }
    bool question(const QString& title, const QString& text, const QString&, const QString&) override
    {
        questions.push_back(title + "|" + text);
        if (onQuestion)
            onQuestion();
        if (answers.empty())
            return false;
        const bool a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override
    {
        return fileName;
    }
    QString saveFileName(QWidget*, const QString&, const QString& path, const QString& filter) override
    {
        saveOffers.push_back(path + "|" + filter);
        return fileName;
    }
    int runDialog(QDialog& dialog) override
    {
        dialogs.push_back(dialog.windowTitle());
        // Ends the dialog as a modal run does: finished() is emitted.
        const int result = onDialog ? onDialog(dialog) : 0;
        dialog.done(result);
        return result;
    }
    int passwordWindow(int* state, char* password, const PasswordTexts& texts) override
    {
        return answer(false, state, password, texts);
    }
    int newPasswordWindow(int* state, char* password, const PasswordTexts& texts) override
    {
        return answer(true, state, password, texts);
    }
    ProgramRun runProgram(const QString& program, const QStringList& arguments,
                          const QByteArray& input, int msecs) override
    {
        programs.push_back({program, arguments, input, msecs});
        return onProgram ? onProgram(programs.back()) : ProgramRun{true, true, 0};
    }

    void reset() { *this = ScriptedInteraction(); }

    std::vector<ShownBox> boxes;
    std::vector<QString> questions;
    std::vector<bool> answers;
    std::function<void()> onBox;
    std::function<void()> onQuestion;
    std::vector<PasswordAnswer> passwords;
    std::function<void()> onPassword;  // while a password window is open
    std::vector<ShownPassword> shownPasswords;
    std::vector<ProgramCall> programs;
    std::function<ProgramRun(const ProgramCall&)> onProgram;
    QString fileName;
    std::vector<QString> saveOffers;  // path|filter of every save dialog
    std::vector<QString> dialogs;     // titles of the dialogs run
    std::function<int(QDialog&)> onDialog;  // default: rejected

private:
    int answer(bool fresh, int* state, char* password, const PasswordTexts& texts)
    {
        shownPasswords.push_back({fresh, texts});
        if (onPassword)
            onPassword();
        if (passwords.empty()) {
            *state = 499;
            return 1;
        }
        const PasswordAnswer a = passwords.front();
        passwords.erase(passwords.begin());
        if (a.result) {
            *state = a.state;
            for (int i = 0; i < 64; ++i)
                password[i] = i < a.password.size() ? a.password[i] : '\0';
        }
        return a.result;
    }
};

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

// The one scripted desktop of the test program (installed by the test main).
ScriptedInteraction& desktop();
// The temporary home folder of the test program.
QString testHome();

// A fresh profile in the test home: ~/.Talvex holding only its log folder,
// and a new settings store installed as the process's one.
inline std::unique_ptr<Settings> freshProfile()
{
    QDir(testHome() + "/.Talvex").removeRecursively();
    makeOwnerOnlyFolder(testHome() + "/.Talvex/logs");
    holdFakeServiceLock();
    auto settings = std::make_unique<Settings>(testHome() + "/.Talvex/config_admin.ini");
    Settings::setInstance(settings.get());
    resetLogPath();
    return settings;
}

// Local time is that of the zone (a TZ name) while this lives; the zone in
// force before comes back after.
class LocalZone {
public:
    explicit LocalZone(const char* zone) : saved(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~LocalZone()
    {
        if (saved.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", saved);
        tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    QByteArray saved;
};

// A picture of the window into $TALVEX_SCREENSHOT_DIR when that is set: on
// a real display what the screen shows of it, frame and title included.
inline void screenshot(QWidget& window, const QString& name)
{
    const QString folder = qEnvironmentVariable("TALVEX_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    const bool real = QGuiApplication::platformName() == "xcb";
    // The window manager frames and paints it in its own time.
    QTest::qWait(real ? 700 : 0);
    QScreen* screen = window.screen();
    const QRect frame = window.frameGeometry();
    const QPixmap picture = real && screen
                                ? screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                                : window.grab();
    picture.save(QDir(folder).filePath(name));
}

// The bytes of a file; empty when it cannot be read.
inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The permission bits of a file; -1 when it is not there.
inline int fileMode(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

#endif
