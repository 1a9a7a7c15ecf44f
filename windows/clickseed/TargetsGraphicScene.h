// The scene of the seed board: targets, hit markers and the move timer.
#ifndef TALVEX_TARGETS_GRAPHIC_SCENE_H
#define TALVEX_TARGETS_GRAPHIC_SCENE_H

#include <QGraphicsScene>

class QTimer;

namespace talvex::clickseed {

class TargetsBoard;
class Target;

constexpr int kMaxSceneItems = 32;
constexpr int kMoveInterval = 67;  // ms
constexpr int kFadeInterval = 200;  // ms

class TargetsGraphicScene : public QGraphicsScene {
    Q_OBJECT
public:
    explicit TargetsGraphicScene(TargetsBoard* view);
    ~TargetsGraphicScene() override;

    void addTarget(int x, int y);
    void fillTargets();
    // Empties the board, restarts the collector and fills the board anew.
    void startAgain();

    QTimer* moveTimer() const { return moveTimer_; }
    int boardCoin() const { return boardCoin_; }

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;

private:
    void hit(Target* target, int x, int y, int tx, int ty);
    void addHitMarker(int tx, int ty, int kind);
    void removeHitMarkers();
    void removeAll();
    void moveTargets();

    TargetsBoard* view_;
    QTimer* moveTimer_;
    int boardCoin_;
};

// Hit-marker colour of a target kind 0 to 3.
QColor markerColour(int kind);

}  // namespace talvex::clickseed

#endif
