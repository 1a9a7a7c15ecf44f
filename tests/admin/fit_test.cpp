// Texts fit their places at the main window's default size, in both
// languages, with the program's style and font: the inner tabs, the storage
// box, the self-test table, the revocation list viewer's heading and the
// status bar's message beside its permanent label.
#include "AdminTestSupport.h"
#include "FakeService.h"
#include "Requester.h"

#include "AdminGUI.h"
#include "DialogViewCrlsInfo.h"
#include "ViewAbout.h"
#include "ViewCertsStorage.h"
#include "Vocabulary.h"
#include "Widgets.h"
#include "TimeScale.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTest>
#include <QTableWidget>
#include <QTranslator>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The program's look, and the language, while a case runs.
class Look {
public:
    explicit Look(bool english) : font(QApplication::font())
    {
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        QApplication::setFont(QFont("Segoe UI", 10));
        if (english) {
            translator = std::make_unique<QTranslator>();
            EXPECT_TRUE(translator->load(":/translation_en"));
            QCoreApplication::installTranslator(translator.get());
        }
    }
    ~Look()
    {
        if (translator)
            QCoreApplication::removeTranslator(translator.get());
        QApplication::setFont(font);
    }

private:
    QFont font;
    std::unique_ptr<QTranslator> translator;
};

QByteArray crlValue() { return fileBytes(QString(TALVEX_TEST_DATA) + "/asn/crl_v2.der").toBase64(); }

class Fit : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        desktop().reset();
        settings = freshProfile();
    }
    void TearDown() override
    {
        setMainStatusBar(nullptr);
        Settings::setInstance(nullptr);
    }
    std::unique_ptr<Settings> settings;
};

TEST_P(Fit, InnerTabsAndTheStorageBox)
{
    Look look(GetParam());
    AdminGUI window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testsupport::scaledMs(5000)));
    ASSERT_EQ(window.size(), QSize(750, 500));
    window.connectionChanged(true);
    auto* storage = window.findChild<ViewCertsStorage*>();
    ASSERT_NE(storage, nullptr);
    window.tabs()->setCurrentWidget(storage);
    QCoreApplication::processEvents();

    QTabBar* bar = storage->tabs()->tabBar();
    const QFontMetrics metrics(bar->font());
    int total = 0;
    for (int i = 0; i < bar->count(); ++i) {
        SCOPED_TRACE(bar->tabText(i).toStdString());
        const QRect place = bar->tabRect(i).adjusted(5, 5, -5, -5);
        const QRect needed = metrics.boundingRect(place, Qt::AlignCenter | Qt::TextWordWrap, bar->tabText(i));
        EXPECT_TRUE(place.contains(needed)) << needed.width() << "x" << needed.height() << " in "
                                            << place.width() << "x" << place.height();
        total += bar->tabRect(i).width();
    }
    EXPECT_LE(total, storage->tabs()->width());
    EXPECT_LE(bar->tabRect(bar->count() - 1).right(), storage->tabs()->width());

    auto* certs = qobject_cast<ViewCertsList*>(storage->tabs()->widget(0));
    ASSERT_NE(certs, nullptr);
    QComboBox* box = certs->storageBox();
    box->clear();
    box->addItems({fieldLabel("current"), fieldLabel("TrustedCA")});
    QCoreApplication::processEvents();
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = false;
    const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    for (int i = 0; i < box->count(); ++i)
        EXPECT_LE(QFontMetrics(box->font()).horizontalAdvance(box->itemText(i)), field.width())
            << box->itemText(i).toStdString();
}

TEST_P(Fit, SelftestNamesAndTheListViewersHeading)
{
    Look look(GetParam());
    bool shown = false;
    desktop().onDialog = [&shown](QDialog& dialog) {
        dialog.show();
        QCoreApplication::processEvents();
        auto* table = dialog.findChild<QTableWidget*>("selftestTable");
        EXPECT_NE(table, nullptr);
        if (!table)
            return 0;
        shown = true;
        const QFontMetrics metrics(table->font());
        for (int r = 0; r < table->rowCount(); ++r)
            EXPECT_GE(table->columnWidth(0), metrics.horizontalAdvance(table->item(r, 0)->text()) + 6)
                << table->item(r, 0)->text().toStdString();
        EXPECT_GE(table->columnWidth(1), metrics.horizontalAdvance(table->item(0, 1)->text()) + 6);
        return 0;
    };
    ViewAbout about;
    about.responseSelftest(ReplyRecord{{"rng", "ok"}, {"core", "ok"}, {"keyStorage", "ok"}, {"certStorage", "ok"}});
    EXPECT_TRUE(shown);

    DialogViewCrlsInfo viewer("L1", QString::fromLatin1(crlValue()));
    viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer, testsupport::scaledMs(5000)));
    auto* heading = viewer.findChild<QLabel*>("heading");
    ASSERT_NE(heading, nullptr);
    EXPECT_TRUE(heading->wordWrap());
    EXPECT_LE(heading->heightForWidth(heading->width()), heading->height());
    TableWidget* fields = viewer.findChildren<TableWidget*>().value(0);
    ASSERT_NE(fields, nullptr);
    ASSERT_GT(fields->rowCount(), 3);
    for (int r = 0; r < fields->rowCount(); ++r)
        EXPECT_GE(fields->columnWidth(1), QFontMetrics(fields->font()).horizontalAdvance(fields->item(r, 1)->text()) + 6)
            << fields->item(r, 1)->text().toStdString();
}

TEST_P(Fit, StatusMessagesKeepToTheirSideOfTheUserLabel)
{
    Look look(GetParam());
    AdminGUI window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testsupport::scaledMs(5000)));
    QStatusBar* bar = window.statusBar();
    setMainStatusBar(bar);
    showUserName("root");
    showConnectionState(true, "8080");
    QCoreApplication::processEvents();
    StatusBarWidget* label = statusBarWidget();
    ASSERT_NE(label, nullptr);
    ASSERT_TRUE(label->isVisible());

    const QString message = QString::fromUtf8(
        "Сертификат /home/user/Документы/Сертификаты/Иванов Иван Иванович.cer экспортирован");
    showStatusMessage(message);
    const QString shown = bar->currentMessage();
    EXPECT_NE(shown, message);
    EXPECT_TRUE(shown.startsWith(QString::fromUtf8("Сертификат /home")));
    EXPECT_TRUE(shown.endsWith(QString::fromUtf8("экспортирован")));
    EXPECT_LT(bar->fontMetrics().horizontalAdvance(shown), label->geometry().left());
    EXPECT_EQ(bar->toolTip(), message);

    showStatusMessage("short");
    EXPECT_EQ(bar->currentMessage(), "short");
    EXPECT_TRUE(bar->toolTip().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Languages, Fit, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "English" : "Russian"; });

}  // namespace
