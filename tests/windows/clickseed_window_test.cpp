// The seed board driven as a user would: clicks on targets until the dialog
// accepts, misses, cancel, the stall warning and the restart.
#include "BioRng.h"
#include "Clickseed.h"
#include "Target.h"
#include "TargetsBoard.h"
#include "TargetsGraphicScene.h"
#include "WindowTestSupport.h"
#include "clickseed.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "CryptoLibrary/Kernel/RandomTests.h"

using talvex::clickseed::BioRng;
using talvex::clickseed::Clickseed;
using talvex::clickseed::Target;
using talvex::clickseed::TargetsBoard;
using talvex::clickseed::TargetsGraphicScene;
using windowtest::Drive;

namespace {

// Pins the two inputs the collector takes from outside, its seed and its clock, so that a run can
// be repeated. BioRng is reached through one shared instance, so what a test leaves in it would
// reach the next one; SetUp and TearDown both clear it.
class Board : public ::testing::Test {
protected:
    void SetUp() override
    {
        BioRng::setFixedSeed(4242u);
        // Each read moves clock_ on by 7919 and reports it times 104729, so successive readings
        // are 829348951 ns apart and never equal. Returning true reports a successful read;
        // AnErrorWhileAddingAsksToStartAgain returns false to provoke the error.
        BioRng::setClock([this](uint64_t& ns) {
            ns = (clock_ += 7919) * 104729;
            return true;
        });
        BioRng::instance().clearTriple();
    }
    void TearDown() override
    {
        // The clock set in SetUp captures this fixture, so it has to be replaced before the
        // fixture is destroyed.
        BioRng::setClock({});
        BioRng::setFixedSeed(std::nullopt);
        BioRng::instance().clearTriple();
    }
    // Advances only when the clock is read. Setting it back to 0 replays the same readings.
    uint64_t clock_ = 0;
};

std::vector<Target*> targets(TargetsGraphicScene* scene)
{
    // The scene holds hit markers as well as targets, and the type check is what permits the
    // static_cast. items() lists the topmost item first, so front() is the target lying highest.
    // The pointers are not owned, and the list goes stale with the next hit, so callers fetch it
    // anew.
    std::vector<Target*> out;
    for (QGraphicsItem* item : scene->items())
        if (item->type() == Target::Type)
            out.push_back(static_cast<Target*>(item));
    return out;
}

QPointF centre(const Target* t)
{
    // pos() is the top left corner of a 32 × 32 target: one at (40, 120) has its centre at (56,
    // 136).
    return t->pos() + QPointF(16, 16);
}

// A press on the board at a scene point.
void press(Clickseed& dialog, QPointF scenePoint)
{
    auto* board = dialog.board();
    // The event goes to the viewport, which is where a graphics view takes its mouse input.
    // mapFromScene applies the view's scale, so callers can give board coordinates even when the
    // board is shown smaller.
    QTest::mouseClick(board->viewport(), Qt::LeftButton, Qt::NoModifier, board->mapFromScene(scenePoint));
}

// Answers every message box that comes up with its default button and keeps
// its text.
class MessageBoxes {
public:
    // Has to exist before the press that may raise a box: the box runs its own event loop inside
    // that press, and this timer fires in that loop. The press returns only after the box has been
    // answered. A box needs a default button, since its text is read and it is clicked.
    MessageBoxes()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                // A box that has been answered can still be among the top level widgets; the
                // visibility check keeps it from being recorded a second time.
                if (box && box->isVisible()) {
                    texts.push_back(box->text());
                    buttons.push_back(box->defaultButton()->text());
                    box->defaultButton()->click();
                }
            }
        });
        timer_.start(5);
    }
    QStringList texts;
    QStringList buttons;

private:
    QTimer timer_;
};

// What happened, that the bar starts again, and what to do differently.
const QString kStallText = QStringLiteral(
    "Инициализация не выполнена: 50 попаданий подряд не добавили случайности, сбор начнётся заново.\n"
    "Попадайте в разные мишени в разных местах поля и не в такт, а вразнобой.");

