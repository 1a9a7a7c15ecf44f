// The digest tool's window offscreen: layout and texts, a computation with
// its progress and result, the error box, the open-file dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextBlock>
#include <QScrollBar>
#include <QClipboard>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <functional>
#include <memory>

#include "FileHashTestSupport.h"
#include "FileHashWindow.h"
#include "ScopedEnv.h"

namespace {

using filehashtest::TempFolder;

// Creates the one QApplication on first use and keeps it for the whole run. QApplication holds
// references to argc and argv, so both are static and outlive this call.
QApplication& application()
{
    static int argc = 1;
    static char name[] = "filehash_window_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Answers the next modal window, of type T, with `answer`, again while it
// stays up (an answer that does not take yet is given again). Another modal
// window first, or none within 20 s, is a failure; such a window is rejected
// so that the test goes on.
template <typename T>
void answerModal(std::function<void(T&)> answer)
{
    // A modal window blocks the test inside its own event loop, so the answer has to come from a
    // timer that this loop runs. Hence the helper must be called before the click that opens the
    // window.
    auto* timer = new QTimer;
    // The timer fires after this function has returned, and the lambda holds copies, so its state
    // lives in shared pointers. The QPointer turns null when the window is destroyed, which tells
    // a closed window from one that is still up.
    auto answered = std::make_shared<QPointer<QWidget>>();
    auto hasAnswered = std::make_shared<bool>(false);
    auto waited = std::make_shared<int>(0);
    auto done = [timer] {
        timer->stop();
        timer->deleteLater();
    };
    QObject::connect(timer, &QTimer::timeout, [=] {
        QWidget* modal = QApplication::activeModalWidget();
        if (*hasAnswered) {
            // The answered window is gone or no longer modal, so the job is over and the timer
            // deletes itself.
            if (modal == nullptr || answered->isNull()) {
                done();
            } else if (modal != answered->data()) {
                ADD_FAILURE() << "unexpected modal window: " << modal->metaObject()->className();
                if (auto* dialog = qobject_cast<QDialog*>(modal))
                    dialog->reject();
            } else if ((*waited += 20) > 20000) {
                ADD_FAILURE() << "the answer did not close the window";
                if (auto* dialog = qobject_cast<QDialog*>(modal))
                    dialog->reject();
            } else {
                // The cast is valid because modal is the very window that qobject_cast accepted as
                // a T on an earlier tick.
                answer(*static_cast<T*>(modal));
            }
            return;
        }
        if (auto* wanted = qobject_cast<T*>(modal)) {
            *answered = wanted;
            *hasAnswered = true;
            // The timer keeps running after the first answer, so that later ticks can see whether
            // the window closed. The answer may run several times and must bear that.
            answer(*wanted);
        } else if (modal != nullptr) {
            ADD_FAILURE() << "unexpected modal window: " << modal->metaObject()->className();
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            // A wrong window ends the wait at once, so the answer is never given in this case.
            done();
        } else if ((*waited += 20) > 20000) {
            ADD_FAILURE() << "no modal window came";
            done();
        }
    });
    timer->start(20);
}

// Saves a picture only when TALVEX_SCREENSHOT_DIR names a folder; otherwise it does nothing. A
// failed save does not fail the test.
void screenshot(QWidget& widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("TALVEX_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        widget.grab().save(QDir(folder).filePath(name));
}

// Types the names into the dialog's file name field, as a user does, and accepts.
void type(QFileDialog& dialog, const QString& names)
{
    // The field is found by the object name Qt gives it in its own file dialog, so this works only
    // with that dialog and not with a native one.
    auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    field->setText(names);
    // QFileDialog declares accept() as protected, while it is public in QDialog. The call is
    // virtual, so the file dialog's own version still runs and checks the names.
    static_cast<QDialog&>(dialog).accept();
}

// Shows a new window for each test. Widgets are reached by object name, so those names are part of
// what the tests rely on.
class Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application object must exist before any widget is built.
        application();
        window_ = std::make_unique<FileHashWindow>();
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }

    // Returns null when no child has both this name and this type; only the layout test checks for
    // that, the others use the pointer directly.
    template <typename T>
    T* child(const char* name)
    {
        return window_->findChild<T*>(QLatin1String(name));
    }
    QPlainTextEdit* path() { return child<QPlainTextEdit>("path"); }
    QPlainTextEdit* result() { return child<QPlainTextEdit>("result"); }
    QProgressBar* progress() { return child<QProgressBar>("progress"); }
    QPushButton* computeButton() { return child<QPushButton>("compute"); }
    QPushButton* chooseButton() { return child<QPushButton>("chooseFile"); }

    // The click returns only when the computation has ended, including any error box it showed.
    // Tests can therefore read the result straight after it, and whatever must happen meanwhile
    // has to be armed on a timer beforehand.
    void computeFor(const std::string& file)
    {
        path()->setPlainText(QString::fromStdString(file));
        QTest::mouseClick(computeButton(), Qt::LeftButton);
    }

    std::unique_ptr<FileHashWindow> window_;
};

TEST_F(Window, LayoutAndTexts)
{
    EXPECT_EQ(window_->windowTitle(), QString::fromUtf8("Расчет хеш-функции ГОСТ Р 34.11-2012 для файла"));
    EXPECT_EQ(window_->size(), QSize(620, 180));
    // Equal minimum and maximum sizes mean that the user cannot resize the window, which is what
    // lets the fixed positions below hold.
    EXPECT_EQ(window_->minimumSize(), window_->maximumSize());
    EXPECT_FALSE(window_->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window_->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(window_->windowIcon().isNull());
    struct Place {
        QWidget* widget;
        QRect geometry;
        QString text;
    };
    const Place places[] = {
        {progress(), QRect(400, 20, 200, 20), QString()},
        {chooseButton(), QRect(480, 50, 120, 40), QString::fromUtf8("Выбор файла")},
        {computeButton(), QRect(480, 100, 120, 30), QString::fromUtf8("Посчитать")},
        {path(), QRect(10, 50, 460, 40), QString()},
        {result(), QRect(10, 100, 460, 30), QString()},
    };
    for (const Place& p : places) {
        ASSERT_NE(p.widget, nullptr);
        SCOPED_TRACE(p.widget->objectName().toStdString());
        EXPECT_EQ(p.widget->geometry(), p.geometry);
        // Only the buttons have a text to compare; for the other widgets the text in the table is
        // unused.
        if (auto* button = qobject_cast<QPushButton*>(p.widget)) {
            EXPECT_EQ(button->text(), p.text);
        }
        EXPECT_TRUE(p.widget->font().bold());
        EXPECT_EQ(p.widget->font().pixelSize(), 17);
    }
    EXPECT_FALSE(path()->isReadOnly());
    EXPECT_TRUE(result()->isReadOnly());
    EXPECT_EQ(progress()->value(), 0);
}

TEST_F(Window, ComputesWithProgressAndUpperCaseResult)
{
    TempFolder folder;
    const std::string file = folder.file("seventeen");
    const std::vector<uint8_t> content = {'T', 'a', 'l', 'v', 'e', 'x', ' ', 'f', 'i', 'l', 'e', ' ', 'h', 'a', 's', 'h', '!'};
    filehashtest::writeFile(file, content);
    computeFor(file);
    EXPECT_EQ(result()->toPlainText().toStdString(), filehashtest::botanDigest(content));
    EXPECT_EQ(progress()->maximum(), 17);
    // The bar ends full at 17 while the counter ends at part 16 of 16, so the two do not share one
    // scale.
    EXPECT_EQ(progress()->value(), 17);
    EXPECT_EQ(window_->statusText(), QString::fromUtf8("Часть файла 16 из 16"));
    // Whole in its place between the prompt and the progress bar, also with
    // the widest count.
    const QFontMetrics metrics(window_->counterFont());
    // Measured with the window's own font, since the room is fixed and the width depends on the
    // face the desktop supplies.
    EXPECT_LE(metrics.horizontalAdvance(FileHashWindow::widestCounter(window_->counterFont())),
              FileHashWindow::counterRoom());
    EXPECT_LE(metrics.horizontalAdvance(QString::fromUtf8("Часть файла 2048 из 2048")), FileHashWindow::counterRoom());
    EXPECT_TRUE(computeButton()->isEnabled());
    EXPECT_TRUE(chooseButton()->isEnabled());
    screenshot(*window_, "filehash-result.png");
}

// The painted texts are laid out from their own width: whichever monospace
// face the desktop has (Liberation Mono is wider in Cyrillic than DejaVu Sans
// Mono), the prompt and the widest counter stand whole in their places.
TEST(WindowFaces, PaintedTextsFitInEveryMonospaceFace)
{
    application();
    const QFontDatabase fonts;
    QStringList faces;
    for (const QString& family : fonts.families(QFontDatabase::Cyrillic)) {
        // Fixed-pitch faces are the ones the window may get, and scalable ones can be drawn at
        // exactly 17 pixels.
        if (fonts.isFixedPitch(family) && fonts.isScalable(family))
            faces << family;
    }
    ASSERT_FALSE(faces.isEmpty()) << "no monospace face with Cyrillic letters is installed";
    for (const QString& face : faces) {
        SCOPED_TRACE(face.toStdString());
        FileHashWindow window(nullptr, face);
        // Qt silently substitutes another face when it cannot supply the one asked for. Without
        // this check the loop could measure the same fallback again and again.
        EXPECT_EQ(QFontInfo(window.counterFont()).family(), face);
        const QString counter = FileHashWindow::widestCounter(window.counterFont());
        EXPECT_LE(QFontMetrics(window.counterFont()).horizontalAdvance(counter), FileHashWindow::counterRoom())
            << counter.toStdString();
        // Painted at 245, 20: its ink and its advance end a gap short of the
        // progress bar, on the same row.
        const QRect bar = window.findChild<QProgressBar*>("progress")->geometry();
        const QFontMetrics metrics(window.counterFont());
        // boundingRect is relative to the baseline, so adding the ascent to 20 puts the top of the
        // line at y 20.
        const QRect ink = metrics.boundingRect(counter).translated(245, 20 + metrics.ascent());
        // Slanted or wide glyphs may reach past the advance, so the farther of the two counts. The
        // 1 is taken off because QRect::right() is the last pixel inside the rectangle.
        const int right = qMax(ink.right(), 245 + metrics.horizontalAdvance(counter) - 1);
        EXPECT_TRUE(ink.top() < bar.bottom() && ink.bottom() > bar.top()) << "not beside the bar";
        // The difference less one is the number of free pixels between the two. With the bar at x
        // 400, the counter may end at 393 at the latest: 400 - 393 - 1 = 6.
        EXPECT_GE(bar.left() - right - 1, 6) << "the counter ends at x " << right << ", the bar starts at x "
                                             << bar.left();
        EXPECT_LE(QFontMetrics(window.promptFont()).horizontalAdvance(QString::fromUtf8("Укажите путь к файлу:")),
                  FileHashWindow::promptRoom());
        EXPECT_EQ(window.counterFont().pixelSize(), 17);
        EXPECT_TRUE(window.counterFont().bold());
    }
}

// All 64 digits stand on the one visible line of the box, and a user can
// select and copy them.
TEST_F(Window, TheWholeDigestFitsOneLineAndCanBeCopied)
{
    TempFolder folder;
    const std::string file = folder.file("wide");
    const std::vector<uint8_t> content(1000, 0x5a);
    filehashtest::writeFile(file, content);
    computeFor(file);
    QPlainTextEdit* box = result();
    const QString digest = box->toPlainText();
    ASSERT_EQ(digest.toStdString(), filehashtest::botanDigest(content));
    ASSERT_EQ(digest.size(), 64);
    // One block means that the text has no line break, one layout line that it is not wrapped, and
    // a scroll bar maximum of 0 that nothing runs out of sight sideways.
    EXPECT_EQ(box->document()->blockCount(), 1);
    EXPECT_EQ(box->document()->firstBlock().layout()->lineCount(), 1);
    EXPECT_EQ(box->horizontalScrollBar()->maximum(), 0);
    // The widest digits fit too.
    EXPECT_LE(QFontMetrics(box->font()).horizontalAdvance(QString(64, QLatin1Char('D'))),
              box->viewport()->width() - 2 * int(box->document()->documentMargin()));
    EXPECT_EQ(box->font().pixelSize(), 17);
    EXPECT_TRUE(box->font().bold());
    EXPECT_EQ(box->cursorRect(QTextCursor(box->document()->lastBlock())).top(),
              box->cursorRect(QTextCursor(box->document()->firstBlock())).top());

    // The box is read-only, so selecting by mouse is a separate flag that has to be on for
    // copying.
    EXPECT_TRUE(box->textInteractionFlags() & Qt::TextSelectableByMouse);
    box->setFocus();
    box->selectAll();
    box->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), digest);
    screenshot(*window_, "filehash-whole-digest.png");
}

