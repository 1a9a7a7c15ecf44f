/*
 * Shows one X.509 certificate in three tabs: a summary, a table of its fields and extensions, and
 * a tree of its certification path. The constructor first parses the value into two lists of label
 * and text pairs, fields and extensions; the tab builders then read those lists and the members
 * holding what the caller passed in. The translated labels double as lookup keys, so a label must
 * be spelt the same where a row is stored and where it is searched for. Choosing another
 * certificate in the path only emits a signal with its usi; the dialog opens nothing itself.
 */
#include "DialogViewCertInfo.h"

#include "Interaction.h"
#include "PageTools.h"

#include "Vocabulary.h"
#include "Widgets.h"

#include <asn/x509Certificate.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// fromStdString reads the bytes as UTF-8, so Cyrillic names come out right only when the
// certificate class hands over UTF-8.
QString text(const std::string& s) { return QString::fromStdString(s); }

// No parts give an empty string, which _parseCertificate treats as nothing to show. With ";" the
// parts "a" and "b" become "a;b", and _fillDetailsTable later splits key usages on that same
// character.
QString joined(const std::vector<std::string>& parts, const QString& separator)
{
    QStringList list;
    for (const std::string& p : parts)
        list << text(p);
    return list.join(separator);
}

// For reading, not for opening: toDisplayString turns percent-encoded letters back into
// characters, so "%D0%A6" reads as "Ц", and leaves out a password. The callers therefore print the
// raw address beside it.
QString readableUrl(const QString& url)
{
    return QUrl(url, QUrl::TolerantMode).toDisplayString();
}

}  // namespace

QByteArray pemOfValue(const QString& value)
{
    // fromBase64 skips characters outside the alphabet instead of failing, so odd input still
    // yields some bytes, and the marker test below decides what is done with them.
    const QByteArray decoded = QByteArray::fromBase64(value.toLatin1());
    if (decoded.contains("BEGIN") || decoded.contains("END"))
        return decoded;
    // The original base64 text goes between the markers, not the decoded bytes. The same label is
    // used whether the certificate dialog or the revocation list dialog asks.
    return "-----BEGIN CRLS-----" + value.toUtf8() + "-----END CRLS-----";
}

// The bytes 0x0A and 0xFF give "0aff". An empty vector gives an empty string, which is how an
// absent key identifier ends up without a row.
QString hexText(const std::vector<uint8_t>& bytes)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())).toHex());
}

// The parameters carry the same names as the members they are moved into, and inside this body the
// plain names mean the emptied parameters. Read the members through the helper methods, as here,
// or through this->. Parsing has to come before the tabs, because their builders copy the parsed
// rows into widgets once and are not told of later changes.
DialogViewCertInfo::DialogViewCertInfo(QString usi, QString value, QString verificationStatus,
                                       QString keyName, std::shared_ptr<CertsChain> chain,
                                       QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags),
      usi(std::move(usi)),
      keyName(std::move(keyName)),
      verificationStatus(std::move(verificationStatus)),
      chain(std::move(chain))
{
    // A certificate that does not parse throws before any widget exists.
    _parseCertificate(value);

    setWindowTitle(tr("Сертификат"));
    const QSize least = fontSized(this, QSize(420, 500));
    setMinimumSize(least);
    // The field names whole beside a column of values, where the screen has room.
    const QRect screen = availableScreenArea(this);
    // boundedTo takes the smaller width and the smaller height, and the inner max keeps that bound
    // from falling under the minimum size. Were fontSized to leave the numbers as they are, a
    // screen 600 wide would give min(680, max(420, 600)) = 600, and one 400 wide would give 420.
    resize(fontSized(this, QSize(680, 540))
               .boundedTo(QSize(std::max(least.width(), screen.width()),
                                std::max(least.height(), screen.height() - kFrameRoom))));
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget;
    // Each builder returns a widget without a parent; addTab makes the tab widget its owner.
    tabs->addTab(_createGeneralTab(), tr("Общее"));
    tabs->addTab(_createDetailsTab(), tr("Состав"));
    tabs->addTab(_createPathTab(), tr("Путь сертификации"));
    layout->addWidget(tabs);
    auto* ok = new QPushButton(okText());
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignRight);
}

