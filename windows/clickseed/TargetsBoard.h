// The view of the 512 × 512 seed board; keeps the progress and stall rule.
#ifndef TALVEX_TARGETS_BOARD_H
#define TALVEX_TARGETS_BOARD_H

#include <QGraphicsView>

namespace talvex::clickseed {

class Clickseed;
class TargetsGraphicScene;

constexpr int kBoardSize = 512;
constexpr int kStallLimit = 50;

class TargetsBoard : public QGraphicsView {
    Q_OBJECT
public:
    explicit TargetsBoard(Clickseed* window);
    ~TargetsBoard() override;

    // Shows the entropy on the progress bar; after more than 50 updates in a
    // row with the same value, warns and starts again.
    void updateProgress(double entropy);

    // Shows the whole 512 × 512 board in `side` pixels (at most 512): a
    // smaller screen sees it scaled; hits keep the board's coordinates.
    void fitSide(int side);

    Clickseed* dialog() const { return window_; }
    TargetsGraphicScene* targetsScene() const { return scene_; }

private:
    Clickseed* window_;
    TargetsGraphicScene* scene_;
    int stall_ = -1;
    double last_ = -1;
};

}  // namespace talvex::clickseed

#endif
