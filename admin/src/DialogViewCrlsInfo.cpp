/*
 * Shows one certificate revocation list in two tabs: its own fields, and the revoked certificates
 * with a pane for the entry picked. The constructor parses the value into fields and revoked
 * before it builds the tabs, which copy from those two lists. A table row finds its entry through
 * an index stored on its first cell, so revoked must keep its order while the dialog lives. As in
 * the certificate dialog, translated labels serve as keys.
 */
#include "DialogViewCrlsInfo.h"

#include "Interaction.h"
#include "PageTools.h"

#include "Vocabulary.h"
#include "Widgets.h"

#include <asn/CRL.h>

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The entry a revoked-table row shows, kept on its first cell so sorting
// does not part them.
constexpr int entryRole = Qt::UserRole + 1;
}  // namespace

// Only usi is moved from, so value can still be parsed in the body. The parsing comes first
// because both tabs are filled while they are built.
DialogViewCrlsInfo::DialogViewCrlsInfo(QString usi, QString value, QWidget* parent,
                                       Qt::WindowFlags flags)
    : QDialog(parent, flags), usi(std::move(usi))
{
    _parseCrl(value);

    setWindowTitle(tr("Список отзыва сертификатов"));
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget;
    tabs->addTab(_createGeneralTab(), tr("Общее"));
    tabs->addTab(_createRevokedTab(), tr("Список отзыва"));
    layout->addWidget(tabs);
    auto* ok = new QPushButton(okText());
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignRight);
    const QSize least = fontSized(this, QSize(420, 500));
    setMinimumSize(least);
    // Room for the fields' names beside their values, where the screen has it.
    const QRect screen = availableScreenArea(this);
    // The wish for 560 by 560 gives way to the screen but not below the minimum: if fontSized left
    // the numbers alone, a screen 500 wide would give min(560, max(420, 500)) = 500.
    resize(fontSized(this, QSize(560, 560))
               .boundedTo(QSize(std::max(least.width(), screen.width()),
                                std::max(least.height(), screen.height() - kFrameRoom))));
}

// Appends four to seven rows to fields: version, issuer, start date and algorithm are always
// there, while the next update, the number and the key identifier are added only when present,
// non-zero and non-empty. An empty value leaves both lists empty and the dialog opens without
// rows.
void DialogViewCrlsInfo::_parseCrl(const QString& value)
{
    if (value.isEmpty())
        return;
    const QByteArray pem = pemOfValue(value);
    const CRL crl(std::vector<uint8_t>(pem.begin(), pem.end()));

    // The version, one above the number the field encodes (none: version 1).
    fields << qMakePair(tr("Версия"), QString::number(crl.version() + 1))
           << qMakePair(tr("Издатель"), QString::fromStdString(crl.issuer_name()))
           << qMakePair(tr("Действителен с"), formatDateTime(QString::fromStdString(crl.this_update())));
    if (const auto next = crl.next_update())
        fields << qMakePair(tr("Следующее обновление"), formatDateTime(QString::fromStdString(*next)));
    // Stored already as name and identifier, "name [oid]", so _fillFieldTable can show it as it
    // is.
    const QString oid = QString::fromStdString(crl.signature_algorithm());
    fields << qMakePair(tr("Алгоритм подписи"), oidName(oid) + " [" + oid + "]");
    if (crl.crl_number() != 0)
        fields << qMakePair(tr("Номер CRL"), QString::number(crl.crl_number()));
    if (!crl.authority_key_id().empty())
        fields << qMakePair(tr("Идентификатор ключа"), hexText(crl.authority_key_id()));

    // One map per entry, in the order of the list. The date and the reason are kept as the list
    // gives them and are made readable only when shown.
    for (const CRL::RevokedCertData& entry : crl.revoked_entries()) {
        QMap<QString, QString> map;
        // With its sign, as openssl shows it.
        map.insert(tr("Серийный номер"), QString::fromStdString(entry.serial_text()));
        map.insert(tr("Дата отзыва"), QString::fromStdString(entry.revocation_time()));
        map.insert(tr("Причина"), QString::fromStdString(entry.reason_name()));
        revoked << map;
    }
}