// Fills fields and extensions by appending, so it has to run once per dialog. The public key is
// stored as algorithm, ";" and hex digits in one text, which _fillDetailsTable takes apart again;
// algorithm identifiers are stored raw and get their names only there.
void DialogViewCertInfo::_parseCertificate(const QString& value)
{
    // Without a value both lists stay empty and the dialog still opens, with blank names and dates
    // in the summary and an empty details table.
    if (value.isEmpty())
        return;
    const QByteArray pem = pemOfValue(value);
    const x509cert::x509Certificate cert(std::vector<uint8_t>(pem.begin(), pem.end()));

    // The first element is the start of validity and the second the end. The size checks below
    // turn a missing one into an empty text instead of reading past the vector.
    const std::vector<std::string> validity = cert.validity();
    // The version, one above the number the field encodes.
    fields << qMakePair(tr("Версия"), QString::number(cert.x509_version() + 1))
           << qMakePair(tr("Серийный номер"), text(cert.serial_text()))
           << qMakePair(tr("Алгоритм подписи"), text(cert.signature_algorithm()))
           << qMakePair(tr("Хеш-алгоритм подписи"), text(cert.digest_param_set()))
           << qMakePair(tr("Издатель"), text(cert.issuer_name()))
           << qMakePair(tr("Действителен с"),
                        formatDateTime(validity.empty() ? QString() : text(validity[0])))
           << qMakePair(tr("Действителен по"),
                        formatDateTime(validity.size() < 2 ? QString() : text(validity[1])))
           << qMakePair(tr("Субъект"), text(cert.subject_name()))
           << qMakePair(tr("Открытый ключ"),
                        text(cert.public_key_algorithm()) + ";" + hexText(cert.public_key_bits()))
           << qMakePair(tr("Параметры открытого ключа"), hexText(cert.public_key_parameter_bytes()));

    // Drops empty texts, so an extension the certificate lacks gets no row at all, while the rows
    // in fields are stored even when blank.
    const auto add = [this](const QString& label, const QString& v) {
        if (!v.isEmpty())
            extensions << qMakePair(label, v);
    };
    add(tr("Идентификатор ключа субъекта"), hexText(cert.subject_key_id()));
    add(tr("Идентификатор ключа центра сертификатов"), hexText(cert.authority_key_id()));
    add(tr("Дополнительное имя поставщика"), joined(cert.issuer_alt_name(), ";"));
    add(tr("Дополнительное имя субъекта"), joined(cert.subject_alt_name(), ";"));
    QStringList points;
    // One block per address: the readable form, then the raw one in brackets on the next line.
    // Without any address points stays empty, its join is empty too, and add skips the row.
    for (const std::string& p : cert.crl_distribution_points()) {
        const QString u = text(p);
        points << tr(" Имя точки распространения:\nПолное имя :\nURL = ") + readableUrl(u) + "\n(" +
                      u + ")";
    }
    add(tr("Точки распространения списков отзыва (CRL)"), points.join("\n"));
    QStringList access;
    for (const std::string& a : cert.authority_info_access()) {
        const QString e = text(a);
        if (e.contains("ocsp_responder"))
            access << tr("Метод доступа = Протокол определения состояния сертификата через "
                         "сеть(1.3.6.1.5.5.7.48.1)\nДополнительное имя :\n") +
                          e.split('=').value(1);
        else
            access << tr("Метод доступа=Поставщик центра сертификации "
                         "(1.3.6.1.5.5.7.48.2)\nДополнительное имя :\nURL = ") +
                          readableUrl(e) + "\n(" + e + ")";
    }
    add(tr("Доступ к информации о центрах сертификации"), access.join("\n"));
    // The ";" here and in the next line is a contract with _fillDetailsTable, which splits both
    // rows on it to name each usage.
    add(tr("Улучшенный ключ"), joined(cert.extended_key_usage(), ";"));
    add(tr("Использование ключа"), joined(cert.key_usage(), ";"));
}

