/*
 * Builds the windows that ask for an existing password or for a new one typed twice, and keeps the
 * result until the caller has copied it. Key presses reach eventFilter() before the focused field
 * or button, and it drops what a password cannot hold. Enter and the ОК button lead to confirm(),
 * which reads the fields into newpassword_ and calls accept() only when the checks pass. All ways
 * of closing end in done(), which wipes newpassword_ unless the result is Accepted. The caller
 * must therefore read newPassword() after exec() and before the window is destroyed.
 */
#include "PasswordWindow.h"

#include "WindowRunner.h"

#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <algorithm>
#include <cstring>

namespace talvex::password {

// The header's extern declaration gives these constants external linkage; a namespace-scope const
// would otherwise be local to this file. They are UTF-8 and need QString::fromUtf8() before
// display.
const char* const kTooShortMessage = "Длина пароля должна быть не менее 8 символов";
const char* const kMismatchMessage = "Введенные пароли не совпадают!";
const char* const kLayoutHint =
    "Пароль набирается латинскими буквами, цифрами и знаками, без пробелов: переключите раскладку клавиатуры.";

namespace {

// Client area of the 500 × 450 window less its caption and border.
constexpr int kWidth = 484;
// Buttons and the white band are placed from the bottom edge: buttons start at 411 - 34 = 377, the
// band ends at 411 - 57 = 354.
constexpr int kHeight = 411;

const QColor kBackground(240, 240, 240);  // menu colour
const QColor kSeparator(192, 192, 192);
const QColor kErrorColour(200, 0, 0);

QFont windowFont()
{
    QFont font(QStringLiteral("Tahoma"));
    // Tahoma with a 16-pixel cell; where Tahoma is missing its substitute
    // needs 12 pixels to fit the same boxes.
    font.setPixelSize(12);
    return font;
}

QLabel* makeLabel(QWidget* parent, const QString& text, int left, int top, int width, int height,
                  bool shrink = false)
{
    // Several lines wrap; one line is fitted, never cut without a sign.
    QLabel* label = height > 16 ? new QLabel(text, parent) : new OneLineLabel(text, shrink, parent);
    // Most of these texts come from the caller. Plain text keeps Qt from guessing at markup, so a
    // name containing "<" is shown as it is.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(height > 16);
    label->setFont(windowFont());
    label->setGeometry(left, top, width, height);
    return label;
}

QPushButton* makeButton(QWidget* parent, const QString& text, int left)
{
    auto* button = new QPushButton(text, parent);
    button->setFont(windowFont());
    // QDialog makes its buttons auto-default, which would let Enter press one that has no focus.
    // Here Enter is handled by the key filters and keyPressEvent() instead.
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setGeometry(left, kHeight - 34, 75, 23);
    return button;
}

bool isReturn(const QKeyEvent* key)
{
    return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

bool isTab(const QKeyEvent* key)
{
    return key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
}

}  // namespace

OneLineLabel::OneLineLabel(const QString& text, bool shrink, QWidget* parent)
    : QLabel(text, parent), shrink_(shrink)
{
}

QFont OneLineLabel::shownFont() const
{
    QFont shown = font();
    // pixelSize() is -1 for a font set in points; such a font is returned unchanged, as there is
    // no pixel size to count down.
    if (!shrink_ || shown.pixelSize() <= 0)
        return shown;
    const int room = contentsRect().width();
    // Starting from 12 this tries 11, 10 and 9 and stops at 9 even if the text is still too wide;
    // shownText() then cuts the rest.
    while (QFontMetrics(shown).horizontalAdvance(text()) > room && shown.pixelSize() > 9)
        shown.setPixelSize(shown.pixelSize() - 1);
    return shown;
}

QString OneLineLabel::shownText() const
{
    // Measured with the font already shrunk, so the ellipsis appears only where shrinking was not
    // enough.
    return QFontMetrics(shownFont()).elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void OneLineLabel::paintEvent(QPaintEvent*)
{
    const QString shown = shownText();
    const QString tip = shown == text() ? QString() : text();
    // Setting a tool tip sends the widget an event, so it is set only when it changes and not on
    // each repaint.
    if (toolTip() != tip)
        setToolTip(tip);
    QPainter painter(this);
    painter.setFont(shownFont());
    // Takes the colour from the palette, which is how the red set in the PasswordWindow
    // constructor reaches this custom painting.
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shown);
}

WrappedLabel::WrappedLabel(const QString& text, int bottom, QWidget* parent) : QLabel(text, parent), bottom_(bottom)
{
}

void WrappedLabel::fit()
{
    // The height of 10000 is only a generous limit, so that the width alone decides where lines
    // wrap.
    const QRect needed =
        QFontMetrics(font()).boundingRect(QRect(0, 0, width(), 10000), int(alignment()) | Qt::TextWordWrap, text());
    // The label never grows past bottom_. For the hint bottom_ is 354: with its top at 202 in the
    // enter window it may be 152 pixels high, with its top at 234 in the new-password window 120.
    resize(width(), std::min(needed.height(), bottom_ - y()));
}

void WrappedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        fit();
}

void readPasswordField(const QLineEdit* field, unsigned char* out)
{
    // Zeroing first supplies the terminating NUL and the padding. confirm() relies on both, for
    // strlen() and for comparing whole buffers.
    std::memset(out, 0, kPasswordBufferSize);
    QByteArray bytes = field->text().toLatin1();
    // Leaves room for the NUL: a text of 70 characters gives n = 63, and byte 63 stays zero.
    const int n = bytes.size() < kPasswordBufferSize - 1 ? bytes.size() : kPasswordBufferSize - 1;
    std::memcpy(out, bytes.constData(), static_cast<size_t>(n));
    // Clears the temporary byte copy before its memory is released; the field keeps its own text.
    windows::wipe(bytes.data(), static_cast<unsigned long>(bytes.size()));
}

PasswordWindow::PasswordWindow(PasswordKind kind, const PasswordTexts& texts)
    : QDialog(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                           Qt::WindowStaysOnTopHint),
      kind_(kind)
{
    const int w = kWidth;
    // With w = 484, third is 161 and twoThirds is 322. The fields thus span 150 to 472, leaving 12
    // pixels on the right.
    const int third = w / 3;
    const int twoThirds = (2 * w) / 3;
    setObjectName(kind == PasswordKind::Enter ? QStringLiteral("ENTERPASSWORD")
                                              : QStringLiteral("NEWPASSWORD"));
    setWindowTitle(texts.title);
    setWindowIcon(QIcon(QStringLiteral(":/key.png")));
    setFixedSize(kWidth, kHeight);

    makeLabel(this, texts.windowText, 11, 11, w - 11, 50);
    makeLabel(this, texts.registryText, 11, 66, third - 11, 16);
    makeLabel(this, texts.registry, third, 66, twoThirds - 11, 16);
    makeLabel(this, texts.containerText, 11, 98, third - 11, 16);
    makeLabel(this, texts.container, third, 98, twoThirds - 11, 16);

    int errorTop = 178;
    // Each field is its label's buddy: a screen reader names it by the label.
    if (kind == PasswordKind::Enter) {
        QLabel* label = makeLabel(this, QStringLiteral("Введите пароль:"), 11, 146, third - 11, 16);
        field_ = makeField(146);
        label->setBuddy(field_);
    } else {
        QLabel* label = makeLabel(this, QStringLiteral("Новый пароль:"), 11, 146, third - 11, 16);
        field_ = makeField(146);
        label->setBuddy(field_);
        label = makeLabel(this, QStringLiteral("Повторите ввод:"), 11, 178, third - 11, 16);
        repeat_ = makeField(178);
        label->setBuddy(repeat_);
        errorTop = 210;
    }
    // The only label that may shrink its font, as the caller's error text has to fit one line of
    // 322 pixels.
    error_ = makeLabel(this, kind == PasswordKind::Enter ? texts.errorText : QString(),
                       third - 11, errorTop, twoThirds, 16, true);
    error_->setObjectName(QStringLiteral("errorLabel"));
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, kErrorColour);
    error_->setPalette(red);
    // Typed characters a password cannot hold are dropped; this line says
    // so at once, as a Caps Lock warning would.
    // Its room follows the face the desktop matches, down to the white band's end.
    auto* hint = new WrappedLabel(QString::fromUtf8(kLayoutHint), kHeight - 57, this);
    hint->setTextFormat(Qt::PlainText);
    hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    hint->setWordWrap(true);
    // Position and width must be set before fit(), which reads width() and y(). The height of 64
    // is provisional and replaced there.
    hint->setGeometry(third - 11, errorTop + 24, twoThirds, 64);
    hint->setFont(windowFont());
    hint->fit();
    hint_ = hint;
    hint_->setObjectName(QStringLiteral("layoutHint"));
    hint_->setPalette(red);
    hint_->hide();

