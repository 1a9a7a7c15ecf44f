// The window in place of the launcher's console: it shows every line of the
// launcher's debug output (the echoed service output among them). Hidden
// until asked for; closing it only hides it again.
#ifndef TALVEX_TRAY_CONSOLE_H
#define TALVEX_TRAY_CONSOLE_H

#include <QPlainTextEdit>

class Console : public QPlainTextEdit {
    Q_OBJECT
public:
    // Takes the debug output over while it lives; what was installed before
    // (Qt's default: standard error) still gets every message.
    explicit Console(QWidget* parent = nullptr);
    ~Console() override;

signals:
    // The user closed the window (it is hidden now).
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    Q_INVOKABLE void appendLine(const QString& line);
};

#endif