// Turns the stored status into a sentence by comparing the whole text, prefix included:
// "chainInvalid:noRoot" has its own sentence, while a bare "chainInvalid" gets the general one at
// the end.
QString DialogViewCertInfo::_verificationText() const
{
    // QT_TR_NOOP only marks the sentences for the translation tools. The table is static and built
    // once, so the translating is left to tr() at each call, which then follows the language in
    // force.
    static const char* const sentences[][2] = {
        {"ok", QT_TR_NOOP("Сертификат успешно прошёл верификацию")},
        {"keyUsageInvalid",
         QT_TR_NOOP("Сертификат не прошёл верификацию: область применения ключа неверна")},
        {"extendedKeyUsageInvalid",
         QT_TR_NOOP("Сертификат не прошёл верификацию: расширенное назначение ключа неверно")},
        {"chainInvalid:certificateSignatureInvalid",
         QT_TR_NOOP("Сертификат не прошёл верификацию: подпись сертификата в цепочке неверна")},
        {"validityPeriodInvalid",
         QT_TR_NOOP("Сертификат не прошёл верификацию: срок действия этого сертификата истёк либо "
                    "ещё не наступил")},
        {"invalidRevocationList:revocationListSignatureInvalid",
         QT_TR_NOOP("Сертификат не прошёл верификацию: подпись списка отзыва неверна")},
        {"invalidRevocationList:revocationListDatesInvalid",
         QT_TR_NOOP("Сертификат не прошёл верификацию: дата текущего обновления списка отзыва "
                    "позже даты следующего обновления")},
        {"futureRevocationList",
         QT_TR_NOOP("Сертификат не прошёл верификацию: срок действия списка отзыва ещё не "
                    "наступил")},
        {"noRevocationList",
         QT_TR_NOOP("Сертификат не прошёл верификацию: отсутствует список отзыва")},
        {"noNewRevocationList",
         QT_TR_NOOP("Сертификат не прошёл верификацию: отсутствует актуальный список отзыва")},
        {"revoked", QT_TR_NOOP("Сертификат не прошёл верификацию: сертификат отозван")},
        {"chainInvalid:zeroSize",
         QT_TR_NOOP("Сертификат не прошёл верификацию: ошибка в построении цепочки "
                    "сертификатов")},
        {"chainInvalid:noRoot",
         QT_TR_NOOP("Сертификат не прошёл верификацию: корневой сертификат не найден")},
        {"chainInvalid:curveUnsupported",
         QT_TR_NOOP("Сертификат не прошёл верификацию: кривая ключа в цепочке не поддерживается")},
        {"chainInvalid:keyAlgorithmUnsupported",
         QT_TR_NOOP("Сертификат не прошёл верификацию: алгоритм ключа в цепочке не поддерживается")},
        {"chainInvalid:nameConstraintsViolated",
         QT_TR_NOOP("Сертификат не прошёл верификацию: имя сертификата нарушает ограничения имён "
                    "центра сертификации")},
        {"chainInvalid:nameConstraintsUnsupported",
         QT_TR_NOOP("Сертификат не прошёл верификацию: ограничения имён центра сертификации не "
                    "могут быть применены")},
        {"chainInvalid:criticalExtensionNotProcessed",
         QT_TR_NOOP("Сертификат не прошёл верификацию: сертификат цепочки содержит критическое "
                    "расширение, которое не может быть обработано")},
        {"invalidRevocationList:revocationListExtensionNotProcessed",
         QT_TR_NOOP("Сертификат не прошёл верификацию: список отзыва содержит критическое "
                    "расширение, которое не может быть обработано")},
        {"chainInvalid:issuerNotCA",
         QT_TR_NOOP("Сертификат не прошёл верификацию: издатель сертификата в цепочке не "
                    "является центром сертификации")},
        {"chainInvalid:issuerKeyUsageInvalid",
         QT_TR_NOOP("Сертификат не прошёл верификацию: ключ издателя в цепочке не "
                    "предназначен для подписи сертификатов")},
        {"chainInvalid:pathLengthExceeded",
         QT_TR_NOOP("Сертификат не прошёл верификацию: цепочка длиннее, чем допускает "
                    "ограничение длины пути центра сертификации")},
        {"chainInvalid:nameChainingInvalid",
         QT_TR_NOOP("Сертификат не прошёл верификацию: имя издателя сертификата не совпадает "
                    "с именем субъекта его издателя")},
        {"chainInvalid:noExplicitPolicy",
         QT_TR_NOOP("Сертификат не прошёл верификацию: цепочка не удовлетворяет требованию "
                    "явной политики сертификации")},
        {"chainInvalid:policyMappingInvalid",
         QT_TR_NOOP("Сертификат не прошёл верификацию: сопоставление политик в цепочке "
                    "затрагивает любую политику (anyPolicy)")},
        {"chainInvalid:signatureAlgorithmMismatch",
         QT_TR_NOOP("Сертификат не прошёл верификацию: алгоритм подписи сертификата указан "
                    "по-разному внутри и снаружи")},
        {"chainInvalid:extensionCriticalityInvalid",
         QT_TR_NOOP("Сертификат не прошёл верификацию: расширение сертификата цепочки "
                    "помечено критическим, хотя не должно быть таким")},
        {"chainInvalid:keyIdentifierMissing",
         QT_TR_NOOP("Сертификат не прошёл верификацию: в сертификате цепочки отсутствует "
                    "идентификатор ключа")},
        {"chainInvalid:keyCertSignWithoutCA",
         QT_TR_NOOP("Сертификат не прошёл верификацию: сертификат, не являющийся сертификатом "
                    "центра сертификации, разрешает подпись сертификатов")},
        {"chainInvalid:emptySubjectInvalid",
         QT_TR_NOOP("Сертификат не прошёл верификацию: пустое имя субъекта без критического "
                    "альтернативного имени")},
        {"chainInvalid:policyRepeated",
         QT_TR_NOOP("Сертификат не прошёл верификацию: сертификат указывает одну политику "
                    "дважды")},
        {"invalidRevocationList:revocationListSignerKeyUsageInvalid",
         QT_TR_NOOP("Сертификат не прошёл верификацию: ключ, подписавший список отзыва, не "
                    "предназначен для подписи списков отзыва")},
        {"invalidRevocationList:revocationListSignerInvalid",
         QT_TR_NOOP("Сертификат не прошёл верификацию: сертификат издателя списка отзыва не "
                    "прошёл верификацию")},
        {"invalidRevocationList:revocationListAlgorithmMismatch",
         QT_TR_NOOP("Сертификат не прошёл верификацию: алгоритм подписи списка отзыва указан "
                    "по-разному внутри и снаружи")},
        {"invalidRevocationList:revocationListNumberCritical",
         QT_TR_NOOP("Сертификат не прошёл верификацию: номер списка отзыва помечен "
                    "критическим")},
    };
    for (const auto& row : sentences) {
        if (verificationStatus == QLatin1String(row[0]))
            return tr(row[1]);
    }
    // Reached for an empty or unknown status too. Only "ok" gives the success sentence, so a
    // status added to the service later reads as a failure until it gets a row above.
    return tr("Сертификат не прошёл верификацию");
}

