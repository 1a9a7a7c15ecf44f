// The main window: four tab pages on the west side and the status bar.
#ifndef TALVEX_ADMIN_ADMINGUI_H
#define TALVEX_ADMIN_ADMINGUI_H

#include <QMainWindow>

class TabWidget;
class ViewWidget;

class AdminGUI : public QMainWindow {
    Q_OBJECT
public:
    explicit AdminGUI(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    void addView(ViewWidget* page, const QString& label);
    TabWidget* tabs() const { return tabWidget; }

signals:
    void setTranslation(QString language);
    void translateAll();
    void updateConnection(bool connected);

public slots:
    void connectionChanged(bool v);
    void setGUIEnabled(bool v);

protected:
    // Enter presses the focused button, as Space does.
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void _translateAll();

private:
    void addPages();

    TabWidget* tabWidget;
    bool connected = false;
    int pageBeforeLoss = -1;  // the page left when the connection went
    bool rebuildWaiting = false;
    // The keyboard focus put back after a rebuild: on the widget at `place`
    // among the current page's widgets (the new page is made by the same
    // code), else on the page's first control; the tab bar when it had it.
    void restoreFocus(int place, bool onTabBar);
};

#endif
