// The settings page: the service port and the language.
#ifndef TALVEX_ADMIN_VIEWSETTINGS_H
#define TALVEX_ADMIN_VIEWSETTINGS_H

#include "Settings.h"

class QComboBox;
class QSpinBox;
class QPushButton;
class TreeWidget;

class ViewSettings : public ViewWidget {
    Q_OBJECT
public:
    explicit ViewSettings(QWidget* parent = nullptr);

    QSpinBox* portBox() const { return portSpin; }
    QComboBox* languageBox() const { return language; }
    TreeWidget* tree() const { return sections; }
    QPushButton* saveButton() const { return save; }
    QPushButton* testButton() const { return test; }

signals:
    void testConnection(QString port);

private slots:
    void _onTestBtnClicked();
    void _onSaveBtnClicked();

private:
    void connectionUpdated(bool connected);
    void loginPending();

    TreeWidget* sections;
    QSpinBox* portSpin;
    QComboBox* language;
    QPushButton* save;
    QPushButton* test;
    // The port just saved, until the answer of the log-in it started.
    QString savedPort;
};

#endif