// A target far from the last hit, turning away from the line of the two
// before, hit somewhere on its face.
QPointF nextHit(Clickseed& dialog, std::mt19937& pick, QPointF last, QPointF beforeLast)
{
    // Shuffling with the caller's generator makes the choice vary from hit to hit yet depend only
    // on the pick seed and the board.
    std::vector<Target*> all = targets(dialog.board()->targetsScene());
    std::shuffle(all.begin(), all.end(), pick);
    // Used when no target passes the test below. That is so on the first call, where last equals
    // beforeLast: a is then (0, 0), the turn comes out as 0 and every target is turned down.
    Target* chosen = all.front();
    for (Target* t : all) {
        const QPointF c = centre(t);
        const QPointF a = last - beforeLast, b = c - last;
        // The angle between the last step a and the step b to this target, from their cross and
        // dot products: 0 is straight on, pi is straight back. With a = (100, 0), b = (0, 100)
        // gives atan2(10000, 0), about 1.57, and passes; b = (100, 10) gives about 0.1 and fails
        // the 0.3 limit.
        const double turn = std::abs(std::atan2(a.x() * b.y() - a.y() * b.x(), a.x() * b.x() + a.y() * b.y()));
        if (std::hypot(b.x(), b.y()) > 90 && turn > 0.3) {
            chosen = t;
            break;
        }
    }
    // Half a target is 16 units, so an offset of at most 12 each way stays inside its square, at
    // least 4 units from the edge.
    std::uniform_int_distribution<int> offset(-12, 12);
    return centre(chosen) + QPointF(offset(pick), offset(pick));
}

}  // namespace

TEST_F(Board, ClicksOnTargetsFillTheBarUntilTheDialogAccepts)
{
    int hits = 0;
    int lastBar = 0;
    bool barMonotonic = true;
    // The lambda works on the dialog that BIORNG_InitWindow opens further down, so the locals it
    // captures by reference hold their results only after that call.
    Drive<Clickseed> drive([&](Clickseed& dialog) {
        MessageBoxes boxes;
        std::mt19937 pick(99);
        QPointF last(-1000, -1000), beforeLast(-1000, -1000);
        // The limit of 4000 ends the loop if the dialog never accepts; the visibility check after
        // the loop then reports it.
        for (int i = 0; i < 4000 && dialog.isVisible(); ++i) {
            const QPointF at = nextHit(dialog, pick, last, beforeLast);
            const int itemsBefore = dialog.board()->targetsScene()->items().size();
            press(dialog, at);
            ++hits;
            // An accepted dialog has an emptied scene, and a warning starts the board afresh, so
            // the counts are compared only while neither has happened.
            if (dialog.isVisible() && boxes.texts.isEmpty()) {
                // A hit takes a target away and leaves a marker, so the number of items is
                // expected to hold, with 32 as the least.
                EXPECT_EQ(dialog.board()->targetsScene()->items().size(), std::max(itemsBefore, 32));
                const int bar = dialog.progressBar()->value();
                // The bar may stand still or rise; the only fall allowed is to 0, where collection
                // starts again.
                barMonotonic = barMonotonic && (bar >= lastBar || bar == 0);
                lastBar = bar;
            }
            beforeLast = last;
            last = at;
        }
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(dialog.board()->targetsScene()->items().isEmpty());
    });
    ASSERT_EQ(BIORNG_InitWindow(), 1);
    EXPECT_TRUE(barMonotonic);
    EXPECT_GT(hits, 20);

    unsigned char seed[32];
    ASSERT_EQ(BIORNG_GetResult(seed), 1);
    int ones = 0, transitions = 0, run = 1, longest = 1, bins[16] = {};
    for (int i = 0; i < 256; ++i) {
        // Bits are taken from the lowest of each byte upwards, so bit 9 is the second lowest bit
        // of seed[1].
        const int bit = (seed[i / 8] >> (i % 8)) & 1;
        ones += bit;
        if (i > 0) {
            const int previous = (seed[(i - 1) / 8] >> ((i - 1) % 8)) & 1;
            transitions += bit != previous;
            // run counts equal bits up to this one and falls back to 1 at a change: the bits 0, 1,
            // 1, 1 give runs of 1, 1, 2, 3.
            run = bit == previous ? run + 1 : 1;
            longest = std::max(longest, run);
        }
    }
    // Both halves of 32 bytes make 64 four-bit values over 16 bins, 4 to a bin on average.
    for (unsigned char b : seed)
        ++bins[b >> 4], ++bins[b & 15];
    // The chi-square sum against that average: 0 when every value occurs 4 times, while a value
    // occurring 8 times adds 16 / 4 = 4. An uneven spread pushes it over the limit.
    double poker = 0;
    for (int c : bins)
        poker += (c - 4) * (c - 4) / 4.0;
    // An even seed has about 128 ones in its 256 bits and about as many changes among its 255
    // neighbouring pairs; the limits lie around those middles.
    EXPECT_GE(ones, 101);
    EXPECT_LE(ones, 155);
    EXPECT_GE(transitions, 101);
    EXPECT_LE(transitions, 154);
    EXPECT_LE(longest, 25);
    EXPECT_LE(poker, 34);
    // The engine's own test of a seed.
    EXPECT_EQ(TestRandomSequence(seed, nullptr), GK_SUCCESS);

    // The collection is wiped once delivered.
    EXPECT_TRUE(BioRng::instance().outputPool().empty());
    unsigned char again[32];
    // The filling makes the last loop mean something: zeros there can only have been written by
    // the refused call, which has to clear the buffer as well as throw.
    std::fill(std::begin(again), std::end(again), 0xAA);
    try {
        BIORNG_GetResult(again);
        ADD_FAILURE() << "no exception";
    } catch (const BioRngException& e) {
        EXPECT_STREQ(e.what(), "BioRNG not entropy got");
    }
    for (unsigned char b : again)
        EXPECT_EQ(b, 0);
}

