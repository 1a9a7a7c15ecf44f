// Texts fit their places at the main window's default size, in both
// languages, with the program's style and font: the inner tabs, the storage
// box, the self-test table, the revocation list viewer's heading, the status
// bar's message beside its permanent label, the side menu, the names in the
// lists and the certificate viewer's fields.
#include "AdminTestSupport.h"
#include "FakeService.h"
#include "Requester.h"

#include "AdminGUI.h"
#include "DialogCreateCsrs.h"
#include "DialogViewCertInfo.h"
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
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextEdit>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTest>
#include <QTableWidget>
#include <QToolTip>
#include <QTranslator>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// The program's look, and the language, while a case runs.
class Look {
public:
    // The current font is saved before the body replaces it. Each test declares its Look first, so
    // the widgets are built under this look and, being destroyed in reverse order, are gone before
    // it is undone.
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
    // The translator is taken out of the application before its owner deletes it. In a Russian run
    // there is none, since the source texts are Russian already.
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

// The viewer takes the list as base64 text, so the DER file is encoded here.
QByteArray crlValue() { return fileBytes(QString(TALVEX_TEST_DATA) + "/asn/crl_v2.der").toBase64(); }

// The parameter is the language: true runs the case with the English translation, false with the
// Russian source texts.
class Fit : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        desktop().reset();
        settings = freshProfile();
    }
    // By now the test body's window is destroyed together with its status bar, so the shared
    // pointer to the bar is cleared. The settings pointer is cleared while the object still
    // exists, because the fixture deletes it afterwards.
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
    // The measurements below only mean something at the default size, so the case stops if the
    // window opened at another one.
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
        // The text must stay 5 pixels away from each edge: a tab of 100x40 leaves it 90x30.
        // Wrapping is allowed, so a long label may fail on height as well as on width.
        const QRect place = bar->tabRect(i).adjusted(5, 5, -5, -5);
        const QRect needed = metrics.boundingRect(place, Qt::AlignCenter | Qt::TextWordWrap, bar->tabText(i));
        EXPECT_TRUE(place.contains(needed)) << needed.width() << "x" << needed.height() << " in "
                                            << place.width() << "x" << place.height();
        total += bar->tabRect(i).width();
    }
    // Both the sum of the widths and the right edge of the last tab are checked, so gaps or an
    // offset between tabs cannot push the last one out of the widget unnoticed.
    EXPECT_LE(total, storage->tabs()->width());
    EXPECT_LE(bar->tabRect(bar->count() - 1).right(), storage->tabs()->width());

    auto* certs = qobject_cast<ViewCertsList*>(storage->tabs()->widget(0));
    ASSERT_NE(certs, nullptr);
    QComboBox* box = certs->storageBox();
    // The box gets two known entries in place of its own, so the check does not depend on what a
    // service would have listed.
    box->clear();
    box->addItems({fieldLabel("current"), fieldLabel("TrustedCA")});
    QCoreApplication::processEvents();
    // The style is asked for the part of the box that holds the text. The full width would include
    // the arrow and the frame, and a name running under the arrow would pass.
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
    // The handler stands in for the user when the page opens its result dialog. It shows the
    // dialog itself, so that the layout has settled before the columns are measured.
    desktop().onDialog = [&shown](QDialog& dialog) {
        dialog.show();
        QCoreApplication::processEvents();
        auto* table = dialog.findChild<QTableWidget*>("selftestTable");
        // An ASSERT returns without a value and so cannot be used in a handler that returns int;
        // hence the expectation followed by an explicit return.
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
    // Without this flag a page that opened no dialog would pass, since none of the checks in the
    // handler would have run.
    EXPECT_TRUE(shown);

    DialogViewCrlsInfo viewer("L1", QString::fromLatin1(crlValue()));
    viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer, testsupport::scaledMs(5000)));
    auto* heading = viewer.findChild<QLabel*>("heading");
    ASSERT_NE(heading, nullptr);
    EXPECT_TRUE(heading->wordWrap());
    // The heading wraps, so its width says nothing by itself: the height it needs at its present
    // width must not exceed the height it was given.
    EXPECT_LE(heading->heightForWidth(heading->width()), heading->height());
    TableWidget* fields = viewer.findChildren<TableWidget*>().value(0);
    ASSERT_NE(fields, nullptr);
    // An empty table would go through the loop below without a single check, so a minimum of rows
    // is required first.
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
    // The free functions below write to whichever bar was registered last, so the window's bar is
    // registered before any of them is called.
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
    // The message is too long for its room and loses its middle: the first words and the closing
    // verb must both survive. The shown text has to end to the left of the permanent label, and
    // the tooltip carries the full message.
    EXPECT_NE(shown, message);
    EXPECT_TRUE(shown.startsWith(QString::fromUtf8("Сертификат /home")));
    EXPECT_TRUE(shown.endsWith(QString::fromUtf8("экспортирован")));
    EXPECT_LT(bar->fontMetrics().horizontalAdvance(shown), label->geometry().left());
    EXPECT_EQ(bar->toolTip(), message);

    // A message that fits must also clear the tooltip, or the bar would go on offering the
    // previous message's text.
    showStatusMessage("short");
    EXPECT_EQ(bar->currentMessage(), "short");
    EXPECT_TRUE(bar->toolTip().isEmpty());
}

