/*
 * Draws a coin and walks it over the board in straight legs. Each call of move() advances one
 * tick, and a finished leg leads to a new random way point from the shared BioRng.
 */
#include "Target.h"

#include "BioRng.h"

#include <QPainter>
#include <QPixmap>

namespace talvex::clickseed {

const char* coinPicture(int coin)
{
    static const char* const pictures[] = {":/coin_gold.png", ":/coin_silver.png", ":/coin_copper.png",
                                           ":/coin_green.png"};
    return coin >= 0 && coin <= 3 ? pictures[coin] : nullptr;
}

Target::Target(int kind, int coin, double steps) : kind_(kind), coin_(coin), steps_(steps) {}

Target::~Target() = default;

QRectF Target::boundingRect() const
{
    return QRectF(0, 0, 32, 32);
}

void Target::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    const char* picture = coinPicture(coin_);
    if (!picture)
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawPixmap(0, 0, QPixmap(QString::fromLatin1(picture)));
}

void Target::move()
{
    ++step_;
    const QPointF position = pos();
    // True on the first call, when way_ is still (-1, -1), and after a leg's last tick. With 24
    // steps and a way point 48 to the right, each tick adds 2; at tick 24 the part is exactly 1,
    // so the position equals way_. This needs a whole number of steps.
    if (position == QPointF(way_) || way_ == QPoint(-1, -1)) {
        const int sx = static_cast<int>(position.x());
        const int sy = static_cast<int>(position.y());
        start_ = QPoint(sx, sy);
        int wx = sx, wy = sy;
        BioRng::instance().randomStep(sx == 0 ? 0 : -64, sx == 512 ? 0 : 64, sy == 0 ? 0 : -64,
                                      sy == 512 ? 0 : 64, wx, wy);
        way_ = QPoint(wx, wy);
        step_ = 1;
    }
    const double part = step_ / steps_;
    setPos(static_cast<int>((way_.x() - start_.x()) * part + start_.x()),
           static_cast<int>((way_.y() - start_.y()) * part + start_.y()));
}

}  // namespace talvex::clickseed
