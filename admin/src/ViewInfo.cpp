/*
 * Builds a read-only dialog that lists the fields of one record as an HTML table. The constructor
 * works on its own copy of the data, and _htmlRow removes each field it renders: calls in a fixed
 * order put the known fields on top, and a last loop adds whatever is left without repeating any.
 * In key mode the dialog also keeps the usi and offers a button that emits certInfo, leaving the
 * lookup to whoever is connected.
 */
#include "ViewInfo.h"

#include "Widgets.h"

#include "PageTools.h"
#include "Vocabulary.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

ViewInfo::ViewInfo(QHash<QString, QString> data, const QString& title, bool keyMode,
                   QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), text(new QTextEdit)
{
    setWindowTitle(keyMode ? title + data.value("name") : title);
    setWindowIcon(QIcon(":/admin.png"));
    resize(fontSized(this, QSize(500, 400)));

    auto* layout = new QVBoxLayout(this);
    text->setReadOnly(true);
    nameForReaders(text, windowTitle());
    text->setLineWrapMode(QTextEdit::NoWrap);
    layout->addWidget(text);

    auto* row = new QHBoxLayout;
    auto* close = new QPushButton(tr("Закрыть"));
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    if (keyMode) {
        // Read here because _htmlRow takes the usi out of data further down.
        usi = data.value("usi");
        auto* cert = new QPushButton(tr("Сертификат"));
        connect(cert, &QPushButton::clicked, this, &ViewInfo::_onCertBtnclicked);
        row->addWidget(cert, 0, Qt::AlignLeft);
        row->addWidget(makeStretchLabel(), 1);
    }
    row->addWidget(close, 0, Qt::AlignRight);
    layout->addLayout(row);

    QString html = "<table>";
    html += _htmlRow(data, "name");
    // The key type is derived from the algorithm, so it must be worked out before the loop below
    // removes that field. The one identifier compared here gives an exchange key, every other
    // value a signature key.
    if (keyMode && data.contains("algorithm")) {
        const bool exchange = data.value("algorithm") == "1.2.643.7.1.1.6.1";
        html += "<tr><td>" + tr("Тип ключа") + "</td><td> : </td><td>" +
                (exchange ? tr("Ключ обмена") : tr("Ключ подписи")) + "</td></tr>";
    }
    for (const char* key : {"algorithm", "params", "usi", "subjectName", "signerSubjectName",
                            "keyUsage", "extKeyUsage", "addDateTime", "creationDateTime",
                            "notAfter"})
        html += _htmlRow(data, key);
    // keys() returns a separate list, so taking entries out of data inside the loop does not
    // disturb it. QHash has no fixed order, so these remaining rows may come in any order.
    for (const QString& key : data.keys())
        html += _htmlRow(data, key);
    html += "</table>";
    text->setHtml(html);
}

QString ViewInfo::_htmlRow(QHash<QString, QString>& data, const QString& key)
{
    if (!data.contains(key))
        return QString();
    // Taking the value out is what keeps the final loop from showing the field again. An absent
    // field has already given an empty string, so callers may ask for fields the record lacks.
    const QString value = data.take(key);
    QString shown;
    if (key == "algorithm")
        shown = oidName(value);
    else if (key == "publicKey")
        shown = QString::fromLatin1(QByteArray::fromBase64(value.toLatin1()).toHex());
    else if (key == "keyUsage" || key == "extKeyUsage") {
        // Usage words are separated by semicolons and translated one by one; empty parts, as in
        // "a;;b", are dropped.
        QStringList names;
        for (const QString& word : value.split(';', Qt::SkipEmptyParts))
            names << (key == "keyUsage" ? keyUsageName(word) : extKeyUsageName(word));
        shown = names.join(", ");
    }
    else
        shown = value;
    // Values come from the service and from certificates: text, never markup.
    return "<tr><td>" + fieldLabel(key).toHtmlEscaped() + "</td><td> : </td> <td>" +
           shown.toHtmlEscaped() + "</td></tr>";
}

void ViewInfo::_onCertBtnclicked() { emit certInfo(usi); }