// The revocation list viewer's revoked tab: every entry of a short list in
// sight, and an entry's reason read whole by name.
TEST_P(Fit, RevokedEntriesAndTheirReasons)
{
    Look look(GetParam());
    DialogViewCrlsInfo viewer("L1", QString::fromLatin1(crlValue()));
    viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    viewer.findChild<QTabWidget*>()->setCurrentIndex(1);
    QCoreApplication::processEvents();
    TableWidget* revoked = viewer.revokedTable();
    ASSERT_EQ(revoked->rowCount(), 4);
    // Four rows at the height of the first one must fit into the viewport: at 25 pixels a row,
    // that takes at least 100.
    EXPECT_GE(revoked->viewport()->height(), 4 * revoked->rowHeight(0));
    TableWidget* entry = viewer.entryTable();
    const QFontMetrics metrics(entry->font());
    for (int r = 0; r < revoked->rowCount(); ++r) {
        // Choosing a revoked certificate fills the lower table with that entry's fields, so each
        // row is selected in turn and its fields are checked before moving on.
        revoked->setCurrentCell(r, 0);
        QCoreApplication::processEvents();
        for (int e = 0; e < entry->rowCount(); ++e) {
            SCOPED_TRACE(entry->item(e, 2)->text().toStdString());
            EXPECT_FALSE(entry->textCut(entry->item(e, 1)));
            EXPECT_FALSE(entry->textCut(entry->item(e, 2)));
        }
    }
}

// The revocation list viewer's general tab: every field of the list in
// sight without scrolling ("Номер CRL" and the key identifier come last),
// at the size it opens with and at its smallest.
TEST_P(Fit, RevocationListFieldsAreAllInSight)
{
    Look look(GetParam());
    DialogViewCrlsInfo viewer("L1", QString::fromLatin1(crlValue()));
    viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer, testsupport::scaledMs(5000)));
    TableWidget* fields = viewer.fieldTable();
    ASSERT_EQ(fields->rowCount(), 7);
    // Both sizes are copied into the list before the first resize, so the opening size is the one
    // the viewer chose for itself.
    for (const QSize size : {viewer.size(), viewer.minimumSize()}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        viewer.resize(size);
        QCoreApplication::processEvents();
        const int last = fields->rowCount() - 1;
        // This is the bottom edge of the last row, measured from the top of the viewport: a row at
        // 150 that is 25 high needs 175.
        EXPECT_LE(fields->rowViewportPosition(last) + fields->rowHeight(last), fields->viewport()->height())
            << fields->item(last, 1)->text().toStdString();
        // The position above depends on scrolling, so a table scrolled down could show its last
        // row and hide its first. A maximum of 0 means there is nothing to scroll.
        EXPECT_EQ(fields->verticalScrollBar()->maximum(), 0);
        // The value box keeps lines of its own for the chosen field.
        EXPECT_GE(viewer.fieldValueBox()->viewport()->height(), 3 * viewer.fieldValueBox()->fontMetrics().height());
        // The name keeps the runs apart: the Russian one at 600x400 writes
        // crl-viewer-fields-ru-600x400.png.
        screenshot(viewer, QString("crl-viewer-fields-%1-%2x%3.png")
                               .arg(GetParam() ? "en" : "ru")
                               .arg(size.width())
                               .arg(size.height()));
    }
}

