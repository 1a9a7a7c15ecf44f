#include "SignPreviewWindow.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

#include <algorithm>

namespace talvex::signpreview {

namespace {

// Client area of the 500 × 250 window less its caption and border.
constexpr int kWidth = 484;
constexpr int kHeight = 211;

QFont windowFont()
{
    QFont font(QStringLiteral("Tahoma"));
    // Tahoma with a 16-pixel cell; where Tahoma is missing its substitute
    // needs 12 pixels to fit the same boxes.
    font.setPixelSize(12);
    return font;
}

QPushButton* makeButton(QWidget* parent, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setFont(windowFont());
    // Enter presses the focused button, as Space does; with no button
    // focused it presses none.
    button->setAutoDefault(true);
    return button;
}

}  // namespace

SignPreviewWindow::SignPreviewWindow(const QString& title, const QString& text)
    : QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("signedxml"));
    setWindowTitle(title);
    setWindowIcon(QIcon(QStringLiteral(":/key.png")));
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    edit_ = new QPlainTextEdit(this);
    edit_->setFont(windowFont());
    edit_->setReadOnly(true);
    edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The service indents a level with a tab: a few letters wide, so that
    // nested elements keep their lines in the window's width.
    edit_->setTabStopDistance(3 * QFontMetricsF(windowFont()).averageCharWidth());
    // The caller breaks lines with CR LF; the view breaks them at LF.
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    edit_->setPlainText(shown);

    sign_ = makeButton(this, QStringLiteral("Подписать"));
    cancel_ = makeButton(this, QStringLiteral("Отмена"));
    connect(sign_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    resize(kWidth, kHeight);
    layoutControls();
}

void SignPreviewWindow::layoutControls()
{
    const int w = width();
    const int h = height();
    edit_->setGeometry(11, 11, std::max(0, w - 11), std::max(0, h - 57));
    sign_->setGeometry(w - 172, h - 34, 75, 23);
    cancel_->setGeometry(w - 86, h - 34, 75, 23);
}

void SignPreviewWindow::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    layoutControls();
}

void SignPreviewWindow::keyPressEvent(QKeyEvent* event)
{
    // Escape cancels, as "Отмена" does; Enter decides only on a focused
    // button (the button's own), never in the text.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)
        reject();
    event->accept();
}

}  // namespace talvex::signpreview