// Hits on targets far apart, turning, from the pick seed, until the dialog
// closes; counts the hits after which the target entropy was reached and the
// dialog still collected.
int clickUntilClosed(Clickseed& dialog, unsigned pickSeed)
{
    // Answers a stall warning, should one come up, so that the run goes on with a new collection.
    MessageBoxes boxes;
    std::mt19937 pick(pickSeed);
    QPointF last(-1000, -1000), beforeLast(-1000, -1000);
    int further = 0;
    for (int i = 0; i < 4000 && dialog.isVisible(); ++i) {
        const QPointF at = nextHit(dialog, pick, last, beforeLast);
        // Compared after the press to pick out hits that added data. A restart empties the buffer,
        // so it does not count as growth.
        const size_t before = BioRng::instance().entropyBuffer().size();
        press(dialog, at);
        if (dialog.isVisible() && BioRng::instance().entropyBuffer().size() > before &&
            BioRng::estimateEntropy(BioRng::instance().entropyBuffer()) >= talvex::clickseed::kTargetEntropy)
            ++further;
        beforeLast = last;
        last = at;
    }
    return further;
}

TEST_F(Board, ASeedTheEngineWouldRefuseIsCollectedFurther)
{
    // Among these runs (each from the same board and clock) the one from 301
    // reaches the target with a seed whose bits the tests refuse.
    int further = 0;
    int accepted = 0;
    for (unsigned pickSeed = 296; pickSeed <= 305; ++pickSeed) {
        SCOPED_TRACE(pickSeed);
        BioRng::instance().clearTriple();
        // With the collection and the clock both put back, the ten runs differ in their pick seed.
        clock_ = 0;
        Drive<Clickseed> drive([&](Clickseed& dialog) { further += clickUntilClosed(dialog, pickSeed); });
        // A run that was not accepted is skipped here and shows up below, where all ten are
        // required.
        if (BIORNG_InitWindow() != 1)
            continue;
        ++accepted;
        unsigned char seed[32];
        ASSERT_EQ(BIORNG_GetResult(seed), 1);
        EXPECT_EQ(TestRandomSequence(seed, nullptr), GK_SUCCESS);
    }
    EXPECT_EQ(accepted, 10);
    // Shows that the refusal really took place: at least one hit reached the target entropy and
    // left the dialog open. Without this check the test would pass even if no seed had ever been
    // turned down.
    EXPECT_GT(further, 0);
}

TEST_F(Board, CancelCloseAndEscapeGiveZero)
{
    enum class How { Button, CloseBox, Escape };
    for (How how : {How::Button, How::CloseBox, How::Escape}) {
        Drive<Clickseed> drive([how](Clickseed& dialog) {
            switch (how) {
            case How::Button:
                QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
                break;
            case How::CloseBox:
                dialog.close();
                break;
            case How::Escape:
                QTest::keyClick(&dialog, Qt::Key_Escape);
                break;
            }
            EXPECT_FALSE(dialog.isVisible());
        });
        // The number printed on failure is the way out that failed: 0 for the button, 1 for the
        // close box, 2 for Escape.
        EXPECT_EQ(BIORNG_InitWindow(), 0) << static_cast<int>(how);
        // The checks inside the lambda count only if it ran; a window that gave 0 without it would
        // otherwise pass.
        EXPECT_TRUE(drive.ran);
        EXPECT_TRUE(BioRng::instance().outputPool().empty());
    }
}

