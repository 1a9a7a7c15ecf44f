// One key or certificate request as a two-column table.
#ifndef TALVEX_ADMIN_VIEWINFO_H
#define TALVEX_ADMIN_VIEWINFO_H

#include <QDialog>
#include <QHash>
#include <QString>

class QTextEdit;

class ViewInfo : public QDialog {
    Q_OBJECT
public:
    // In key mode title is only a prefix, and the record's name is appended to it. data is taken
    // by value because building the table consumes it.
    ViewInfo(QHash<QString, QString> data, const QString& title, bool keyMode,
             QWidget* parent = nullptr,
             Qt::WindowFlags flags = Qt::Window | Qt::WindowCloseButtonHint);

    QTextEdit* textBox() const { return text; }
    // Set only in key mode; for a certificate request it stays empty.
    QString usi;

signals:
    void certInfo(QString usi);

private slots:
    void _onCertBtnclicked();

private:
    static QString _htmlRow(QHash<QString, QString>& data, const QString& key);

    QTextEdit* text;
};

#endif
