// The digest tool's window: a path, a button to choose the file, a button to
// compute, the progress of the blocks and the digest in hexadecimal.
#ifndef TALVEX_FILEHASH_FILEHASHWINDOW_H
#define TALVEX_FILEHASH_FILEHASHWINDOW_H

#include <QFont>
#include <QString>
#include <QWidget>

class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTranslator;

class FileHashWindow : public QWidget {
    Q_OBJECT
public:
    // `face` is the font family asked for; the desktop's font matching
    // decides the face drawn.
    explicit FileHashWindow(QWidget* parent = nullptr, const QString& face = QStringLiteral("courier new"));

    // Qt's own Russian texts (the dialog's buttons and labels), from Qt's
    // translations folder; false when they are not installed.
    static bool loadQtRussian(QTranslator& translator);
    // Where the open-file dialog starts: the desktop's documents folder
    // ("~/Документы" on a Russian desktop), else the home folder.
    static QString startFolder();

    // The text painted beside the prompt while blocks are hashed.
    QString statusText() const { return status_; }
    // The counter's text, the font it is painted in, and the widest counter
    // that font can be asked to show.
    static QString counterText(const QString& index, const QString& count);
    QFont counterFont() const { return counterFont_; }
    static QString widestCounter(const QFont& font);
    // Where the counter stands: from the prompt to a gap before the
    // progress bar.
    static int counterRoom() { return progressLeft() - counterGap() - 245; }
    static int counterGap() { return 8; }
    static int progressLeft() { return 400; }
    QFont promptFont() const { return promptFont_; }
    static int promptRoom() { return 245 - 10; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void chooseFile();
    void compute();

private:
    void setProgressRange(uint32_t count);
    void onBlockProgress(uint32_t index);
    void pumpMessages();
    static void fitDigestLine(QPlainTextEdit* edit);

    QFont font_;
    QFont promptFont_;
    QFont counterFont_;
    QProgressBar* progress_ = nullptr;
    QPushButton* chooseButton_ = nullptr;
    QPushButton* computeButton_ = nullptr;
    QPlainTextEdit* pathEdit_ = nullptr;
    QPlainTextEdit* resultEdit_ = nullptr;
    QString status_;
    uint32_t blockCount_ = 0;  // parts of the file being hashed
    bool computing_ = false;
    bool closed_ = false;
};

#endif