// The lines the settings page leaves in the status bar are read whole
// beside the permanent label.
TEST_P(Fit, ConnectionLinesAreWholeInTheStatusBar)
{
    Look look(GetParam());
    AdminGUI window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    setMainStatusBar(window.statusBar());
    showUserName("root");
    showConnectionState(false, "8080");
    QCoreApplication::processEvents();
    for (const char* line : {"Сеанс с СКЗИ потерян: войдите снова кнопкой «Проверить соединение».",
                             "Не удалось установить соединение со СКЗИ", "Соединение со СКЗИ успешно установлено",
                             "Идёт вход в СКЗИ: если открыто окно ввода пароля, введите пароль."}) {
        // With no translator installed the lookup returns the source line itself, so the Russian
        // run measures the Russian text. The context has to match the class name the translation
        // was recorded under.
        const QString text = QCoreApplication::translate("ViewSettings", line);
        SCOPED_TRACE(text.toStdString());
        showStatusMessage(text);
        EXPECT_EQ(window.statusBar()->currentMessage(), text);
    }
}

// Where a sentence is wider than its room it keeps its instruction whole
// instead of losing words in the middle; a path still loses its folders.
TEST(StatusText, AnInstructionStaysWhole)
{
    // The rooms below are computed from this font's own metrics, so the cases hold for whatever
    // font the application has and need no Look.
    const QFont font;
    const QFontMetrics metrics(font);
    const QString lost = QString::fromUtf8("Сеанс с СКЗИ потерян: войдите снова кнопкой «Проверить соединение».");
    // Same words as the end of the sentence above, but with a capital letter: once the part before
    // the colon is dropped, the rest must read as a sentence of its own.
    const QString instruction = QString::fromUtf8("Войдите снова кнопкой «Проверить соединение».");
    // This text has a colon too, but what follows it is a result and not an instruction, so it
    // must be cut in the middle like any other long text.
    const QString path = QString::fromUtf8("Сертификат /home/user/Документы/Сертификаты/Иванов.cer: экспортирован");
    const struct {
        QString text;
        int room;
        QString shown;  // empty: cut in the middle
    } cases[] = {
        {lost, metrics.horizontalAdvance(lost), lost},
        {lost, metrics.horizontalAdvance(instruction) + 2, instruction},
        {path, metrics.horizontalAdvance(path) / 2, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " in " + std::to_string(c.room));
        const QString shown = fittedStatusText(c.text, metrics, c.room);
        // The limit is inclusive: the first case gives the sentence exactly its own width and
        // expects it back unchanged.
        EXPECT_LE(metrics.horizontalAdvance(shown), c.room);
        if (c.shown.isEmpty())
            EXPECT_EQ(shown, metrics.elidedText(c.text, Qt::ElideMiddle, c.room));
        else
            EXPECT_EQ(shown, c.shown);
    }
}

// Every test the service runs, by the name it gives.
ReplyRecord everySelftest()
{
    // The values are source texts which the caller translates. One test fails here so that both
    // result words are measured.
    return ReplyRecord{{"rng", "Успешно"},
                       {"core", "Ошибка"},
                       {"keyStorage", "Успешно"},
                       {"certStorage", "Успешно"},
                       {"gost34122015-magma", "Успешно"},
                       {"gostr34102012-gostr34112012-256", "Успешно"}};
}

