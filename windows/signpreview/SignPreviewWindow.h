// The sign preview window: the data to be signed, "Подписать" and "Отмена".
#ifndef TALVEX_SIGN_PREVIEW_WINDOW_H
#define TALVEX_SIGN_PREVIEW_WINDOW_H

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace talvex::signpreview {

class SignPreviewWindow : public QDialog {
    Q_OBJECT
public:
    // The view gets text with each CR LF turned into LF, so it may differ from the caller's
    // string.
    SignPreviewWindow(const QString& title, const QString& text);

    QPlainTextEdit* textView() const { return edit_; }
    QPushButton* signButton() const { return sign_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Bypasses QDialog's handler, which would let Enter click a default button.
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Dereferences all three children, so create them first; at width 484, sign_ starts at x =
    // 312.
    void layoutControls();

    // The window, as Qt parent, deletes these three.
    QPlainTextEdit* edit_;
    QPushButton* sign_;
    QPushButton* cancel_;
};

}  // namespace talvex::signpreview

#endif
