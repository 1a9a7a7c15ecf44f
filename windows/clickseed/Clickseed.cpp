#include "Clickseed.h"

#include "BioRng.h"
#include "TargetsBoard.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace talvex::clickseed {

namespace {

const QString& title()
{
    static const QString text = QStringLiteral("Инициализация программного датчика случайных чисел");
    return text;
}

// The width a frame needs to show the whole title in `font`: the title, and
// beside it the frame's icon and three buttons, squares as high as a bar of
// one and a half lines.
int titleRoom(const QFont& font)
{
    const QFontMetrics metrics(font);
    return metrics.horizontalAdvance(title()) + 4 * (metrics.height() * 3 / 2);
}

// The height a window manager's frame may take: a title bar of two lines
// and the borders (IceWM's takes 29 pixels), kFrameBottom of it below.
constexpr int kFrameBottom = 6;
int frameAllowance(const QFont& titleFont)
{
    return 2 * QFontMetrics(titleFont).height() + 2 * kFrameBottom;
}

// Below this the targets are too small to hit.
constexpr int kSmallestBoard = 256;

}  // namespace

Clickseed::Clickseed()
    : QDialog(nullptr, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(title());
    setWindowIcon(QIcon(QStringLiteral(":/key.png")));
    QFont f = font();
    f.setPointSize(11);
    setFont(f);
    setMouseTracking(true);

    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("Кликайте по движущимся мишеням до заполнения индикатора прогресса"), this);
    label->setWordWrap(true);
    layout->addWidget(label);

    board_ = new TargetsBoard(this);
    layout->addWidget(board_, 0, Qt::AlignCenter);

    auto* bottom = new QHBoxLayout();
    bottom->setContentsMargins(0, 10, 0, 0);
    progress_ = new QProgressBar(this);
    progress_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    progress_->setRange(0, static_cast<int>(kTargetEntropy));
    progress_->setValue(0);
    progress_->setVisible(true);
    bottom->addWidget(progress_);
    cancel_ = new QPushButton(QStringLiteral("Отмена"), this);
    bottom->addWidget(cancel_, 0, Qt::AlignRight);
    layout->addLayout(bottom);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    // As wide as the board or the title needs, and as high as the layout
    // needs at that width. The frame draws the title in the desktop's title
    // font, which Qt knows on some desktops; elsewhere the window's font,
    // bold as title bars draw it, stands in for it.
    QFont bold = font();
    bold.setBold(true);
    const int width = std::max({sizeHint().width(), titleRoom(bold),
                                titleRoom(QFontDatabase::systemFont(QFontDatabase::TitleFont))});
    int height = hasHeightForWidth() ? heightForWidth(width) : sizeHint().height();
    // A screen too low for it (1024 × 600 less a panel) gets a smaller
    // board, so that the title bar, "Отмена" and the progress bar stay on it.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    const int room = area.height() - frameAllowance(bold);
    if (screen && height > room) {
        board_->fitSide(std::max(kSmallestBoard, kBoardSize - (height - room)));
        layout->invalidate();
        height = hasHeightForWidth() ? heightForWidth(width) : sizeHint().height();
    }
    setFixedSize(width, height);
    // There Qt's own placement, which guesses the frame, puts the title bar
    // above the screen: the frame goes in the middle of the area.
    if (screen && height >= room - kBoardSize / 8)
        move(area.x() + (area.width() - width) / 2, area.y() + std::max(kFrameBottom, (room - height) / 2));
}

Clickseed::~Clickseed() = default;

}  // namespace talvex::clickseed