TEST_F(Window, UnusablePathShowsTheErrorBoxAndKeepsTheLastResult)
{
    TempFolder folder;
    const std::string good = folder.file("good");
    filehashtest::writeFile(good, {1, 2, 3});
    // A good run first puts a digest in the box, so that the loop can show it survives each
    // failure.
    computeFor(good);
    const QString kept = result()->toPlainText();
    ASSERT_EQ(kept.size(), 64);

    // An empty path, a missing file and a folder: three ways for a path to be unusable, all
    // reported with the same text.
    for (const std::string& bad : {std::string(), folder.file("missing"), folder.path()}) {
        SCOPED_TRACE(bad);
        QString text, title;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        bool buttonsOffMeanwhile = false;
        // Armed before computeFor, which does not return while the box is up. The values are
        // copied out here because the box may no longer exist afterwards.
        answerModal<QMessageBox>([&](QMessageBox& box) {
            text = box.text();
            title = box.windowTitle();
            icon = box.icon();
            // Can only be seen from inside the box's event loop; after computeFor both buttons are
            // enabled again.
            buttonsOffMeanwhile = !computeButton()->isEnabled() && !chooseButton()->isEnabled();
            box.accept();
        });
        computeFor(bad);
        EXPECT_EQ(text, QString::fromUtf8("Путь к файлу некорректен"));
        EXPECT_EQ(title, QString::fromUtf8("Ошибка"));
        EXPECT_EQ(icon, QMessageBox::Critical);
        EXPECT_TRUE(buttonsOffMeanwhile);
        EXPECT_TRUE(computeButton()->isEnabled());
        EXPECT_TRUE(chooseButton()->isEnabled());
        // The failed path leaves the earlier digest in place, although a computation that does
        // start empties the box.
        EXPECT_EQ(result()->toPlainText(), kept);
    }
}