// Fills the field table before measuring it, and that order matters: the minimum height is taken
// from the rows already in place.
QWidget* DialogViewCrlsInfo::_createGeneralTab()
{
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    layout->setAlignment(Qt::AlignTop);
    // The icon, and beside it the whole heading, on two lines where one is too short.
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("<img src=':/crls.png' width='64' height='64'>"), 0, Qt::AlignTop);
    auto* heading = new QLabel(tr("<b>Сведения о списке отзыва сертификатов</b><hr/>"));
    heading->setObjectName("heading");
    heading->setWordWrap(true);
    top->addWidget(heading, 1, Qt::AlignVCenter);
    layout->addLayout(top);
    const FieldPane fieldPane = addFieldPane(layout, {"id", tr("Поле"), tr("Значение")});
    fieldTable_ = fieldPane.table;
    fieldValue_ = fieldPane.value;
    // The height set next adds the heading, all rows and both frame edges: a heading of 24, seven
    // rows of 30 and a frame of 1 make 24 + 210 + 2 = 236. Before the fill the rows would count as
    // 0.
    _fillFieldTable();
    // A list has seven fields at most: all of them stay in sight, "Номер CRL"
    // and the key identifier last; the value box takes the rest.
    fieldTable_->setMinimumHeight(fieldTable_->horizontalHeader()->sizeHint().height() +
                                  fieldTable_->verticalHeader()->length() + 2 * fieldTable_->frameWidth());
    return tab;
}

// Does not empty the table first, unlike _showRevokedEntry, and so counts on being called once.
// The issuer is shortened to its common name for display while the full name goes along as the
// row's full value.
void DialogViewCrlsInfo::_fillFieldTable()
{
    const QIcon icon(":/browser.png");
    for (const auto& row : fields) {
        QString shown = row.second;
        if (row.first == tr("Издатель"))
            shown = extractCN(row.second);
        else if (row.first == tr("Действителен с") || row.first == tr("Следующее обновление"))
            shown = formatDateTime(row.second);
        addFieldRow(fieldTable_, row.second, new QTableWidgetItem(icon, row.first), shown);
    }
}

// The upper table lists serial number and date only; the reason appears in the lower pane once a
// row is current.
QWidget* DialogViewCrlsInfo::_createRevokedTab()
{
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    layout->addWidget(new QLabel(tr("Отозванные сертификаты")));
    revokedTable_ = makeViewerTable({tr("Серийный номер"), tr("Дата")});
    nameForReaders(revokedTable_, tr("Отозванные сертификаты"));
    const QString dateLabel = tr("Дата отзыва");
    const QString serialLabel = tr("Серийный номер");
    for (int i = 0; i < revoked.size(); ++i) {
        const int r = revokedTable_->rowCount();
        revokedTable_->insertRow(r);
        auto* serial = new QTableWidgetItem(revoked[i].value(serialLabel));
        // i is the position in revoked, not the row on screen. If sorting moves entry 5 to row 0,
        // the cell there still says 5.
        serial->setData(entryRole, i);
        revokedTable_->setItem(r, 0, serial);
        revokedTable_->setItem(r, 1, new QTableWidgetItem(formatDateTime(revoked[i].value(dateLabel))));
    }
    layout->addWidget(revokedTable_, 2);

    auto* group = new QGroupBox(tr("Элемент отзыва"));
    group->setCheckable(false);
    auto* groupLayout = new QVBoxLayout(group);
    const FieldPane entryPane = addFieldPane(groupLayout, {"id", tr("Поле"), tr("Значение")});
    entryTable_ = entryPane.table;
    entryValue_ = entryPane.value;
    layout->addWidget(group, 3);

    // Connected after the lower pane exists, because the slot uses entryTable_ at once. The
    // signal's row and column numbers are dropped; the slot asks the table for its current row.
    connect(revokedTable_, &QTableWidget::currentCellChanged, this,
            &DialogViewCrlsInfo::_showRevokedEntry);
    return tab;
}

// Empties the pane before anything else, so that with no current row it stays blank instead of
// keeping the previous entry.
void DialogViewCrlsInfo::_showRevokedEntry()
{
    entryTable_->setRowCount(0);
    const int row = revokedTable_->currentRow();
    const QTableWidgetItem* first = row < 0 ? nullptr : revokedTable_->item(row, 0);
    if (!first)
        return;
    const int index = first->data(entryRole).toInt();
    // Guards the access to revoked below against an index outside the list.
    if (index < 0 || index >= revoked.size())
        return;
    const QString dateLabel = tr("Дата отзыва");
    const QString reasonLabel = tr("Причина");
    const QMap<QString, QString>& entry = revoked[index];
    // QMap iterates in key order, so the rows follow the sorting of the translated labels, not the
    // order in which _parseCrl inserted them.
    for (auto it = entry.constBegin(); it != entry.constEnd(); ++it) {
        if (it.key() == reasonLabel) {
            // The reason by name; the list's own word beside it in the full value.
            const QString name = revocationReasonName(it.value());
            // A reason without a name of its own comes back unchanged and is then written once,
            // without brackets.
            const QString full = name == it.value() ? name : name + " (" + it.value() + ")";
            addFieldRow(entryTable_, full, new QTableWidgetItem(it.key()), name);
            continue;
        }
        const QString v = it.key() == dateLabel ? formatDateTime(it.value()) : it.value();
        addFieldRow(entryTable_, v, new QTableWidgetItem(it.key()), v);
    }
}