TEST_P(Fit, SelftestResultShowsBothColumnsWhole)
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
        // The viewport excludes the frame and any vertical scroll bar, so columns within this
        // width need no horizontal scrolling.
        const int room = table->viewport()->width();
        EXPECT_LE(table->columnWidth(0) + table->columnWidth(1), room);
        for (int c = 0; c < 2; ++c) {
            const QString header = table->horizontalHeaderItem(c)->text();
            // The header can have a font of its own, so its text is measured with that one and not
            // with the table's.
            EXPECT_GE(table->columnWidth(c), QFontMetrics(table->horizontalHeader()->font()).horizontalAdvance(header) + 6)
                << header.toStdString();
            for (int r = 0; r < table->rowCount(); ++r)
                EXPECT_GE(table->columnWidth(c), metrics.horizontalAdvance(table->item(r, c)->text()) + 6)
                    << table->item(r, c)->text().toStdString();
        }
        // Row 5 exists because six results are handed over below. A test name put together from
        // parts must not keep two spaces in a row.
        EXPECT_FALSE(table->item(5, 0)->text().contains("  "));
        return 0;
    };
    ViewAbout about;
    ReplyRecord results = everySelftest();
    // The page receives words that are already in the interface language, so each result is
    // translated before it is handed over.
    for (auto it = results.begin(); it != results.end(); ++it)
        it.value() = QCoreApplication::translate("Requester", it.value().toUtf8().constData());
    about.responseSelftest(results);
    EXPECT_TRUE(shown);
}