// The whole 512 × 512 board in a square view: at full size where the screen
// has room for the window, scaled down to fit where it has not (the
// offscreen screen is 800 × 600), never below half.
void expectWholeBoard(Clickseed& dialog)
{
    TargetsBoard* board = dialog.board();
    EXPECT_EQ(board->width(), board->height());
    EXPECT_EQ(board->scene()->sceneRect(), QRectF(0, 0, 512, 512));
    // m11 and m22 are the view's horizontal and vertical scale. A view 384 pixels wide needs 0.75,
    // as 0.75 × 512 = 384; any other scale would cut the board off or leave a margin.
    EXPECT_NEAR(board->transform().m11() * 512, board->width(), 0.5);
    EXPECT_NEAR(board->transform().m22() * 512, board->height(), 0.5);
    const int room = QGuiApplication::primaryScreen()->availableGeometry().height();
    // A smaller board has to stay at 256 or more and bring the whole dialog within the screen's
    // available height. Otherwise the board has to be exactly 512 each way.
    if (board->width() < 512) {
        EXPECT_GE(board->width(), 256);
        EXPECT_LT(dialog.height(), room);
    } else {
        EXPECT_EQ(board->size(), QSize(512, 512));
    }
}

// A press on the scaled board lands where the board's coordinates say.
TEST_F(Board, AScaledBoardKeepsItsCoordinates)
{
    Drive<Clickseed> drive([](Clickseed& dialog) {
        TargetsBoard* board = dialog.board();
        const QPoint middle = board->viewport()->rect().center();
        const QPointF onBoard = board->mapToScene(middle);
        // The middle is a whole pixel, and at half scale one pixel covers two board units, hence
        // the tolerance of 2.
        EXPECT_NEAR(onBoard.x(), 256, 2);
        EXPECT_NEAR(onBoard.y(), 256, 2);
    });
    BIORNG_InitWindow();
    EXPECT_TRUE(drive.ran);
}

TEST_F(Board, ShowsTheTextsTheBoardAndTheBar)
{
    Drive<Clickseed> drive([](Clickseed& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Инициализация программного датчика случайных чисел"));
        const QLabel* label = dialog.findChild<QLabel*>();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QStringLiteral("Кликайте по движущимся мишеням до заполнения индикатора прогресса"));
        EXPECT_EQ(dialog.cancelButton()->text(), QStringLiteral("Отмена"));
        expectWholeBoard(dialog);
        EXPECT_EQ(dialog.progressBar()->minimum(), 0);
        EXPECT_EQ(dialog.progressBar()->maximum(), 259);
        EXPECT_EQ(dialog.progressBar()->value(), 0);
        // Equal minimum and maximum sizes mean that the user cannot resize the window.
        EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
        EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(dialog.font().pointSize(), 11);
        // 32 targets, all with the board's coin.
        TargetsGraphicScene* scene = dialog.board()->targetsScene();
        const auto all = targets(scene);
        EXPECT_EQ(all.size(), 32u);
        for (const Target* t : all) {
            EXPECT_EQ(t->coin(), scene->boardCoin());
            EXPECT_GE(t->pos().x(), 0);
            // 480 is 512 less the 32 of a target's width, so a target at the limit still lies
            // wholly on the board.
            EXPECT_LE(t->pos().x(), 480);
        }
        QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
    });
    EXPECT_EQ(BIORNG_InitWindow(), 0);
}

