// One moving target (coin) on the seed board.
#ifndef TALVEX_TARGET_H
#define TALVEX_TARGET_H

#include <QGraphicsItem>
#include <QObject>
#include <QPoint>

namespace talvex::clickseed {

class Target : public QObject, public QGraphicsItem {
    Q_OBJECT
    Q_INTERFACES(QGraphicsItem)
public:
    enum { Type = UserType + 1 };

    Target(int kind, int coin, double steps);
    ~Target() override;

    int type() const override { return Type; }
    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
    // One movement tick: on to the way point, or pick the next one there.
    void move();

    int kind() const { return kind_; }
    int coin() const { return coin_; }

private:
    int kind_;
    int coin_;
    QPoint way_{-1, -1};
    QPoint start_{0, 0};
    double steps_;
    int step_ = 0;
};

// Resource path of the picture for a coin value 0 to 3; null otherwise.
const char* coinPicture(int coin);

}  // namespace talvex::clickseed

#endif