// Expects the translated label, exactly as _parseCertificate stored it, and returns the first
// match. A label that is not there gives an empty text, so the summary needs no check for a
// certificate that was not parsed.
QString DialogViewCertInfo::fieldValue(const QString& label) const
{
    for (const auto& row : fields) {
        if (row.first == label)
            return row.second;
    }
    return QString();
}

// Builds the summary as one piece of HTML from fieldValue and the members, which is why the
// parsing must be over by now.
QWidget* DialogViewCertInfo::_createGeneralTab()
{
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    layout->setAlignment(Qt::AlignTop);
    general = new QTextEdit;
    general->setReadOnly(true);
    nameForReaders(general, tr("Общее"));
    // Every inserted text comes from the certificate or the service: escaped.
    const auto e = [](const QString& s) { return s.toHtmlEscaped(); };
    QString html = "<img src=':/cert.png' align='middle'  width='64' height='64'>";
    html += tr("<b>Сведения о сертификате</b><hr/>");
    // The status sentence is shown whether or not a certificate was parsed, since it depends on
    // the caller's status alone.
    html += "<b>" + e(_verificationText()) + "</b></p><hr/>";
    html += tr("<p><b>Идентификатор:</b> ") + e(usi) + "</p>";
    // Only the common name is shown here and for the issuer; the details tab keeps the whole name
    // as the row's full value.
    html += tr("<p><b>Кому выдан:</b> ") + e(extractCN(fieldValue(tr("Субъект")))) + "</p>";
    html += tr("<p><b>Кем выдан:</b> ") + e(extractCN(fieldValue(tr("Издатель")))) + "</p>";
    html += tr("<p><b>Действителен с</b> ") + e(fieldValue(tr("Действителен с"))) + "</p>";
    html += tr("  <b>по</b>  ") + e(fieldValue(tr("Действителен по"))) + "</p>";
    // The private key line appears only when the caller gave a key name.
    if (!keyName.isEmpty())
        html += tr("<p><b> Закрытый ключ: </b> ") + e(keyName) + "</p>";
    general->setHtml(html);
    layout->addWidget(general);
    return tab;
}

