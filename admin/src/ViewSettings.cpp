/*
 * Lets the user set the port, test the connection and choose the interface language. Saving and
 * testing both emit testConnection to the Requester, and the outcome returns through
 * updateConnection to connectionUpdated, which colours the port field and picks a message.
 * savedPort links the two ends: saving fills it and the next outcome clears it, so the message can
 * tell a newly saved port from a mere test.
 */
#include "ViewSettings.h"

#include "PageTools.h"
#include "Requester.h"
#include "Widgets.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QVBoxLayout>

ViewSettings::ViewSettings(QWidget* parent) : ViewWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignTop);
    layout->addWidget(makePageTitle(tr("Настройки")));

    sections = new TreeWidget;
    layout->addWidget(sections);

    auto* connection = new QWidget;
    auto* connectionLayout = new QVBoxLayout(connection);
    connectionLayout->addWidget(new QLabel(tr("Номер порта: ")), 0, Qt::AlignTop);
    portSpin = new QSpinBox;
    nameForReaders(portSpin, tr("Номер порта: "));
    portSpin->setButtonSymbols(QAbstractSpinBox::NoButtons);
    portSpin->setRange(8000, 65535);
    QString port = Settings::instance() ? Settings::instance()->serverPort() : QString("8080");
    // Only digits are kept, and the number is then forced into the range of the field: "9000"
    // stays 9000, "80" becomes 8000 and "70000" becomes 65535. Text without digits, or with too
    // many for the conversion, gives 8000. The limits are applied before the cast to int, so a
    // large number cannot overflow it.
    port.remove(QRegularExpression("[\\D]+"));
    bool number = false;
    const qlonglong value = port.toLongLong(&number);
    portSpin->setValue(number ? int(qBound<qlonglong>(8000, value, 65535)) : 8000);
    connectionLayout->addWidget(portSpin, 0, Qt::AlignTop);
    auto* buttons = new QHBoxLayout;
    save = new QPushButton(tr("Сохранить"));
    test = new QPushButton(tr("Проверить соединение"));
    buttons->addWidget(save);
    buttons->addSpacing(1);
    buttons->addWidget(test);
    connectionLayout->addLayout(buttons);

    auto* languageGroup = new QWidget;
    auto* languageLayout = new QVBoxLayout(languageGroup);
    language = new QComboBox;
    nameForReaders(language, tr("Язык"));
    language->setStyleSheet("QComboBox { combobox-popup: 0 }");
    language->addItems({tr("По умолчанию"), QString::fromUtf8("Русский"), "English"});
    const QString locale = Settings::instance() ? Settings::instance()->locale() : QString("DEFAULT");
    // The indexes follow the order of the items added above; an unknown locale falls back to the
    // default entry.
    language->setCurrentIndex(locale == "ru_RU" ? 1 : locale == "en_US" ? 2 : 0);
    languageLayout->addWidget(language);

    sections->addSection(tr("Настройка соединения со СКЗИ"), connection);
    sections->addSection(tr("Язык"), languageGroup);
    sections->expandAll();

    connect(save, &QPushButton::clicked, this, &ViewSettings::_onSaveBtnClicked);
    connect(test, &QPushButton::clicked, this, &ViewSettings::_onTestBtnClicked);
    connect(this, &ViewSettings::testConnection, Requester::instance(), &Requester::testConnection);
    connect(this, &ViewWidget::updateConnection, this, &ViewSettings::connectionUpdated);
    connect(Requester::instance(), &Requester::loginStarted, this, &ViewSettings::loginPending);
    // Changing the port makes the last outcome stale, so its colour and message are removed. The
    // connection is made after the initial setValue, which therefore does not trigger it.
    connect(portSpin, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] {
        portSpin->setStyleSheet(QString());
        showStatusMessage(QString());
    });
    // Connected after the initial choice was set, so building the page does not switch the
    // language. The two language names are not passed through tr(), so comparing with them works
    // in any interface language; the translated default entry falls to the last branch.
    connect(language, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        if (text == QString::fromUtf8("Русский"))
            emit setTranslation("ru_RU");
        else if (text == "English")
            emit setTranslation("en_US");
        else
            emit setTranslation("DEFAULT");
    });
}

void ViewSettings::_onSaveBtnClicked()
{
    if (Settings::instance())
        Settings::instance()->setServerPort(portSpin->text());
    // The saved port is the one to use from now on: connect to it at once,
    // so that the outcome is on screen rather than an empty status.
    savedPort = portSpin->text();
    // savedPort is set before this signal, so an outcome delivered during the call already finds
    // it.
    emit testConnection(savedPort);
}

// Tries the port in the field without storing it in the settings.
void ViewSettings::_onTestBtnClicked() { emit testConnection(portSpin->text()); }

void ViewSettings::loginPending()
{
    // Neither made nor failed yet: the service may be waiting for the
    // password in a window.
    portSpin->setStyleSheet(QString());
    showStatusMessage(tr("Идёт вход в СКЗИ: если открыто окно ввода пароля, введите пароль."));
}

void ViewSettings::connectionUpdated(bool connected)
{
    writeLog(logPath(), connected ? "Connection done!" : "Connection failed!", INFO);
    portSpin->setStyleSheet(connected ? "background-color: lightgreen;" : "background-color:red;");
    // Taken and cleared at once, so a later test is not reported as the result of this save.
    const QString saved = savedPort;
    savedPort.clear();
    // The first match wins. Known causes of a failure come before the general texts, so they are
    // shown even when a port has just been saved. A servicePortElsewhere() of 0 falls through; if
    // it gives 9001 while the field shows 8080, the message names 9001 as the port to enter.
    if (connected && !saved.isEmpty())
        showStatusMessage(tr("Порт %1 сохранён, соединение со СКЗИ установлено").arg(saved));
    else if (connected)
        showStatusMessage(tr("Соединение со СКЗИ успешно установлено"));
    else if (!Requester::instance()->portHeldBy().isEmpty())
        showStatusMessage(Requester::instance()->portHeldBy());
    else if (Requester::instance()->sessionLost())
        showStatusMessage(tr("Сеанс с СКЗИ потерян: войдите снова кнопкой «Проверить соединение»."));
    else if (const int port = Requester::instance()->servicePortElsewhere())
        showStatusMessage(tr("СКЗИ работает на порту %1 из своей настройки, а не на %2: укажите порт %1 и нажмите "
                             "«Сохранить».")
                              .arg(port)
                              .arg(portSpin->text()));
    else if (Requester::instance()->serviceStarting())
        showStatusMessage(tr("СКЗИ запускается и ещё не отвечает: возможно, оно ждёт ввода пароля в своём "
                             "окне. Затем проверьте соединение снова."));
    else if (!saved.isEmpty())
        showStatusMessage(tr("Порт %1 сохранён, но соединиться со СКЗИ на нём не удалось").arg(saved));
    else
        showStatusMessage(tr("Не удалось установить соединение со СКЗИ"));
    // Reached after every branch, so the shown state follows successes and failures alike.
    showConnectionState(connected, portSpin->text());
}
