/*
 * Runs the seed board: it moves the targets on a timer, turns mouse presses into hits and feeds
 * those to the shared BioRng. A hit either completes the collection and accepts the dialog, or
 * swaps the target for a fading marker, tops up the board and reports the new entropy to the view.
 * If the collector throws, the user chooses between starting again and rejecting the dialog. Items
 * leave the scene at once but are deleted later, from the event loop.
 */
#include "TargetsGraphicScene.h"

#include "BioRng.h"
#include "Clickseed.h"
#include "Target.h"
#include "TargetsBoard.h"

#include <QBrush>
#include <QGraphicsEllipseItem>
#include <QGraphicsSceneMouseEvent>
#include <QMessageBox>
#include <QPen>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace talvex::clickseed {

namespace {

// A fading circle around a hit; a QObject so that its timer can tell when
// it is gone.
class HitMarker : public QObject, public QGraphicsEllipseItem {
public:
    HitMarker(int tx, int ty, const QColor& colour) : QGraphicsEllipseItem(tx - 64, ty - 64, 128, 128)
    {
        setPen(Qt::NoPen);
        setBrush(colour);
    }
};

// Removing an item from the scene passes its ownership to the caller, so it must end up here.
// Targets and markers are QObjects and are deleted later, because a mouse event or a caller may
// still be using them.
void dispose(QGraphicsItem* item)
{
    if (auto* object = dynamic_cast<QObject*>(item))
        object->deleteLater();
    else
        delete item;
}

}  // namespace

QColor markerColour(int kind)
{
    static const QColor colours[] = {QColor(225, 225, 0), QColor(153, 204, 255), QColor(204, 102, 51),
                                     QColor(51, 204, 51)};
    // The mask keeps the index within the four colours for any kind.
    return colours[kind & 3];
}

TargetsGraphicScene::TargetsGraphicScene(TargetsBoard* view)
    : QGraphicsScene(view), view_(view), moveTimer_(new QTimer(this)),
      boardCoin_(BioRng::instance().randomInt(0, 3))
{
    moveTimer_->setInterval(kMoveInterval);
    connect(moveTimer_, &QTimer::timeout, this, &TargetsGraphicScene::moveTargets);
}

TargetsGraphicScene::~TargetsGraphicScene()
{
    moveTimer_->stop();
}

void TargetsGraphicScene::moveTargets()
{
    for (QGraphicsItem* item : items())
        if (item->type() == Target::Type)
            static_cast<Target*>(item)->move();
}

void TargetsGraphicScene::addTarget(int x, int y)
{
    // Hit markers count towards the limit as well. The first hit on a full board leaves 31 targets
    // and a marker, so no new target is added then; later hits keep the number at 31.
    if (items().size() >= kMaxSceneItems)
        return;
    BioRng& rng = BioRng::instance();
    const int kind = rng.randomInt(0, 3);
    const int steps = rng.randomInt(24, 48);
    auto* target = new Target(kind, boardCoin_, steps);
    addItem(target);
    target->setPos(x, y);
}

void TargetsGraphicScene::fillTargets()
{
    while (items().size() < kMaxSceneItems) {
        int x = 0, y = 0;
        BioRng::instance().randomStep(0, 480, 0, 480, x, y);
        addTarget(x, y);
    }
}

void TargetsGraphicScene::removeAll()
{
    // items() returns a list of its own, so removing items from the scene does not disturb the
    // loop.
    for (QGraphicsItem* item : items()) {
        removeItem(item);
        dispose(item);
    }
}

void TargetsGraphicScene::startAgain()
{
    // The board must be empty before fillTargets(), which adds nothing once the scene has reached
    // its limit.
    removeAll();
    update();
    BioRng::instance().restart();
    fillTargets();
}

void TargetsGraphicScene::removeHitMarkers()
{
    for (QGraphicsItem* item : items()) {
        // The cast goes by type(), which HitMarker inherits from the ellipse item, so targets are
        // passed over.
        if (qgraphicsitem_cast<QGraphicsEllipseItem*>(item)) {
            removeItem(item);
            dispose(item);
        }
    }
}