// The side menu leaves the pages most of the width; each label is whole.
TEST_P(Fit, SideMenuAndTheNamesInTheLists)
{
    Look look(GetParam());
    AdminGUI window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.connectionChanged(true);
    QTabBar* side = window.tabs()->tabBar();
    // The division is a whole-number one: a window 750 wide allows the menu 187 pixels.
    EXPECT_LE(side->width(), window.width() / 4);
    const QFontMetrics sideMetrics(side->font());
    for (int i = 0; i < side->count(); ++i) {
        SCOPED_TRACE(side->tabText(i).toStdString());
        // The left margin is wider than the others, 10 pixels against 4, and the text is aligned
        // left within what remains. It may wrap as long as the tab is high enough.
        const QRect place = side->tabRect(i).adjusted(10, 4, -4, -4);
        const QRect needed = sideMetrics.boundingRect(place, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                                                      side->tabText(i));
        EXPECT_TRUE(place.contains(needed)) << needed.width() << "x" << needed.height() << " in " << place.width()
                                            << "x" << place.height();
    }

    auto* storage = window.findChild<ViewCertsStorage*>();
    ASSERT_NE(storage, nullptr);
    window.tabs()->setCurrentWidget(storage);
    QCoreApplication::processEvents();
    auto* certs = qobject_cast<ViewCertsList*>(storage->tabs()->widget(0));
    ASSERT_NE(certs, nullptr);
    const QString root = QString::fromUtf8("Тестовый корневой УЦ");
    const QString sub = QString::fromUtf8("Тестовый подчинённый УЦ");
    const QString longName = QString::fromUtf8("Общество с ограниченной ответственностью «Тестовый удостоверяющий центр»");
    // The rows are fed straight to the page's reply handler. The names are chosen to look alike at
    // the start, and the last subject is far too long for its column.
    certs->responseGetCertsInfoToFillTable(
        {{"usi", "R"}, {"subjectName", "CN=" + root}, {"issuerName", "CN=" + root}, {"notAfter", "01.01.2040 00:00:00"}});
    certs->responseGetCertsInfoToFillTable(
        {{"usi", "S"}, {"subjectName", "CN=" + sub}, {"issuerName", "CN=" + root}, {"notAfter", "01.01.2040 00:00:00"}});
    certs->responseGetCertsInfoToFillTable(
        {{"usi", "L"}, {"subjectName", "CN=" + longName}, {"issuerName", "CN=" + sub}, {"notAfter", "01.01.2040 00:00:00"}});
    certs->responseGetCerts(ReplyList());
    QCoreApplication::processEvents();
    TableWidget* table = certs->table();
    const QFontMetrics metrics(table->font());
    // A name that is cut is read whole in its tool tip; a whole one has none.
    const auto tipAt = [table](int r, int c) {
        QToolTip::hideText();
        const QPoint at = table->visualItemRect(table->item(r, c)).center();
        // The tip is asked for as a resting pointer would do it. The event goes to the viewport,
        // whose coordinates the cell's rectangle is given in.
        QHelpEvent help(QEvent::ToolTip, at, table->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(table->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    // Names that differ read apart as shown, on one line each.
    EXPECT_FALSE(table->wordWrap());
    // Maps each full name to the text shown for it. Looking up by the shown text gives the full
    // name that already looks like that, or an empty string if there is none.
    QHash<QString, QString> shownOf;
    for (int r = 0; r < table->rowCount(); ++r) {
        for (int c = 3; c <= 4; ++c) {
            QTableWidgetItem* cell = table->item(r, c);
            SCOPED_TRACE(cell->text().toStdString());
            // Repeats the table's own cutting: its elide mode, at the column width less 8 pixels
            // for the cell's margins.
            const QString shown = metrics.elidedText(cell->text(), table->textElideMode(), table->columnWidth(c) - 8);
            const QString other = shownOf.key(shown);
            // The same name may come up again, as the root does in both subject and issuer. Only
            // two different names that end up looking the same are an error.
            EXPECT_TRUE(other.isEmpty() || other == cell->text()) << shown.toStdString();
            shownOf.insert(cell->text(), shown);
        }
    }
    // The row is found by its identifier, so the check does not rely on the order in which the
    // table keeps its rows.
    const int longRow = table->findItems("L", Qt::MatchExactly).value(0)->row();
    EXPECT_TRUE(table->textCut(table->item(longRow, 3)));
    EXPECT_EQ(tipAt(longRow, 3), longName);
    QToolTip::hideText();
}

// The certificate viewer's fields show their names whole and leave the
// values a column of their own.
TEST_P(Fit, CertificateFieldsAndTheirValues)
{
    Look look(GetParam());
    DialogViewCertInfo viewer("U", QString::fromLatin1(fileBytes(QString(TALVEX_TEST_DATA) + "/asn/ee256.der").toBase64()),
                              "ok", "", nullptr);
    viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    viewer.findChild<QTabWidget*>()->setCurrentIndex(1);
    QCoreApplication::processEvents();
    TableWidget* table = viewer.detailsTable();
    ASSERT_GT(table->rowCount(), 10);
    const int room = table->viewport()->width();
    const QFontMetrics metrics(table->font());
    // The icon shares the cell with the name, so its width is added to the text's, with 8 pixels
    // to spare.
    for (int r = 0; r < table->rowCount(); ++r)
        EXPECT_GE(table->columnWidth(1), metrics.horizontalAdvance(table->item(r, 1)->text()) + table->iconSize().width() + 8)
            << table->item(r, 1)->text().toStdString();
    // The values keep at least a third of the table: in a room of 600 the columns before them may
    // not let the names take more than 400.
    EXPECT_GE(room - table->columnWidth(1), room / 3);
    EXPECT_LE(table->columnWidth(1), room);
}

// At a font half as large again (a desktop's large font): the main window
// grows with it, within the screen, and the key usage chooser holds its
// title beside its frame's buttons.
TEST_P(Fit, ALargerFontGrowsTheWindowsWithinTheScreen)
{
    Look look(GetParam());
    // Replaces the 10 points set by Look, and has to come before the window is built, which takes
    // its size from the font. Look still puts the original font back at the end.
    QApplication::setFont(QFont("Segoe UI", 15));
    AdminGUI window;
    const QRect area = availableScreenArea(&window);
    EXPECT_GT(window.width(), 750);
    EXPECT_GT(window.height(), 500);
    EXPECT_LE(window.width(), area.width());
    EXPECT_LE(window.height(), area.height());

    DialogCreateCsrs form;
    QString title;
    int width = 0;
    int needed = 0;
    // The handler only copies values out, and they are checked after the click. An empty title
    // then means that no chooser was opened.
    desktop().onDialog = [&](QDialog& chooser) {
        const QFontMetrics metrics(chooser.font());
        title = chooser.windowTitle();
        width = chooser.width();
        // The title, the frame's icon and its close button.
        needed = metrics.horizontalAdvance(title) + 2 * metrics.height();
        return 0;
    };
    auto* choose = form.findChild<QPushButton*>("chooseKeyUsage");
    ASSERT_NE(choose, nullptr);
    choose->click();
    // The handler refers to locals of this test, so it is removed as soon as the click is done.
    desktop().onDialog = nullptr;
    ASSERT_FALSE(title.isEmpty());
    EXPECT_GE(width, needed) << title.toStdString();
}

// Each TEST_P above runs twice, and the suffix in its name tells the language, as in
// Languages/Fit.InnerTabsAndTheStorageBox/Russian.
INSTANTIATE_TEST_SUITE_P(Languages, Fit, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "English" : "Russian"; });

}  // namespace
