// The enter-password and new-password windows.
#ifndef TALVEX_PASSWORD_WINDOW_H
#define TALVEX_PASSWORD_WINDOW_H

#include <QDialog>
#include <QLabel>
#include <QString>

#include <cstddef>
#include <cstdint>

class QLineEdit;
class QPushButton;

namespace talvex::password {

constexpr int kPasswordBufferSize = 64;
// Shorter input is refused in both windows: no password is that short.
constexpr size_t kMinimumLength = 8;
constexpr uint32_t kStateConfirmed = 0;
constexpr uint32_t kStateClosed = 499;

enum class PasswordKind { Enter, New };

struct PasswordTexts {
    QString title;
    QString windowText;
    QString registryText;
    QString registry;
    QString containerText;
    QString container;
    QString errorText;  // enter-password window only
};

// A one-line label that shows its whole text where it fits: a shrinking
// label first narrows its font (down to 9 pixels); what still does not fit
// ends in "…", with the whole text as tool tip. text() is the text given.
class OneLineLabel : public QLabel {
public:
    OneLineLabel(const QString& text, bool shrink, QWidget* parent);

    QFont shownFont() const;
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool shrink_;
};

// A label of several lines whose height follows its text wrapped in its
// font, from its top down to `bottom` at most; a change of font lays it out
// again.
class WrappedLabel : public QLabel {
public:
    WrappedLabel(const QString& text, int bottom, QWidget* parent);

    void fit();

protected:
    void changeEvent(QEvent* event) override;

private:
    int bottom_;
};

extern const char* const kTooShortMessage;
extern const char* const kMismatchMessage;
extern const char* const kLayoutHint;

class PasswordWindow : public QDialog {
    Q_OBJECT
public:
    PasswordWindow(PasswordKind kind, const PasswordTexts& texts);
    ~PasswordWindow() override;

    // The 64 bytes handed to the caller: the password on ОК, zeros otherwise.
    const unsigned char* newPassword() const { return newpassword_; }
    uint32_t stateCode() const { return result() == Accepted ? kStateConfirmed : kStateClosed; }
    void wipeResult();

    QLineEdit* passwordField() const { return field_; }
    QLineEdit* repeatField() const { return repeat_; }  // null in the enter window
    QLabel* errorLabel() const { return error_; }
    // Shown while the last character typed was one a password cannot hold.
    QLabel* layoutHint() const { return hint_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* closeButton() const { return close_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void done(int r) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void confirm();
    void showError(const QString& text);
    QLineEdit* makeField(int top);
    bool filterFieldKey(QKeyEvent* key);
    bool filterButtonKey(QPushButton* button, QKeyEvent* key);

    PasswordKind kind_;
    unsigned char newpassword_[kPasswordBufferSize] = {};
    QLineEdit* field_ = nullptr;
    QLineEdit* repeat_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* close_ = nullptr;
};

// Copies at most 63 bytes of the field's text and a NUL into out (64 bytes),
// zero-filling the rest.
void readPasswordField(const QLineEdit* field, unsigned char* out);

}  // namespace talvex::password

#endif
