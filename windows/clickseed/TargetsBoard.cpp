/*
 * Shows the scene at a fixed square size and turns entropy values into progress. The scene calls
 * updateProgress() after a hit; when the value stays the same for too long, the view warns the
 * user and has the scene start again.
 */
#include "TargetsBoard.h"

#include "BioRng.h"
#include "Clickseed.h"
#include "TargetsGraphicScene.h"

#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace talvex::clickseed {

namespace {

QString stallText()
{
    // The hits in a row added nothing: say why the bar starts from zero again
    // and what makes the next hits count.
    return QStringLiteral("Инициализация не выполнена: %1 попаданий подряд не добавили случайности, сбор начнётся "
                          "заново.\nПопадайте в разные мишени в разных местах поля и не в такт, а вразнобой.")
        .arg(kStallLimit);
}

}  // namespace

TargetsBoard::TargetsBoard(Clickseed* window) : QGraphicsView(window), window_(window)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAlignment(Qt::AlignCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setFrameShape(QFrame::NoFrame);
    setFixedSize(kBoardSize, kBoardSize);

    scene_ = new TargetsGraphicScene(this);
    scene_->setSceneRect(0, 0, kBoardSize, kBoardSize);
    scene_->fillTargets();
    setScene(scene_);
    scene_->moveTimer()->start();
}

TargetsBoard::~TargetsBoard() = default;

void TargetsBoard::fitSide(int side)
{
    side = qBound(1, side, kBoardSize);
    setFixedSize(side, side);
    // Only the view is scaled: a side of 256 gives 0.5, while the scene keeps its 512 units.
    const qreal scale = qreal(side) / kBoardSize;
    setTransform(QTransform::fromScale(scale, scale));
}

void TargetsBoard::updateProgress(double entropy)
{
    QProgressBar* bar = window_->progressBar();
    // A new value counts as the first of its row, so the fiftieth repeat brings stall_ to 51 and
    // triggers the warning. Setting last_ to -1 afterwards makes the next update count as a
    // change.
    if (entropy != last_) {
        last_ = entropy;
        stall_ = 1;
    } else if (++stall_ > kStallLimit) {
        QMessageBox warning(QMessageBox::Warning, window_->windowTitle(),
                            stallText(), QMessageBox::Ok,
                            window_);
        warning.setWindowFlag(Qt::WindowStaysOnTopHint);
        warning.button(QMessageBox::Ok)->setText(QStringLiteral("ОК"));
        warning.setDefaultButton(QMessageBox::Ok);
        warning.exec();
        scene_->startAgain();
        last_ = -1;
        stall_ = -1;
        bar->setValue(static_cast<int>(BioRng::instance().currentEntropy()));
        return;
    }
    // The bar does not move back when the estimate dips; only an entropy of exactly 0, as after a
    // restart, may lower it.
    if (entropy == 0 || entropy > bar->value())
        bar->setValue(static_cast<int>(entropy));
}

}  // namespace talvex::clickseed