    ok_ = makeButton(this, QStringLiteral("ОК"), w - 168);
    close_ = makeButton(this, QStringLiteral("Закрыть"), w - 86);
    ok_->installEventFilter(this);
    close_->installEventFilter(this);
    connect(ok_, &QPushButton::clicked, this, &PasswordWindow::confirm);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);

    // The tab order is chained pair by pair and closed into a ring: field, repeat field if there
    // is one, ОК, Закрыть, and back to the first field.
    QWidget* last = field_;
    if (repeat_) {
        setTabOrder(field_, repeat_);
        last = repeat_;
    }
    setTabOrder(last, ok_);
    setTabOrder(ok_, close_);
    setTabOrder(close_, field_);
}

PasswordWindow::~PasswordWindow()
{
    wipeResult();
    // The fields hold the typed text until the window is destroyed, even after a refused entry.
    field_->clear();
    if (repeat_)
        repeat_->clear();
}

void PasswordWindow::wipeResult()
{
    // Runs after a refused entry, on closing without ОК, on destruction, and from
    // runPasswordWindow() once the bytes are copied.
    windows::wipe(newpassword_, sizeof newpassword_);
}

QLineEdit* PasswordWindow::makeField(int top)
{
    const int w = kWidth;
    auto* field = new QLineEdit(this);
    field->setEchoMode(QLineEdit::Password);
    // Applies also to text that arrives without a key press, such as a middle-click paste on X11.
    // The range is the same as 0x21 to 0x7E in filterFieldKey(), so change both together. The "*"
    // lets the field become empty again.
    field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[!-~]*")), field));
    field->setContextMenuPolicy(Qt::NoContextMenu);
    field->setAcceptDrops(false);
    // With input methods off, characters arrive as key presses, which filterFieldKey() can
    // examine.
    field->setAttribute(Qt::WA_InputMethodEnabled, false);
    field->setGeometry(w / 3 - 11, top, (2 * w) / 3, 24);
    field->installEventFilter(this);
    return field;
}

