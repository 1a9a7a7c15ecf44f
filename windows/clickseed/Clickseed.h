// The random-seed collection dialog.
#ifndef TALVEX_CLICKSEED_DIALOG_H
#define TALVEX_CLICKSEED_DIALOG_H

#include <QDialog>

class QProgressBar;
class QPushButton;

namespace talvex::clickseed {

class TargetsBoard;

class Clickseed : public QDialog {
    Q_OBJECT
public:
    Clickseed();
    ~Clickseed() override;

    QProgressBar* progressBar() const { return progress_; }
    TargetsBoard* board() const { return board_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    // All three are children of the dialog, so Qt deletes them with it. The board is created
    // before progress_ is set, so its constructor must not call progressBar().
    QProgressBar* progress_;
    TargetsBoard* board_;
    QPushButton* cancel_;
};

}  // namespace talvex::clickseed

#endif