void TargetsGraphicScene::addHitMarker(int tx, int ty, int kind)
{
    QColor colour = markerColour(kind);
    colour.setAlpha(50);
    auto* marker = new HitMarker(tx, ty, colour);
    addItem(marker);
    auto* fade = new QTimer(this);
    fade->setInterval(kFadeInterval);
    QPointer<HitMarker> alive(marker);
    connect(fade, &QTimer::timeout, this, [this, alive, fade] {
        // The marker may be gone already, or removed by a later hit and still awaiting deletion.
        // Both end the timer; otherwise the scene could be asked to remove an item it no longer
        // holds.
        if (!alive || alive->scene() != this) {
            fade->stop();
            fade->deleteLater();
            return;
        }
        QColor c = alive->brush().color();
        // From 50 the alpha goes to 35, 20 and 5; the fourth tick would give -10 and removes the
        // marker, about 800 ms after the hit.
        const int alpha = c.alpha() - 15;
        if (alpha < 0) {
            removeItem(alive);
            alive->deleteLater();
            fade->stop();
            fade->deleteLater();
            return;
        }
        c.setAlpha(alpha);
        alive->setBrush(c);
    });
    fade->start();
}

void TargetsGraphicScene::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    event->accept();
    // Targets stand still while the press is handled, including the time a message box opened from
    // hit() stays up.
    if (moveTimer_->isActive())
        moveTimer_->stop();
    BioRng::instance().countClick();

    const QPointF at = event->scenePos();
    // The topmost item is returned, so a click on a marker that covers a target is counted but is
    // not a hit.
    QGraphicsItem* item = itemAt(at, QTransform());
    if (item && item->type() == Target::Type) {
        auto* target = static_cast<Target*>(item);
        const int x = static_cast<int>(at.x());
        const int y = static_cast<int>(at.y());
        // Half of the 32-unit picture gives the centre: a target at 100 has its centre at 116.
        const int tx = static_cast<int>(target->pos().x()) + 16;
        const int ty = static_cast<int>(target->pos().y()) + 16;
        if (BioRng::isHit(x, y, tx, ty))
            hit(target, x, y, tx, ty);
    }
    if (!moveTimer_->isActive())
        moveTimer_->start();
}

void TargetsGraphicScene::hit(Target* target, int x, int y, int tx, int ty)
{
    BioRng& rng = BioRng::instance();
    bool complete = false;
    try {
        complete = rng.addValue(x, y, target->kind());
    } catch (const BioRngException&) {
        QMessageBox question(QMessageBox::Question, view_->dialog()->windowTitle(),
                             QStringLiteral("При генерации случайной последовательности произошла ошибка. "
                                            "\nЗапустить заново?"),
                             QMessageBox::Ok | QMessageBox::Cancel, view_->dialog());
        question.setWindowFlag(Qt::WindowStaysOnTopHint);
        question.button(QMessageBox::Ok)->setText(QStringLiteral("Да"));
        question.button(QMessageBox::Cancel)->setText(QStringLiteral("Нет"));
        question.setDefaultButton(QMessageBox::Ok);
        if (question.exec() == QMessageBox::Ok) {
            startAgain();
            view_->updateProgress(rng.currentEntropy());
        } else {
            view_->dialog()->reject();
        }
        return;
    }
    // removeAll() has disposed of the target too, so nothing below may run after this branch.
    if (complete) {
        removeAll();
        update();
        view_->dialog()->accept();
        return;
    }
    const int kind = target->kind();
    removeHitMarkers();
    addHitMarker(tx, ty, kind);
    removeItem(target);
    target->deleteLater();
    // 480 is 512 less the picture's 32, so a new target starts wholly inside the board.
    addTarget(rng.randomInt(0, 480), rng.randomInt(0, 480));
    update();
    // Kept last, since a stall makes this call clear and refill the whole scene.
    view_->updateProgress(rng.currentEntropy());
}

}  // namespace talvex::clickseed
