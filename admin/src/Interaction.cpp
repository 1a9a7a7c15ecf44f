#include "Interaction.h"

#include "Settings.h"

#include <password.h>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

namespace {

class DesktopInteraction : public Interaction {
public:
    void messageBox(Box kind, QWidget* parent, const QString& title, const QString& text) override
    {
        if (kind == Box::Warning)
            QMessageBox::warning(parent, title, text, QMessageBox::Ok);
        else if (kind == Box::Critical)
            QMessageBox::critical(parent, title, text, QMessageBox::Ok);
        else
            QMessageBox::information(parent, title, text, QMessageBox::Ok);
    }

    bool question(const QString& title, const QString& text, const QString& acceptText,
                  const QString& rejectText) override
    {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Ok | QMessageBox::Cancel);
        box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
        box.button(QMessageBox::Ok)->setText(acceptText);
        box.button(QMessageBox::Cancel)->setText(rejectText);
        box.setDefaultButton(QMessageBox::Ok);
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
        return QFileDialog::getSaveFileName(parent, caption, path, filter);
    }

    int runDialog(QDialog& dialog) override { return dialog.exec(); }

    int passwordWindow(int* state, char* password, const PasswordTexts& t) override
    {
        return InitWindow_Password(state, password, t.title.constData(), t.windowText.constData(),
                                   t.registryText.constData(), t.registry.constData(),
                                   t.noContainerText ? nullptr : t.containerText.constData(),
                                   t.noContainer ? nullptr : t.container.constData(),
                                   t.errorText.constData());
    }

    int newPasswordWindow(int* state, char* password, const PasswordTexts& t) override
    {
        return InitWindow_NewPassword(state, password, t.title.constData(), t.windowText.constData(),
                                      t.registryText.constData(), t.registry.constData(),
                                      t.noContainerText ? nullptr : t.containerText.constData(),
                                      t.noContainer ? nullptr : t.container.constData());
    }

    ProgramRun runProgram(const QString& program, const QStringList& arguments,
                          const QByteArray& input, int msecs) override
    {
        ProgramRun run;
        auto* process = new QProcess(qApp);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
                         process, [process](int code, QProcess::ExitStatus) {
                             writeLog(logPath(), "Talvex closed with code: " + QString::number(code),
                                      INFO);
                             process->deleteLater();
                         });
        process->start(program, arguments, QIODevice::ReadWrite);
        if (!process->waitForStarted()) {
            process->deleteLater();
            return run;
        }
        run.started = true;
        if (!input.isEmpty())
            process->write(input);
        process->closeWriteChannel();
        if (process->waitForFinished(msecs)) {
            run.finished = true;
            run.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
        }
        return run;
    }
};

Interaction* installed = nullptr;

}  // namespace

Interaction::~Interaction() = default;

Interaction* desktopInteraction()
{
    static DesktopInteraction desktop;
    return &desktop;
}

Interaction& Interaction::current() { return installed ? *installed : *desktopInteraction(); }

void Interaction::install(Interaction* interaction) { installed = interaction; }
