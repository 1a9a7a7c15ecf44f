// Process-wide services of the administration GUI: the settings store, the
// GUI's log, the exception carried to the user, the main status bar and its
// permanent widget, and the base class of the tab pages.
#ifndef TALVEX_ADMIN_SETTINGS_H
#define TALVEX_ADMIN_SETTINGS_H

#include <QLabel>
#include <QSettings>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

class QFontMetrics;
class QStatusBar;

// The settings file "config_admin.ini" (INI, UTF-8).
class Settings {
public:
    explicit Settings(const QString& filePath);

    QString exportPath() const;
    QString locale() const;
    QString pathToLog() const;
    // The stored ServerPort; without one, the port the account's service is
    // configured for (servicePort), else "8080".
    QString serverPort() const;
    // common.server_port of the account's config.txt in the common folder,
    // or nothing when there is none to read.
    static std::optional<uint16_t> servicePort();
    bool isOpened() const { return opened; }

    void setLocale(const QString& value);
    void setServerPort(const QString& value);

    QVariant value(const QString& key, const QVariant& defaultValue) const;
    bool setValue(const QString& key, const QVariant& value);

    // The one store of the process (made by main); null before that.
    static Settings* instance();
    static void setInstance(Settings* settings);

private:
    std::unique_ptr<QSettings> settings;
    bool opened = false;
};

// The user's home folder + "/.Talvex", created owner-only when missing.
QString talvexFolder();
// Makes the folder (with parents) owner-only where it creates it; true when it exists afterwards.
bool makeOwnerOnlyFolder(const QString& path);

enum LogLevel { DEBUG = 0, WARNING = 1, ERROR = 2, FATAL = 3, INFO = 4 };

// The GUI's log file: PathToLOG, read once.
QString logPath();
// Test seam: forgets the kept log path.
void resetLogPath();
void writeLog(const QString& path, const QString& text, int level);
void writeLog(const QString& path, const char* text, int level);

// A message for the user, shown by the application object.
class ExceptionBox : public std::exception {
public:
    explicit ExceptionBox(const QString& message);
    const char* what() const noexcept override;

private:
    std::string message;
};

// The main window's status bar.
void setMainStatusBar(QStatusBar* bar);
QStatusBar* mainStatusBar();
void showStatusMessage(const QString& text);
// A status text in `room` pixels: whole where it fits; a sentence "what
// happened: what to do" as its instruction alone; else cut in the middle
// (a path's folders).
QString fittedStatusText(const QString& text, const QFontMetrics& metrics, int room);
// The status bar emptied (a result stays only until the user turns elsewhere).
void clearStatusMessage();

// The permanent status-bar widget: user name, login state text and icon.
class StatusBarWidget : public QWidget {
    Q_OBJECT
public:
    explicit StatusBarWidget(QWidget* parent = nullptr);
    ~StatusBarWidget() override;
    void setConnectionState(bool connected, const QString& text);
    void setUserName(const QString& text);

    QLabel* stateLabel() const { return stateText; }
    QLabel* iconLabel() const { return stateIcon; }
    QLabel* userLabel() const { return userName; }

private:
    QLabel* stateText;
    QLabel* stateIcon;
    QLabel* userName;
};

// The widget of the main status bar, made on first use; null before.
StatusBarWidget* statusBarWidget();
void showConnectionState(bool connected, const QString& text);
void showUserName(const QString& text);

// Base of the tab pages.
class ViewWidget : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

signals:
    void setTranslation(QString language);
    void updateConnection(bool connected);
};

#endif
