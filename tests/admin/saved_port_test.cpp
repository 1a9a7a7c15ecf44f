// The settings page against a real `Talvex --no-gui start` that listens on
// the port of its own configuration, not on the GUI's: the page tells the
// port to save, and saving it as told connects. This program lives in a
// folder of its own beside a link "Talvex" to the service program, as the
// installed GUI lives beside the service.
#include "AdminTestSupport.h"

#include "ClaimedPort.h"
#include "Requester.h"
#include "ServiceClient.h"
#include "Settings.h"
#include "ViewSettings.h"
#include "Widgets.h"
#include "TimeScale.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QHostAddress>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QVBoxLayout>

#include <fstream>
#include <memory>
#include <string>

namespace {

const char* const prngPassword = "prng-password-1";

class LibraryPasswords : public ScriptedInteraction {
public:
    int passwordWindow(int* state, char* password, const PasswordTexts& texts) override
    {
        return desktopInteraction()->passwordWindow(state, password, texts);
    }
    int newPasswordWindow(int* state, char* password, const PasswordTexts& texts) override
    {
        return desktopInteraction()->newPasswordWindow(state, password, texts);
    }
};

// Waits for the answer of the log-in that `act` starts.
bool logInAnswered(const std::function<void()>& act)
{
    QSignalSpy answer(Requester::instance(), &Requester::sendConnectionRez);
    act();
    return QTest::qWaitFor([&] { return !answer.isEmpty(); }, testsupport::scaledMs(30000));
}

}  // namespace

TEST(SavedPort, SavingThePortTheServiceUsesConnects)
{
    const quint16 servicePort = enginetest::service().port;
    std::ofstream(enginetest::service().work() / "windows" / "answers", std::ios::app)
        << "pin " << prngPassword << "\n";
    LibraryPasswords passwords;
    Interaction::install(&passwords);
    Settings settings(QDir::homePath() + "/.Talvex/config_admin.ini");
    Settings::setInstance(&settings);
    const quint16 wrongPort = testsupport::claimPort();
    settings.setServerPort(QString::number(wrongPort));

    // The page above the status bar, as in the main window.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* pagePointer = new ViewSettings;
    auto* barPointer = new QStatusBar;
    layout->addWidget(pagePointer);
    layout->addWidget(barPointer);
    ViewSettings& page = *pagePointer;
    QStatusBar& bar = *barPointer;
    setMainStatusBar(&bar);
    window.resize(720, 360);
    window.show();
    Requester* requester = Requester::instance();
    QObject::connect(requester, &Requester::sendConnectionRez, &page, &ViewWidget::updateConnection);
    // The status as said: a text shortened to fit the bar is whole in its tool tip.
    const auto status = [&] { return bar.toolTip().isEmpty() ? bar.currentMessage() : bar.toolTip(); };
    ASSERT_TRUE(logInAnswered([&] { requester->setUrl(settings.serverPort()); }));
    ASSERT_FALSE(requester->isConnected());
    const QString instruction = QString::fromUtf8("СКЗИ работает на порту %1 из своей настройки, а не на %2: "
                                                  "укажите порт %1 и нажмите «Сохранить».")
                                    .arg(servicePort)
                                    .arg(wrongPort);
    ASSERT_EQ(status(), instruction) << enginetest::service().log();
    screenshot(window, "settings_port_elsewhere.png");

    // As told: the port typed in, then "Сохранить".
    page.portBox()->selectAll();
    QTest::keyClicks(page.portBox(), QString::number(servicePort));
    ASSERT_EQ(page.portBox()->value(), servicePort);
    ASSERT_TRUE(logInAnswered([&] { QTest::mouseClick(page.saveButton(), Qt::LeftButton); }))
        << "saving the port did not connect; the status read: " << status().toStdString();
    EXPECT_TRUE(requester->isConnected()) << enginetest::service().log();
    EXPECT_EQ(settings.serverPort(), QString::number(servicePort));
    EXPECT_EQ(status(), QString::fromUtf8("Порт %1 сохранён, соединение со СКЗИ установлено").arg(servicePort));
    EXPECT_EQ(statusBarWidget()->stateLabel()->text(), QString::number(servicePort));
    EXPECT_EQ(QUrl(requester->url().arg(QString())).port(), servicePort);
    screenshot(window, "settings_port_saved.png");

    // Saving a port nobody serves on says that it was saved and not reached.
    page.portBox()->setValue(wrongPort);
    ASSERT_TRUE(logInAnswered([&] { QTest::mouseClick(page.saveButton(), Qt::LeftButton); }));
    EXPECT_FALSE(requester->isConnected());
    EXPECT_EQ(settings.serverPort(), QString::number(wrongPort));
    EXPECT_TRUE(status().startsWith(QString::fromUtf8("СКЗИ работает на порту %1").arg(servicePort)))
        << status().toStdString();
    EXPECT_EQ(statusBarWidget()->stateLabel()->text(), QString::number(wrongPort));

    requester->deleteUser();
    setMainStatusBar(nullptr);
    Settings::setInstance(nullptr);
    Interaction::install(&desktop());
}