TEST_F(Window, OpenFileDialogFillsOrEmptiesThePath)
{
    TempFolder folder;
    const std::string a = folder.file("a.bin"), b = folder.file("b.bin");
    filehashtest::writeFile(a, {1});
    filehashtest::writeFile(b, {2});
    // The answer is what the user does in the dialog; expected is the text the path field must
    // hold afterwards.
    struct Case {
        const char* name;
        std::function<void(QFileDialog&)> answer;
        QString expected;
    };
    const Case cases[] = {
        {"one file", [&](QFileDialog& d) { type(d, QString::fromStdString(a)); }, QString::fromStdString(a)},
        {"two files", [&](QFileDialog& d) {
             // The folder is set first because the quoted names that follow are relative to it.
             // Choosing two files puts the folder's path in the field, not the name of either
             // file.
             d.setDirectory(QString::fromStdString(folder.path()));
             type(d, "\"a.bin\" \"b.bin\"");
         },
         QString::fromStdString(folder.path())},
        {"cancelled", [](QFileDialog& d) { d.reject(); }, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A cancelled dialog must empty the field. Starting from a known text tells that apart
        // from a field that was empty all along.
        path()->setPlainText("before");
        answerModal<QFileDialog>(c.answer);
        QTest::mouseClick(chooseButton(), Qt::LeftButton);
        EXPECT_EQ(path()->toPlainText(), c.expected);
    }
}

// The dialog starts in the desktop's documents folder (its user-dirs entry),
// or in the home folder where that folder is missing; never in the working
// folder. With Qt's Russian catalogue its buttons speak Russian.
TEST_F(Window, OpenFileDialogStartsInTheDocumentsFolderInRussian)
{
    // A temporary home makes the outcome independent of the account and desktop the test runs on.
    TempFolder home;
    const QString homePath = QString::fromStdString(home.path());
    const QString documents = homePath + QString::fromUtf8("/Документы");
    ASSERT_TRUE(QDir().mkpath(homePath + "/.config"));
    QFile dirs(homePath + "/.config/user-dirs.dirs");
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write(QString::fromUtf8("XDG_DOCUMENTS_DIR=\"$HOME/Документы\"\n").toUtf8());
    dirs.close();
    testsupport::ScopedEnv homeVariable("HOME", home.path().c_str());
    // XDG_CONFIG_HOME takes precedence over $HOME/.config. Left alone, a value from the desktop
    // would lead to the real user-dirs file instead of the one written above.
    testsupport::ScopedEnv configVariable("XDG_CONFIG_HOME", (home.path() + "/.config").c_str());
    const QString working = QDir::currentPath();
    // Moves the working folder to a place that neither case expects, so a dialog that started
    // there would be noticed.
    QDir::setCurrent(QString::fromStdString(home.file(".config")));

    QTranslator qtTexts;
    ASSERT_TRUE(FileHashWindow::loadQtRussian(qtTexts)) << "Qt's Russian catalogue (qttranslations5-l10n)";
    QApplication::installTranslator(&qtTexts);
    struct Case {
        const char* name;
        bool documentsThere;
        QString expected;
    };
    // The order matters: the first case creates the folder and the second removes it, while the
    // user-dirs entry keeps naming it in both.
    const Case cases[] = {{"documents folder", true, documents}, {"no documents folder", false, homePath}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.documentsThere)
            ASSERT_TRUE(QDir().mkpath(documents));
        else
            ASSERT_TRUE(QDir(documents).removeRecursively());
        QString started, cancelText;
        answerModal<QFileDialog>([&](QFileDialog& d) {
            // Read while the dialog is open, before it is rejected. If no Cancel button is found,
            // cancelText stays empty and the comparison below fails.
            started = d.directory().absolutePath();
            if (auto* buttons = d.findChild<QDialogButtonBox*>())
                if (QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel))
                    cancelText = cancel->text();
            d.reject();
        });
        QTest::mouseClick(chooseButton(), Qt::LeftButton);
        EXPECT_EQ(started.toStdString(), c.expected.toStdString());
        // The ampersand marks the keyboard shortcut in a button's text and is not shown, so it is
        // dropped before comparing.
        EXPECT_EQ(cancelText.remove(QLatin1Char('&')).toStdString(), "Отмена");
    }
    // The application outlives this test, so the local translator and the changed working folder
    // must not stay behind. The folder is also left before the temporary home is deleted.
    QApplication::removeTranslator(&qtTexts);
    QDir::setCurrent(working);
}