// The frame shows the whole title: the window is as wide as its title in
// the window's font, bold as title bars draw it, and in the desktop's title
// font, with room beside it for the frame's icon and buttons, whichever
// family the desktop gives.
TEST_F(Board, TheWholeTitleFitsTheWindowInEveryFace)
{
    // QApplication keeps referring to argc and argv for as long as it lives, so they are static
    // rather than locals.
    static int argc = 1;
    static char name[] = "clickseed_window_test";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QApplication> own;
    // Only one application object may exist, and fonts and widgets need it, so one is made here
    // only if none is there yet.
    if (!QApplication::instance())
        own = std::make_unique<QApplication>(argc, argv);
    // The application font is shared by the whole process; it is put back at the end so that later
    // tests do not get the last face tried.
    const QFont saved = QApplication::font();
    const QFontDatabase fonts;
    QStringList faces;
    for (const QString& family : fonts.families(QFontDatabase::Cyrillic)) {
        if (fonts.isScalable(family))
            faces << family;
    }
    // With no faces the loop below would check nothing and the test would pass.
    ASSERT_FALSE(faces.isEmpty()) << "no face with Cyrillic letters is installed";
    const QString title = QStringLiteral("Инициализация программного датчика случайных чисел");
    for (const QString& face : faces) {
        SCOPED_TRACE(face.toStdString());
        // Set before the dialog is built, because the dialog's width is to follow from the font it
        // starts with.
        QApplication::setFont(QFont(face));
        Clickseed dialog;
        // QFontInfo tells the family really in use, so a silent substitution by another face is
        // noticed.
        EXPECT_EQ(QFontInfo(dialog.font()).family(), face);
        EXPECT_EQ(dialog.windowTitle(), title);
        QFont bold = dialog.font();
        bold.setBold(true);
        for (const QFont& titleFont : {bold, QFontDatabase::systemFont(QFontDatabase::TitleFont)}) {
            const QFontMetrics metrics(titleFont);
            // The icon and three buttons: squares as high as a bar of one
            // and a half lines.
            const int frame = 4 * (metrics.height() * 3 / 2);
            // With a line height of 20 the squares are 30 pixels wide, so the window has to be at
            // least 120 pixels wider than the title.
            EXPECT_GE(dialog.width(), metrics.horizontalAdvance(title) + frame) << titleFont.toString().toStdString();
        }
        EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
        expectWholeBoard(dialog);
    }
    QApplication::setFont(saved);
}

TEST_F(Board, TargetsMoveStraightToTheirWayPoints)
{
    Drive<Clickseed> drive([](Clickseed& dialog) {
        TargetsGraphicScene* scene = dialog.board()->targetsScene();
        // With the scene's own timer stopped, the target moves only by the calls to move() below.
        scene->moveTimer()->stop();
        Target* t = targets(scene).front();
        const QPointF start = t->pos();
        t->move();  // picks a way point and takes the first step
        QPointF previous = t->pos();
        double travelled = 0;
        for (int i = 0; i < 47; ++i) {
            t->move();
            // Adds up the length of each step, so a target that turns back towards its start still
            // counts as having moved.
            travelled += std::hypot(t->pos().x() - previous.x(), t->pos().y() - previous.y());
            previous = t->pos();
            EXPECT_GE(t->pos().x(), 0);
            EXPECT_LE(t->pos().x(), 480);
            // Over the first step and the 47 here, x may stray from its start by at most 129
            // units.
            EXPECT_LE(std::abs(t->pos().x() - start.x()), 2 * 64 + 1);
        }
        EXPECT_GT(travelled, 0);
        QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
    });
    EXPECT_EQ(BIORNG_InitWindow(), 0);
}

TEST_F(Board, MissesAndPressesOnAMarkerChangeOnlyTheClickCount)
{
    Drive<Clickseed> drive([](Clickseed& dialog) {
        TargetsGraphicScene* scene = dialog.board()->targetsScene();
        // The grid has 4 columns 40 apart and 8 rows 60 apart. The last target sits at (120, 420)
        // and ends at (152, 452), which leaves (400, 400) free for a miss.
        const auto all = targets(scene);
        // Every target on a grid in the left half; the right half is empty.
        for (size_t i = 0; i < all.size(); ++i)
            all[i]->setPos(40 * (i % 4), 60 * (i / 4));
        BioRng& rng = BioRng::instance();
        const long clicks = rng.clickCount();
        press(dialog, QPointF(400, 400));
        EXPECT_EQ(rng.clickCount(), clicks + 1);
        EXPECT_EQ(scene->items().size(), 32);
        EXPECT_EQ(dialog.progressBar()->value(), 0);

        // A hit leaves a marker lying over the targets around it.
        Target* hitOne = all[9];
        const QPointF at = centre(hitOne);
        press(dialog, at);
        // The target is looked at after it was hit, so the check relies on a hit taking it out of
        // the scene without deleting it at once.
        EXPECT_EQ(hitOne->scene(), nullptr);
        const auto markers = scene->items(at);
        ASSERT_FALSE(markers.isEmpty());
        ASSERT_NE(markers.front()->type(), Target::Type);
        const int itemsWithMarker = scene->items().size();
        const auto before = targets(scene);
        // all[9] was at (40, 120) and all[10] is at (80, 120), so this centre lies 40 units to the
        // right of the hit, under the marker.
        const QPointF underMarker = centre(all[10]);
        press(dialog, underMarker);
        // The miss, the hit and the press on the marker each count as a click.
        EXPECT_EQ(rng.clickCount(), clicks + 3);
        EXPECT_EQ(all[10]->scene(), scene);
        EXPECT_EQ(scene->items().size(), itemsWithMarker);
        EXPECT_EQ(targets(scene).size(), before.size());
        QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
    });
    EXPECT_EQ(BIORNG_InitWindow(), 0);
}

