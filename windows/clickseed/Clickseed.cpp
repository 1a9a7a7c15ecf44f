#include "Clickseed.h"

#include "BioRng.h"
#include "TargetsBoard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace talvex::clickseed {

Clickseed::Clickseed()
    : QDialog(nullptr, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("Инициализация программного датчика случайных чисел"));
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

    adjustSize();
    setFixedSize(size());
}

Clickseed::~Clickseed() = default;

}  // namespace talvex::clickseed