void PasswordWindow::confirm()
{
    // Reads straight into the result buffer, so each refusal below must go through showError(),
    // which wipes it again. Seven characters are refused, eight pass.
    readPasswordField(field_, newpassword_);
    // Text that cannot be a password never leaves the window, so a held
    // Enter or an early click costs the caller no attempt.
    if (std::strlen(reinterpret_cast<const char*>(newpassword_)) < kMinimumLength) {
        showError(QString::fromUtf8(kTooShortMessage));
        return;
    }
    if (kind_ == PasswordKind::New) {
        unsigned char repeat[kPasswordBufferSize];
        readPasswordField(repeat_, repeat);
        // Compares all 64 bytes, so a difference in length counts too: for "abcdefgh" and
        // "abcdefghi" byte 8 is 0 in one and "i" in the other.
        const bool same = std::memcmp(newpassword_, repeat, sizeof repeat) == 0;
        // Wiped before the result is examined, so that both branches leave no copy on the stack.
        windows::wipe(repeat, sizeof repeat);
        if (!same) {
            showError(QString::fromUtf8(kMismatchMessage));
            return;
        }
        error_->clear();
    }
    accept();
}

void PasswordWindow::showError(const QString& text)
{
    error_->hide();
    error_->setText(text);
    error_->show();
    // confirm() has already filled newpassword_ with the refused entry. The fields are left as
    // typed, so the user can correct them.
    wipeResult();
}

void PasswordWindow::done(int r)
{
    // Pressing Закрыть, Escape and the title bar's close button all arrive here through reject().
    // The result code that stateCode() reads is stored by QDialog::done() below.
    if (r != Accepted)
        wipeResult();
    QDialog::done(r);
}

void PasswordWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int w = width();
    const int h = height();
    painter.fillRect(rect(), kBackground);
    // The white band runs from y = 50 to 354, which is 411 - 57 - 50 = 304 pixels high; the grey
    // above and below it comes from the fill before.
    painter.fillRect(QRect(0, 50, w, h - 57 - 50), Qt::white);
    painter.setPen(QPen(kSeparator, 1));
    painter.drawLine(0, 130, w, 130);
}

void PasswordWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    raise();
    activateWindow();
    // The first field takes the focus at each showing, so typing can start without a click.
    field_->setFocus(Qt::OtherFocusReason);
}

void PasswordWindow::keyPressEvent(QKeyEvent* event)
{
    // Alt+Enter confirms, Escape closes as "Закрыть" does; every other key
    // does nothing here.
    if (isReturn(event) && (event->modifiers() & Qt::AltModifier))
        confirm();
    else if (event->key() == Qt::Key_Escape)
        reject();
    // QDialog::keyPressEvent() is not called, so its own treatment of Enter and Escape does not
    // run. While a field or button has the focus, the event filter takes both keys first.
    event->accept();
}

bool PasswordWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true from a filter keeps the event from the widget. Only key presses are examined;
    // everything else goes on as usual.
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (watched == ok_ || watched == close_)
        return filterButtonKey(static_cast<QPushButton*>(watched), key);
    // repeat_ is null in the enter window and then matches nothing, since watched is a real
    // object.
    if (watched == field_ || watched == repeat_)
        return filterFieldKey(key);
    return QDialog::eventFilter(watched, event);
}

// Password fields take backspace, editing keys and the printable characters
// "!" to "~"; Enter confirms, Escape closes; every other character and
// shortcut is dropped.
bool PasswordWindow::filterFieldKey(QKeyEvent* key)
{
    if (isReturn(key)) {
        confirm();
        return true;
    }
    if (key->key() == Qt::Key_Escape) {
        reject();
        return true;
    }
    // Must come before the tests below: both keys can carry a control character as text, which
    // would be dropped as not printable.
    if (isTab(key) || key->key() == Qt::Key_Backspace)
        return false;
    // Covers the Ctrl shortcuts, so the field gets neither Ctrl+V nor Ctrl+C.
    if (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
        return true;
    // Catches bindings without Ctrl, such as Shift+Insert for paste and Shift+Delete for cut.
    if (key->matches(QKeySequence::Paste) || key->matches(QKeySequence::Cut) ||
        key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo))
        return true;
    const QString text = key->text();
    // Keys without text, such as the arrows and Home, go on to the field to move the cursor.
    if (text.isEmpty())
        return false;
    // A press that yields several characters gets 0, which is never taken, and counts as a letter
    // below.
    const ushort c = text.size() == 1 ? text.at(0).unicode() : 0;
    const bool taken = c >= 0x21 && c <= 0x7E;
    // A letter of another layout or a blank: dropped, and said so. Control
    // characters are keys, not letters.
    const bool letter = text.size() > 1 || c == 0x20 || c >= 0x80;
    // "a" (0x61) is taken and hides the hint; "п" (0x43F) and a space (0x20) are dropped and show
    // it; a control character such as 0x1 is dropped and leaves the hint as it was.
    if (taken)
        hint_->hide();
    else if (letter)
        hint_->show();
    return !taken;
}

// Buttons: Enter presses the button, Escape closes the window, Tab and
// Space keep their meaning, the rest is dropped.
bool PasswordWindow::filterButtonKey(QPushButton* button, QKeyEvent* key)
{
    if (isReturn(key)) {
        // click() emits clicked, so Enter follows the same connections as the mouse: confirm() for
        // ОК, reject() for Закрыть.
        button->click();
        return true;
    }
    if (key->key() == Qt::Key_Escape) {
        reject();
        return true;
    }
    // False passes Tab and Space on to the button; true drops any other key, including the arrows
    // that would move the focus between buttons.
    return !(isTab(key) || key->key() == Qt::Key_Space);
}

}  // namespace talvex::password
