// Everything the GUI asks of the desktop outside its own windows: message
// boxes, file dialogs, the password windows and runs of other programs.
// Tests install their own scripted implementation.
#ifndef TALVEX_ADMIN_INTERACTION_H
#define TALVEX_ADMIN_INTERACTION_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>

class QDialog;
class QWidget;

// The texts of one password window (UTF-8; a null pointer is no text).
struct PasswordTexts {
    QByteArray title, windowText, registryText, registry, containerText, container, errorText;
    bool noContainerText = false, noContainer = false;
};

// How a program run went.
struct ProgramRun {
    ProgramRun() = default;
    ProgramRun(bool started, bool finished, int exitCode, QByteArray output = QByteArray())
        : started(started), finished(finished), exitCode(exitCode), output(std::move(output))
    {
    }
    bool started = false;   // the program was running after the start
    bool finished = false;  // it ended within the time limit
    int exitCode = -1;      // valid when finished
    QByteArray output;      // its standard output, when finished
};

class Interaction {
public:
    virtual ~Interaction();

    enum class Box { Warning, Information, Critical };
    virtual void messageBox(Box kind, QWidget* parent, const QString& title, const QString& text) = 0;
    // A box whose text is for the user and whose details (shown on demand)
    // hold the service's own words. Without a details view: the text alone.
    virtual void detailedBox(Box kind, QWidget* parent, const QString& title, const QString& text,
                             const QString& details);
    // The timeout question: true for the accepting button.
    virtual bool question(const QString& title, const QString& text, const QString& acceptText,
                          const QString& rejectText) = 0;
    virtual QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter) = 0;
    virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& path,
                                 const QString& filter) = 0;

    // Runs a dialog of ours modally; the result is QDialog's.
    virtual int runDialog(QDialog& dialog) = 0;

    // The `password` library's two windows; the result is the library's.
    virtual int passwordWindow(int* state, char* password, const PasswordTexts& texts) = 0;
    virtual int newPasswordWindow(int* state, char* password, const PasswordTexts& texts) = 0;

    // Runs the program (absolute path) with the arguments, writes input to its
    // standard input and closes it, and waits up to msecs (-1: no limit).
    virtual ProgramRun runProgram(const QString& program, const QStringList& arguments,
                                  const QByteArray& input, int msecs) = 0;

    // The one in use; the desktop's own unless a test installed another.
    static Interaction& current();
    // Installs another (not owned); null restores the desktop's own.
    static void install(Interaction* interaction);
};

// The extension of a save dialog's name filter ("PKCS#10 (*.csr)": "csr");
// empty when it names none.
QString filterSuffix(const QString& nameFilter);
// The path with that extension added when it has none of the filter's.
QString withFilterSuffix(const QString& path, const QString& nameFilter);

// The accepting button's text of every box and dialog: "ОК", "OK" in English.
QString okText();

// The desktop's own: Qt message boxes and file dialogs, the `password`
// library, QProcess.
Interaction* desktopInteraction();

#endif
