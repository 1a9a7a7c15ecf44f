// Requests to raise the running GUI's window: a program of the user (the
// tray launcher's "Управление") connects to a local socket in ~/.Talvex and
// sends the line "raise".
#ifndef TALVEX_ADMIN_WINDOWRAISE_H
#define TALVEX_ADMIN_WINDOWRAISE_H

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLocalServer;

// "TalvexControl-<display>.socket" in the user's ~/.Talvex (owner only):
// each desktop session of the user has its own GUI on its own display.
QString raiseSocketPath();

class RaiseListener : public QObject {
    Q_OBJECT
public:
    // Listens while it lives. A socket left by a GUI that died is replaced:
    // the caller holds the single-instance lock.
    explicit RaiseListener(QWidget* window, QObject* parent = nullptr);

    bool isListening() const;

private:
    void takeConnection();
    void raiseWindow();

    QPointer<QWidget> window_;
    QLocalServer* server_ = nullptr;
};

#endif