// Creates the filter, the table and the value box, then fills the table once. The members details
// and valueText must be set before the connections and the first fill, which use them.
QWidget* DialogViewCertInfo::_createDetailsTab()
{
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    layout->setAlignment(Qt::AlignTop);
    filter = new QComboBox;
    // The positions of these choices are the numbers _fillDetailsTable tests: 0 for all, 1 for the
    // fields, 2 for the extensions. Reordering them means changing that method too.
    filter->addItems({tr("Все"), tr("Только поля V1"), tr("Только расширения")});
    // Makes the choices open as a plain list on styles that would otherwise use a menu-like popup.
    filter->setStyleSheet("QComboBox { combobox-popup: 0 }");
    nameForReaders(filter, tr("Показывать"));
    layout->addWidget(filter);
    const FieldPane pane = addFieldPane(layout, {"id", tr("Поле"), tr("Значение")});
    details = pane.table;
    valueText = pane.value;

    // setPlainText keeps text taken from the certificate from being read as markup.
    connect(this, &DialogViewCertInfo::_showData, valueText, &QTextEdit::setPlainText);
    connect(filter, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &DialogViewCertInfo::_fillDetailsTable);
    // The box already moved to its first choice when the items were added, before the connection
    // existed, so the first fill has to be asked for here.
    _fillDetailsTable(0);
    return tab;
}