// While a new file is digested, the digest of the last one is not shown
// beside it; the new digest replaces the emptied box at the end.
TEST_F(Window, ANewComputationClearsTheLastDigest)
{
    TempFolder folder;
    const std::string first = folder.file("first");
    filehashtest::writeFile(first, {1, 2, 3});
    computeFor(first);
    ASSERT_EQ(result()->toPlainText().size(), 64);

    const std::string second = folder.file("second");
    // Three MiB give the computation enough work for the sampler to run while it goes on.
    const std::vector<uint8_t> content(3u << 20, 0x33);
    filehashtest::writeFile(second, content);
    QStringList shownMeanwhile;
    QTimer sampler;
    // With an interval of 0 the timer fires whenever events are processed, which the window does
    // between blocks. The disabled button marks the time of computing, so the old digest before
    // the start and the new one at the end are not sampled.
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (!computeButton()->isEnabled())
            shownMeanwhile << result()->toPlainText();
    });
    sampler.start(0);
    computeFor(second);
    sampler.stop();
    // With no samples the count of stale texts would be 0 and prove nothing.
    ASSERT_FALSE(shownMeanwhile.isEmpty());
    int stale = 0;
    for (const QString& shown : shownMeanwhile)
        stale += shown.isEmpty() ? 0 : 1;
    EXPECT_EQ(stale, 0) << "shown while computing: " << shownMeanwhile.first().toStdString();
    EXPECT_EQ(result()->toPlainText().toStdString(), filehashtest::botanDigest(content));
}

// Closing the window while a large file is hashed ends the computation at
// the next block, without an error box.
TEST_F(Window, ClosingMidwayAbandonsTheComputation)
{
    TempFolder folder;
    const std::string file = folder.file("large");
    // 200 MiB is 209715200 bytes, past the 104857600 limit, so the file is read in 256 blocks and
    // there are many points to stop at. It is sparse and takes hardly any disk space.
    filehashtest::truncateTo(file, 200u << 20);
    bool closed = false;
    // Set before computeFor and fired from the events handled during the computation. The test
    // relies on hashing 200 MiB taking longer than these 50 ms.
    QTimer::singleShot(50, [&] {
        closed = window_->close();
    });
    computeFor(file);
    // The window is closed but still owned by the fixture, so its widgets can be read. A bar short
    // of its maximum and an empty result show that the computation was really cut off and no
    // partial digest was shown.
    EXPECT_TRUE(closed);
    EXPECT_LT(progress()->value(), progress()->maximum());
    EXPECT_TRUE(result()->toPlainText().isEmpty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
