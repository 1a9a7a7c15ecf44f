/*
 * Puts one replaceable object between the GUI and the desktop. Callers reach it through current(),
 * which gives the installed implementation or, while that pointer is null, a static desktop one.
 * The desktop one builds Qt boxes and file dialogs, hands the password texts to the library as C
 * strings, and runs programs through QProcess while the caller waits. The name-filter helpers
 * complete a file's extension, both while the save dialog is open and on the path it returns.
 */
#include "Interaction.h"

#include "Settings.h"

#include <password.h>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>

namespace {

QMessageBox::Icon iconOf(Interaction::Box kind)
{
    return kind == Interaction::Box::Warning    ? QMessageBox::Warning
           : kind == Interaction::Box::Critical ? QMessageBox::Critical
                                                : QMessageBox::Information;
}

// A box with our own "ОК"; one without a parent window of ours stays above
// every window, the service's password window among them.
void runBox(QMessageBox& box, QWidget* parent)
{
    // The box must have been built with an Ok button: button() gives null for one it does not
    // have.
    box.button(QMessageBox::Ok)->setText(okText());
    // Set before exec(), because changing the window flags of a widget already shown hides it.
    if (!parent)
        box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
    box.exec();
}

// Holds no data of its own, so one static object can serve all callers.
class DesktopInteraction : public Interaction {
public:
    void messageBox(Box kind, QWidget* parent, const QString& title, const QString& text) override
    {
        QMessageBox box(iconOf(kind), title, text, QMessageBox::Ok, parent);
        runBox(box, parent);
    }

    void detailedBox(Box kind, QWidget* parent, const QString& title, const QString& text,
                     const QString& details) override
    {
        QMessageBox box(iconOf(kind), title, text, QMessageBox::Ok, parent);
        box.setTextInteractionFlags(Qt::TextSelectableByMouse);
        box.setDetailedText(details);
        runBox(box, parent);
    }

    bool question(const QString& title, const QString& text, const QString& acceptText,
                  const QString& rejectText) override
    {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Ok | QMessageBox::Cancel);
        box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
        box.button(QMessageBox::Ok)->setText(acceptText);
        box.button(QMessageBox::Cancel)->setText(rejectText);
        box.setDefaultButton(QMessageBox::Ok);
        // Escape and closing the window count as Cancel here, so they give false.
        return box.exec() == QMessageBox::Ok;
    }

    QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filter) override
    {
        return QFileDialog::getOpenFileName(parent, caption, folder, filter);
    }

    QString saveFileName(QWidget* parent, const QString& caption, const QString& path,
                         const QString& filter) override
    {
        // A name typed without extension gets the one of the chosen filter.
        QFileDialog dialog(parent, caption, path, filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        if (!path.isEmpty())
            dialog.selectFile(path);
        // The default suffix has to follow the filter while the dialog is open, so that Qt's
        // question about overwriting is asked for the completed name. With "A (*.csr);;B (*.pem)",
        // choosing the second filter changes the suffix from csr to pem.
        const auto follow = [&dialog](const QString& chosen) { dialog.setDefaultSuffix(filterSuffix(chosen)); };
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, follow);
        // filterSelected comes only when the user picks a filter, so the one shown at first is
        // applied by hand.
        follow(dialog.selectedNameFilter());
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        // Qt adds the default suffix only to a name without a dot. "v1.2" under "*.csr" comes back
        // unchanged and becomes "v1.2.csr" here.
        return withFilterSuffix(dialog.selectedFiles().first(), dialog.selectedNameFilter());
    }

    int runDialog(QDialog& dialog) override { return dialog.exec(); }

    int passwordWindow(int* state, char* password, const PasswordTexts& t) override
    {
        // The pointers reach into t's arrays and hold only as long as t does. An empty QByteArray
        // still gives a pointer to "", so a missing container text needs its own flag to be passed
        // as null.
        return InitWindow_Password(state, password, t.title.constData(), t.windowText.constData(),
                                   t.registryText.constData(), t.registry.constData(),
                                   t.noContainerText ? nullptr : t.containerText.constData(),
                                   t.noContainer ? nullptr : t.container.constData(),
                                   t.errorText.constData());
    }

    int newPasswordWindow(int* state, char* password, const PasswordTexts& t) override
    {
        // This window takes no error text; t.errorText is not used.
        return InitWindow_NewPassword(state, password, t.title.constData(), t.windowText.constData(),
                                      t.registryText.constData(), t.registry.constData(),
                                      t.noContainerText ? nullptr : t.containerText.constData(),
                                      t.noContainer ? nullptr : t.container.constData());
    }

    ProgramRun runProgram(const QString& program, const QStringList& arguments,
                          const QByteArray& input, int msecs) override
    {
        ProgramRun run;
        // On the heap and owned by the application, because after a timeout the program goes on
        // running when this call has returned.
        auto* process = new QProcess(qApp);
        process->setStandardErrorFile(QProcess::nullDevice());
        // Serves a program that ends in time and one that ends later. deleteLater() waits for the
        // event loop, so process is still valid for the reads below when finished comes from
        // within waitForFinished().
        QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
                         process, [process](int code, QProcess::ExitStatus) {
                             writeLog(logPath(), "Talvex closed with code: " + QString::number(code),
                                      INFO);
                             process->deleteLater();
                         });
        process->start(program, arguments, QIODevice::ReadWrite);
        // A program that did not start sends no finished signal, so the object is released here.
        // The caller gets started false and exitCode -1.
        if (!process->waitForStarted()) {
            process->deleteLater();
            return run;
        }
        run.started = true;
        if (!input.isEmpty())
            process->write(input);
        // Closed even when input is empty, so that a program reading its standard input meets the
        // end; bytes written before are still delivered.
        process->closeWriteChannel();
        // Waits without running the event loop: the GUI does not repaint or react until this
        // returns.
        if (process->waitForFinished(msecs)) {
            run.finished = true;
            // A crashed program has no exit code of its own and is reported as -1.
            run.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
            run.output = process->readAllStandardOutput();
        } else {
            process->closeReadChannel(QProcess::StandardOutput);  // nobody reads it any more
        }
        return run;
    }
};

Interaction* installed = nullptr;

}  // namespace

QString filterSuffix(const QString& nameFilter)
{
    // "PKCS#10 (*.csr)": the first pattern's extension.
    static const QRegularExpression pattern(QStringLiteral("\\*\\.([A-Za-z0-9_]+)"));
    const QRegularExpressionMatch match = pattern.match(nameFilter);
    return match.hasMatch() ? match.captured(1) : QString();
}

QString withFilterSuffix(const QString& path, const QString& nameFilter)
{
    const QString suffix = filterSuffix(nameFilter);
    // An empty path is a cancelled dialog and must stay empty, since saveToFile recognises the
    // cancel by it.
    if (suffix.isEmpty() || path.isEmpty() || path.endsWith('/'))
        return path;
    if (path.endsWith("." + suffix, Qt::CaseInsensitive))
        return path;
    // A name with another of the filter's own extensions stays as it is.
    static const QRegularExpression patterns(QStringLiteral("\\*\\.([A-Za-z0-9_]+)"));
    for (auto it = patterns.globalMatch(nameFilter); it.hasNext();) {
        if (path.endsWith("." + it.next().captured(1), Qt::CaseInsensitive))
            return path;
    }
    return path + "." + suffix;
}

QString okText() { return QCoreApplication::translate("Interaction", "ОК"); }

Interaction::~Interaction() = default;

void Interaction::detailedBox(Box kind, QWidget* parent, const QString& title, const QString& text,
                              const QString&)
{
    messageBox(kind, parent, title, text);
}

Interaction* desktopInteraction()
{
    // Made at the first use and kept until the process ends.
    static DesktopInteraction desktop;
    return &desktop;
}

Interaction& Interaction::current() { return installed ? *installed : *desktopInteraction(); }

void Interaction::install(Interaction* interaction) { installed = interaction; }