// Rebuilds the table for the filter choice f. Each row has two texts: a full one and a shorter one
// for display, such as an issuer's whole name and its common name. A number other than 0, 1 or 2
// leaves the table empty.
void DialogViewCertInfo::_fillDetailsTable(int f)
{
    details->setRowCount(0);
    const auto append = [this](const QString& full, const QString& label, const QIcon& icon,
                               const QString& shown) {
        addFieldRow(details, full, new QTableWidgetItem(icon, label), shown);
    };
    if (f == 0 || f == 1) {
        const QIcon icon(":/browser.png");
        for (const auto& row : fields) {
            const QString& label = row.first;
            const QString& v = row.second;
            // The chain of tests picks the short form by label; a row whose label matches none of
            // them shows its value unchanged.
            if (label == tr("Алгоритм подписи") || label == tr("Хеш-алгоритм подписи"))
                append(oidName(v) + " [" + v + "]", label, icon, oidName(v));
            else if (label == tr("Открытый ключ"))
                append(v.section(';', 1), label, icon, oidName(v.section(';', 0, 0)));
            else if (label == tr("Издатель") || label == tr("Субъект"))
                append(v, label, icon, extractCN(v));
            else if (label == tr("Действителен с") || label == tr("Действителен по"))
                append(v, label, icon, formatDateTime(v));
            else
                append(v, label, icon, v);
        }
    }
    if (f == 0 || f == 2) {
        const QIcon icon(":/arrow_down.png");
        for (const auto& row : extensions) {
            if (row.first == tr("Использование ключа") || row.first == tr("Улучшенный ключ")) {
                // By name; the certificate's own word or OID beside it in the full value.
                const bool usage = row.first == tr("Использование ключа");
                QStringList names, full;
                // Both lists grow together, one entry per word. A word without a name of its own
                // comes back unchanged and is written once; otherwise the full entry is the name
                // followed by the word in brackets.
                for (const QString& word : row.second.split(';')) {
                    const QString name = usage ? keyUsageName(word) : extKeyUsageName(word);
                    names << name;
                    full << (name == word ? name : name + " (" + word + ")");
                }
                // The full text has one usage per line, the short one puts the names in a single
                // line.
                append(full.join('\n'), row.first, icon, names.join(", "));
                continue;
            }
            append(row.second, row.first, icon, row.second);
        }
    }
    // Emptying the table also drops its current row. Unless the refill set a new one, the value
    // box is cleared here, or it would go on showing a row of the previous choice.
    if (details->currentRow() < 0)
        emit _showData(QString());
}

// Shows the chain as a tree in which each item is the child of the one before it. The hidden
// second column carries the usi, which the button needs to name the chosen certificate.
QWidget* DialogViewCertInfo::_createPathTab()
{
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    layout->setAlignment(Qt::AlignTop);
    tree = new QTreeWidget;
    nameForReaders(tree, tr("Путь сертификации"));
    tree->setHeaderHidden(true);
    tree->setColumnCount(2);
    tree->setColumnHidden(1, true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    // The head node of the chain is not displayed; the tree starts at its successor. With no
    // chain, or only a head, the tree stays empty and the button disabled.
    if (chain && chain->next) {
        auto* top = new QTreeWidgetItem(tree, {chain->next->subject, chain->next->usi});
        addChainItems(top, chain->next->next);
    }
    tree->expandAll();
    layout->addWidget(tree);
    showButton = new QPushButton(tr("Просмотр сертификата"));
    showButton->setEnabled(false);
    layout->addWidget(showButton, 0, Qt::AlignRight);
    // The button works only for a certificate other than the one this dialog already shows, found
    // by comparing the hidden usi with the member.
    connect(tree, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QList<QTreeWidgetItem*> selected = tree->selectedItems();
        showButton->setEnabled(!selected.isEmpty() && selected.first()->text(1) != usi);
    });
    connect(showButton, &QPushButton::clicked, this, [this] {
        // The selection is read again at the click, and first() is called only on a list that has
        // an item.
        const QList<QTreeWidgetItem*> selected = tree->selectedItems();
        if (!selected.isEmpty())
            emit onShowCertBtnClicked(selected.first()->text(1));
    });
    return tab;
}

// Walks the list and hangs every node under the previous one, so a head followed by A, B and C
// shows A, under it B, under that C. A null node adds nothing. Each new item belongs to its parent
// item.
void DialogViewCertInfo::addChainItems(QTreeWidgetItem* parent,
                                       const std::shared_ptr<CertsChain>& node)
{
    QTreeWidgetItem* at = parent;
    for (auto n = node; n; n = n->next)
        at = new QTreeWidgetItem(at, {n->subject, n->usi});
}