TEST_F(Board, FiftyUnchangedHitsInARowWarnAndStartAgain)
{
    Drive<Clickseed> drive([](Clickseed& dialog) {
        MessageBoxes boxes;
        TargetsGraphicScene* scene = dialog.board()->targetsScene();
        const int coin = scene->boardCoin();
        // Hits on one spot never make a triangle: the estimate stays 0.
        for (int hit = 1; hit <= 51; ++hit) {
            // Fetched anew for every hit, because the target hit before has left the scene.
            Target* t = targets(scene).front();
            t->setPos(200 - 16, 200 - 16);
            // Raised so that the press finds this target and not something else lying on the same
            // spot.
            t->setZValue(1);
            press(dialog, QPointF(200, 200));
            if (hit <= 50) {
                // Checked after each press, so a warning that comes before hit 51 stops the test
                // and names the hit.
                ASSERT_TRUE(boxes.texts.isEmpty()) << hit;
            }
        }
        ASSERT_EQ(boxes.texts.size(), 1);
        EXPECT_EQ(boxes.texts.front(), kStallText);
        EXPECT_EQ(boxes.buttons.front(), QStringLiteral("ОК"));
        // A fresh board: 32 targets of the same coin, the bar at 0.
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(targets(scene).size(), 32u);
        for (const Target* t : targets(scene))
            EXPECT_EQ(t->coin(), coin);
        EXPECT_EQ(dialog.progressBar()->value(), 0);
        EXPECT_TRUE(BioRng::instance().entropyBuffer().empty());
        EXPECT_EQ(BioRng::instance().clickCount(), 0);
        QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
    });
    EXPECT_EQ(BIORNG_InitWindow(), 0);
}

TEST_F(Board, AnErrorWhileAddingAsksToStartAgain)
{
    for (bool again : {true, false}) {
        Drive<Clickseed> drive([again](Clickseed& dialog) {
            // Answer the question with "Да" or "Нет".
            QTimer answer;
            QString asked;
            QObject::connect(&answer, &QTimer::timeout, [&] {
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    auto* box = qobject_cast<QMessageBox*>(w);
                    if (box && box->isVisible()) {
                        asked = box->text();
                        // The button is found by its role, not its text: Ok agrees to start again,
                        // Cancel gives up.
                        box->button(again ? QMessageBox::Ok : QMessageBox::Cancel)->click();
                    }
                }
            });
            answer.start(5);
            // A clock that reports failure is what makes adding a hit go wrong.
            BioRng::setClock([](uint64_t&) { return false; });
            TargetsGraphicScene* scene = dialog.board()->targetsScene();
            // Three corners of a square, so unlike hits on a single spot they do make a triangle.
            const QPointF corners[] = {{100, 100}, {300, 100}, {300, 300}};
            for (const QPointF& c : corners) {
                Target* t = targets(scene).front();
                t->setPos(c - QPointF(16, 16));
                t->setZValue(1);
                press(dialog, c);
            }
            EXPECT_EQ(asked, QStringLiteral("При генерации случайной последовательности произошла ошибка. "
                                            "\nЗапустить заново?"));
            EXPECT_EQ(dialog.isVisible(), again);
            if (again) {
                EXPECT_EQ(targets(scene).size(), 32u);
                EXPECT_EQ(dialog.progressBar()->value(), 0);
                QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
            }
        });
        // Both passes give 0: the first because the restarted dialog is cancelled, the second
        // because the restart is declined and the dialog closes.
        EXPECT_EQ(BIORNG_InitWindow(), 0) << again;
    }
}
