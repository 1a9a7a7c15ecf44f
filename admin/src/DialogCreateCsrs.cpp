/*
 * Collects the data of a certificate request in a form, checks it and sends it to the service as
 * JSON. SelectionDialog is the helper window: it shows either a table of certificates or a column
 * of check boxes, and gives the choice back as one string. DialogCreateCsrs opens it for the key
 * usage and the signer's certificate, keeps the results in its fields, and on the create button
 * joins the subject, runs the checks and emits the body through Requester. A reply with content
 * closes the form and is passed on with requestCreated; an empty one leaves the form open.
 */
#include "DialogCreateCsrs.h"

#include "Interaction.h"
#include "PageTools.h"
#include "Settings.h"
#include "Vocabulary.h"
#include "Widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// JSON string content: what the service's parser needs escaped.
QString jsonEscaped(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c.unicode() < 0x20)
                out += QString("\\u%1").arg(c.unicode(), 4, 16, QChar('0'));
            else
                out += c;
        }
    }
    return out;
}

// Escapes the words of a comma-separated list one by one and joins them again for toJsonArray.
// Escaping adds no commas, so the number of items stays the same.
QString jsonArrayOf(const QString& list)
{
    if (list.isEmpty())
        return toJsonArray(list);
    QStringList parts = list.split(',');
    for (QString& p : parts)
        p = jsonEscaped(p);
    return toJsonArray(parts.join(','));
}

// Prepares the area and strips the box of its border, but does not join the two: the caller still
// has to pass the box to setWidget.
QScrollArea* scrollAreaFor(QGroupBox* box)
{
    auto* area = new QScrollArea;
    // A frame around the fields, not a control of its own: Tab and the
    // first focus go to the fields.
    area->setFocusPolicy(Qt::NoFocus);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setWidgetResizable(true);
    area->setContentsMargins(0, 0, 0, 0);
    box->setFlat(true);
    box->setStyleSheet("QGroupBox{border: 0}");
    return area;
}

// Dotted OID text the service can encode: at least two arcs, the first 0, 1
// or 2, the second below 40 under 0 and 1, every arc a 32-bit number
// without leading zeros.
bool validOid(const QString& text)
{
    // The shape alone refuses "5" (one arc), "1..2" (an empty arc) and "01.2" (a leading zero). It
    // sets no limit on the size of an arc, which the loop below does.
    static const QRegularExpression shape(QStringLiteral("^(0|[1-9][0-9]*)(\\.(0|[1-9][0-9]*))+$"));
    if (!shape.match(text).hasMatch())
        return false;
    const QStringList arcs = text.split('.');
    for (const QString& arc : arcs) {
        bool ok = false;
        // Fails for an arc above 4294967295, the largest value that fits in 32 bits.
        arc.toUInt(&ok);
        if (!ok)
            return false;
    }
    const uint first = arcs[0].toUInt();
    // So "1.39" and "2.100" pass, while "1.40" and "3.1" do not. Reading arcs[1] needs no length
    // check, as the shape demands at least two arcs.
    return first <= 2 && (first == 2 || arcs[1].toUInt() < 40);
}

// The names of subject attributes the form writes itself.
bool knownAttributeName(const QString& name)
{
    // These names may stand in place of an OID in the additional field. The comparison is
    // case-sensitive, so "cn" is refused. SN has no field of its own in the form and can be given
    // only there.
    static const QStringList names = {"CN", "SN", "C", "L", "ST", "O", "OU", "PKCS9.EmailAddress"};
    return names.contains(name);
}

// The words _checkFields accepts in the key usage list. The set is wider than the five that
// addKeyUsageChoices offers, so a word added to the chooser must be present here too, or the form
// refuses it.
const QStringList keyUsageNames = {"digitalSignature", "nonRepudiation", "contentCommitment",
                                   "keyEncipherment",  "dataEncipherment", "keyAgreement",
                                   "keyCertSign",      "crlSign",          "encipherOnly",
                                   "decipherOnly"};

// The names the viewer gives, for a list of the service's words or OIDs.
QString usageNames(const QString& list, QString (*name)(const QString&))
{
    QStringList names;
    // Empty parts are skipped because the text may be half typed: "1.2.3," shows one name.
    // _checkFields does refuse the stray comma when the request is made.
    for (const QString& word : list.split(',', Qt::SkipEmptyParts))
        names << name(word.trimmed());
    return names.join(", ");
}

QFrame* sunkenLine()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace

// --- SelectionDialog ---------------------------------------------------------

SelectionDialog::SelectionDialog(bool withTable, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setWindowIcon(QIcon(":/admin.png"));
    auto* layout = new QVBoxLayout(this);
    // The flag decides the window's kind for its whole life: either table_ or grid_ is made here,
    // and the other methods test these pointers to learn which kind they serve.
    if (withTable) {
        table_ = new TableWidget;
        table_->setColumnCount(4);
        table_->setHorizontalHeaderLabels(
            {tr("Идентификатор"), tr("Имя субъекта"), tr("Имя издателя"), tr("Срок действия")});
        // The hidden column keeps the certificate's identifier beside the names shown, so that
        // selectedValue can return it for the selected row.
        table_->setColumnHidden(0, true);
        table_->fitColumns();
        connect(table_, &QTableWidget::cellDoubleClicked, this, &QDialog::accept);
        // The list is what the window asks to choose from: it has its title.
        connect(this, &QWidget::windowTitleChanged, table_, [this](const QString& title) {
            nameForReaders(table_, title);
        });
        layout->addWidget(table_);
    } else {
        auto* box = new QGroupBox;
        grid_ = new QGridLayout(box);
        grid_->setAlignment(Qt::AlignTop);
        QScrollArea* area = scrollAreaFor(box);
        area->setWidget(box);
        layout->addWidget(area);
    }
    auto* row = new QHBoxLayout;
    auto* select = new QPushButton(tr("Выбрать"));
    auto* cancel = new QPushButton(tr("Отмена"));
    connect(select, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);
    row->addWidget(select, 0, Qt::AlignLeft);
    row->addWidget(makeStretchLabel(), 1);
    row->addWidget(cancel, 0, Qt::AlignRight);
    layout->addLayout(row);
}

// Fills the check box kind of window, and does nothing in the table kind. Names in the list that
// have no box here are ignored, and so are missing from what selectedValue returns.
void SelectionDialog::addKeyUsageChoices(const QStringList& names)
{
    if (!grid_)
        return;
    grid_->addWidget(new QLabel(tr("<b>Область применения<b>")), 0, 0, 1, 2);
    int row = 1;
    for (const char* name :
         {"digitalSignature", "contentCommitment", "keyAgreement", "encipherOnly", "decipherOnly"}) {
        // Shown by name; the service's word is the box's object name.
        auto* box = new QCheckBox(keyUsageName(QString::fromLatin1(name)));
        box->setObjectName(QString::fromLatin1(name));
        box->setToolTip(QString::fromLatin1(name));
        // Set before the connection below, so that the initial ticks do not run the slot that
        // clears the opposite box.
        box->setChecked(names.contains(QString::fromLatin1(name)));
        if (box->objectName() == "encipherOnly" || box->objectName() == "decipherOnly")
            connect(box, &QCheckBox::stateChanged, this, &SelectionDialog::_onKeyUsageStateChanged);
        grid_->addWidget(box, row++, 0, 1, 2);
    }
}

// Keeps encipherOnly and decipherOnly from being ticked together: ticking one clears the other.
// Clearing a box brings the slot back with another state, and the first test ends that call, so
// the two do not chase each other.
void SelectionDialog::_onKeyUsageStateChanged(int state)
{
    if (state != Qt::Checked)
        return;
    for (QCheckBox* box : findChildren<QCheckBox*>()) {
        if (box != sender() && box->isChecked() &&
            (box->objectName() == "encipherOnly" || box->objectName() == "decipherOnly"))
            box->setChecked(false);
    }
}

// The result's form depends on the window's kind: "identifier;subject name" for the selected table
// row, or the ticked words joined by commas in the order of the boxes, such as
// "digitalSignature,keyAgreement". No selection or no tick gives an empty string.
QString SelectionDialog::selectedValue() const
{
    if (table_) {
        const QList<QTableWidgetItem*> selected = table_->selectedItems();
        if (selected.isEmpty())
            return QString();
        const int row = selected.first()->row();
        return cellText(table_, row, 0) + ";" + cellText(table_, row, 1);
    }
    QStringList checked;
    for (int i = 0; grid_ && i < grid_->count(); ++i) {
        // The grid also holds the heading label, for which the cast gives null.
        auto* box = qobject_cast<QCheckBox*>(grid_->itemAt(i)->widget());
        if (box && box->isChecked())
            checked << box->objectName();
    }
    return checked.join(',');
}

// Asks for the details of each certificate in turn; responseGetCertInfo adds a row per reply. The
// columns are fitted after the loop, which counts on the replies having come while the signals
// were emitted.
void SelectionDialog::responseGetAllCertsUsi(QStringList rez)
{
    for (const QString& usi : rez)
        emit sendRequestGetCertInfo("current", usi, RequestCode::GetCertInfoToFillTableCsrs);
    if (table_) {
        table_->setResizeToContents({3});
        table_->fitColumns();
    }
}

void SelectionDialog::responseGetCertInfo(ReplyRecord rez)
{
    if (!table_)
        return;
    // Rows are appended in the order of the replies, so the table must not sort itself between
    // these calls: the row number is used for all four cells.
    const int row = table_->rowCount();
    table_->insertRow(row);
    table_->setItem(row, 0, new QTableWidgetItem(rez.value("usi")));
    table_->setItem(row, 1, new QTableWidgetItem(extractCN(rez.value("subjectName"))));
    table_->setItem(row, 2, new QTableWidgetItem(extractCN(rez.value("issuerName"))));
    auto* date = new QTableWidgetItem(rez.value("notAfter"));
    const QDateTime notAfter = QDateTime::fromString(rez.value("notAfter"), "dd.MM.yyyy hh:mm:ss");
    // The date is read as local time and compared with the local clock, and a past one is shown in
    // red. A text that does not follow the format stays in the normal colour instead of passing
    // for an expired date.
    if (notAfter.isValid() && notAfter < QDateTime::currentDateTime())
        date->setForeground(Qt::red);
    table_->setItem(row, 3, date);
}

// --- DialogCreateCsrs --------------------------------------------------------

DialogCreateCsrs::DialogCreateCsrs(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags)
{
    setWindowIcon(QIcon(":/admin.png"));
    setWindowTitle(tr("Создание запроса на сертификат"));

    // The object name is what line() looks a field up by, so renaming one here breaks callers that
    // ask for the old name.
    const auto makeLine = [this](const char* name) {
        auto* l = new QLineEdit;
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    algorithmLine = makeLine("algorithm");
    algorithmLine->setText(tr("ГОСТ Р 34.10-2012 256"));
    algorithmLine->setReadOnly(true);
    keyName = makeLine("keyName");
    keyType = new QComboBox;
    // The position of the entries matters: _onKeyTypeChanged goes by index, with the blank entry
    // as 0, the signature key as 1 and the exchange key as 2.
    keyType->addItems({" ", tr("Ключ подписи"), tr("Ключ обмена")});
    commonName = makeLine("commonName");
    country = makeLine("country");
    region = makeLine("region");
    city = makeLine("city");
    organisation = makeLine("organisation");
    unit = makeLine("unit");
    email = makeLine("email");
    extra = makeLine("extra");
    // The service's words stay behind the names shown; the chooser sets them.
    keyUsage = makeLine("keyUsage");
    // This field is put in no layout, so it gets its parent here. That makes the dialog own it and
    // lets line() find it.
    keyUsage->setParent(this);
    keyUsage->hide();
    keyUsageShown = makeLine("keyUsageNames");
    keyUsageShown->setReadOnly(true);
    // Connected before the default is set below, so that the default also fills the visible field.
    // Code that changes the usage has to write to keyUsage; the shown text follows from it.
    connect(keyUsage, &QLineEdit::textChanged, this, [this](const QString& words) {
        keyUsageShown->setText(usageNames(words, keyUsageName));
        keyUsageShown->setToolTip(words);
        // Back to the start, so that a long list shows its first names and not its end.
        keyUsageShown->setCursorPosition(0);
    });
    // In the order of the chooser, which gives the field back so.
    keyUsage->setText("digitalSignature,contentCommitment,keyAgreement");
    extKeyUsage = makeLine("extKeyUsage");
    // Limits typing to digits, dots and commas. It does not make the text a list of valid OIDs:
    // "1..2,," passes here, and _checkFields refuses it later.
    extKeyUsage->setValidator(
        new QRegularExpressionValidator(QRegularExpression("[0-9.,]+"), extKeyUsage));
    auto* extKeyUsageShown = new QLabel;
    extKeyUsageShown->setObjectName("extKeyUsageNames");
    extKeyUsageShown->setWordWrap(true);
    extKeyUsageShown->hide();
    connect(extKeyUsage, &QLineEdit::textChanged, extKeyUsageShown, [extKeyUsageShown](const QString& oids) {
        extKeyUsageShown->setText(usageNames(oids, extKeyUsageName));
        // The line of names takes up room only while there is something to show, and goes away
        // again when the field is emptied.
        extKeyUsageShown->setVisible(!extKeyUsageShown->text().isEmpty());
    });
    signer = makeLine("signer");
    signer->setReadOnly(true);

    auto* box = new QGroupBox;
    auto* grid = new QGridLayout(box);
    grid->setAlignment(Qt::AlignTop);
    int row = 0;
    // Adds one labelled row and moves the shared row counter on, so the order of the calls is the
    // order on the screen. The label also becomes the input's name for screen readers. With a
    // button given, input and button share the second column.
    const auto addRow = [&](const QString& label, QWidget* input, QWidget* extraButton = nullptr,
                            const QString& tip = QString()) {
        auto* l = new QLabel(label);
        if (!tip.isEmpty())
            l->setToolTip(tip);
        nameForReaders(input, label);
        grid->addWidget(l, row, 0, Qt::AlignLeft);
        if (extraButton) {
            auto* pair = new QHBoxLayout;
            pair->addWidget(input);
            pair->addWidget(extraButton);
            grid->addLayout(pair, row, 1);
        } else {
            grid->addWidget(input, row, 1);
        }
        ++row;
    };
    addRow(tr("Алгоритм электронной подписи: "), algorithmLine);
    addRow(tr("Имя ключа: "), keyName);
    addRow(tr("Тип ключа: "), keyType);
    auto* heading = new QLabel(tr("<b>Информация о субъекте* </b>"));
    heading->setToolTip(tr("Необходимо заполнить минимум одно из полей."));
    // The heading and the line below it go in the same grid row on purpose: the line is aligned to
    // the top of the cell, and the counter moves on once for both.
    grid->addWidget(heading, row, 0, 1, 2, Qt::AlignLeft);
    grid->addWidget(sunkenLine(), row, 0, 1, 2, Qt::AlignTop);
    ++row;
    addRow(tr("Имя: "), commonName);
    addRow(tr("Страна: "), country);
    addRow(tr("Регион: "), region);
    addRow(tr("Город: "), city);
    addRow(tr("Организация: "), organisation);
    addRow(tr("Отдел: "), unit);
    addRow(tr("Email: "), email);
    addRow(tr("Дополнительно: "), extra, nullptr,
           tr("Перечислите параметры в формате 'oid = значение' через ';'"));
    grid->addWidget(sunkenLine(), row++, 0, 1, 2, Qt::AlignBottom);
    auto* usageButton = new QPushButton(QIcon(":/plus.png"), QString());
    usageButton->setObjectName("chooseKeyUsage");
    usageButton->setToolTip(tr("Выбрать область применения ключа"));
    nameForReaders(usageButton, usageButton->toolTip());
    addRow(tr("Область применения ключа: "), keyUsageShown, usageButton);
    addRow(tr("Расширенное использование ключа: "), extKeyUsage);
    grid->addWidget(extKeyUsageShown, row++, 1);
    auto* signerButton = new QPushButton(QIcon(":/open.png"), QString());
    signerButton->setObjectName("chooseSigner");
    signerButton->setToolTip(tr("Выбрать сертификат"));
    nameForReaders(signerButton, signerButton->toolTip());
    addRow(tr("Сертификат подписанта: "), signer, signerButton);
    box->adjustSize();

    QScrollArea* area = scrollAreaFor(box);
    area->setMinimumHeight(100);
    area->setWidget(box);
    commonName->setFocus();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(area);
    auto* buttons = new QHBoxLayout;
    auto* create = new QPushButton(tr("Создать запрос"));
    create->setObjectName("create");
    create->setDefault(true);
    auto* cancel = new QPushButton(tr("Отмена"));
    buttons->addWidget(create, 0, Qt::AlignLeft);
    buttons->addWidget(new QLabel, 1);
    buttons->addWidget(cancel, 0, Qt::AlignRight);
    layout->addLayout(buttons);
    setMaximumHeight(fontSized(this, QSize(700, 550)).height());
    resize(fontSized(this, QSize(700, 500)));

    // Connected after the entries were added, so that filling the box does not run the slot.
    connect(keyType, &QComboBox::currentTextChanged, this, &DialogCreateCsrs::_onKeyTypeChanged);
    connect(create, &QPushButton::clicked, this, &DialogCreateCsrs::_createRequest);
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);
    connect(usageButton, &QPushButton::clicked, this, &DialogCreateCsrs::_chooseKeyUsage);
    connect(signerButton, &QPushButton::clicked, this, &DialogCreateCsrs::_chooseSignerCert);
    Requester* r = Requester::instance();
    // Requester is one shared object, so this form hears the reply through a signal that other
    // receivers can get too. Qt drops the connection when the dialog is destroyed.
    connect(r, &Requester::sendResponsePostCsrs, this, &DialogCreateCsrs::responsePostCsrs);
    connect(this, &DialogCreateCsrs::sendRequestPostCsrs, r, &Requester::sendRequestPostCsrs);
}

QLineEdit* DialogCreateCsrs::line(const QString& name) const
{
    // Searches the whole tree below the dialog, since the fields sit inside the scroll area. A
    // name that no field has gives null.
    return findChild<QLineEdit*>(name);
}

void DialogCreateCsrs::_onKeyTypeChanged()
{
    // Chosen by index and not by text, because the entries are translated.
    switch (keyType->currentIndex()) {
    case 1: algorithm = "gostr34102012-gostr34112012-256-sign"; break;
    case 2: algorithm = "gostr34102012-gostr34112012-256-exch"; break;
    default: algorithm = "gostr34102012-gostr34112012-256"; break;
    }
}

// Returns the message for the first field found wrong, or an empty string when all pass, which is
// how _createRequest tells the two apart. It changes nothing, so the user can correct the field
// and try again.
QString DialogCreateCsrs::_checkFields() const
{
    // Each subject line is one attribute value: no separators of the subject text.
    const struct {
        const QLineEdit* line;
        const char* label;
    } values[] = {
        {commonName, QT_TR_NOOP("Имя")},         {country, QT_TR_NOOP("Страна")},
        {region, QT_TR_NOOP("Регион")},          {city, QT_TR_NOOP("Город")},
        {organisation, QT_TR_NOOP("Организация")}, {unit, QT_TR_NOOP("Отдел")},
        {email, QT_TR_NOOP("Email")},
    };
    for (const auto& v : values) {
        // The subject is joined from "name=value" pieces with ";". An organisation typed as
        // "Test;C=US" would otherwise turn into a second attribute.
        if (v.line->text().contains(';') || v.line->text().contains('='))
            return tr("Поле «%1» не может содержать знаки «;» и «=».").arg(tr(v.label));
    }
    static const QRegularExpression twoLetters(QStringLiteral("^[A-Za-z]{2}$"));
    // An empty field passes, as _createRequest leaves it out of the subject.
    if (!country->text().isEmpty() && !twoLetters.match(country->text()).hasMatch())
        return tr("Страна указывается кодом из двух латинских букв, например RU.");
    static const QRegularExpression mailbox(QStringLiteral("^[^@\\s]+@[^@\\s]+$"));
    if (!email->text().isEmpty() && !mailbox.match(email->text()).hasMatch())
        return tr("Адрес электронной почты «%1» записан неверно.").arg(email->text());

    if (!extra->text().isEmpty()) {
        QStringList pieces = extra->text().split(';');
        // So "1.2.643.100.1 = 1027700000000;" counts as one parameter. A lone ";" splits into two
        // empty pieces, of which one remains and is refused below.
        if (pieces.size() > 1 && pieces.last().trimmed().isEmpty())
            pieces.removeLast();  // a closing ";" adds nothing
        for (const QString& piece : pieces) {
            const int equals = piece.indexOf('=');
            // Without a "=" the index is -1 and left() returns the whole piece; the test below
            // refuses that case before the name matters.
            const QString name = piece.left(equals).trimmed();
            const QString value = equals < 0 ? QString() : piece.mid(equals + 1).trimmed();
            // The split is at the first "=", so in "CN = a = b" the value still holds one and the
            // piece is refused. Spaces around name and value do not count in this check.
            if (equals < 0 || value.isEmpty() || value.contains('=') ||
                !(validOid(name) || knownAttributeName(name)))
                return tr("Поле «Дополнительно»: «%1» не в формате «oid = значение» (например "
                          "1.2.643.100.1 = 1027700000000), параметры разделяются знаком «;».")
                    .arg(piece.trimmed());
        }
    }

    if (!keyUsage->text().isEmpty()) {
        // The split keeps empty parts, so "digitalSignature," yields an empty second word and gets
        // a message of its own, instead of one quoting an unknown value of nothing.
        for (const QString& name : keyUsage->text().split(',')) {
            if (!keyUsageNames.contains(name))
                return name.isEmpty()
                           ? tr("Поле «Область применения ключа»: пустое значение между запятыми или в конце.")
                           : tr("Поле «Область применения ключа»: неизвестное значение «%1».").arg(name);
        }
    }
    if (!extKeyUsage->text().isEmpty()) {
        // Spaces are not trimmed here, unlike in the additional field, so an OID must stand
        // directly between the commas.
        for (const QString& oid : extKeyUsage->text().split(',')) {
            if (!validOid(oid))
                return oid.isEmpty()
                           ? tr("Поле «Расширенное использование ключа»: пустое значение между запятыми "
                                "или в конце.")
                           : tr("Поле «Расширенное использование ключа»: «%1» не является "
                                "идентификатором объекта (OID), например 1.3.6.1.5.5.7.3.2.")
                                 .arg(oid);
        }
    }
    return QString();
}

void DialogCreateCsrs::_createRequest()
{
    QStringList parts;
    // An empty field adds no piece, so the subject holds only what was filled in: a name and a
    // country give "CN=Test;C=RU".
    const auto part = [&parts](const QString& prefix, const QLineEdit* l) {
        if (!l->text().isEmpty())
            parts << prefix + l->text();
    };
    part("CN=", commonName);
    part("C=", country);
    part("O=", organisation);
    part("OU=", unit);
    part("L=", city);
    part("ST=", region);
    part("PKCS9.EmailAddress=", email);
    // Added without a prefix, because each parameter in this field brings its own name. It also
    // counts as subject information: filled in alone, it passes the test below.
    part(QString(), extra);
    if (parts.isEmpty()) {
        Interaction::current().messageBox(Interaction::Box::Warning, this, tr("Ошибка ввода данных"),
                                          tr("Отсутствует информация о субъекте!"));
        return;
    }
    // Every field is checked before the service makes a key and asks for its password.
    const QString wrong = _checkFields();
    if (!wrong.isEmpty()) {
        Interaction::current().messageBox(Interaction::Box::Warning, this, tr("Ошибка ввода данных"), wrong);
        return;
    }
    // Joined only after the checks, which rely on the separate fields to tell a typed ";" from a
    // separator.
    QString subject = parts.join(';');
    subject.replace('\n', ' ');
    subject.replace('\r', ' ');

    // The body is put together by hand, so each typed value has to go through jsonEscaped or
    // jsonArrayOf; a raw quote would end the string early. The key name and the signer's
    // certificate are left out when empty, while both usage lists are sent in any case.
    QString body = "{\"algorithm\":\"" + jsonEscaped(algorithm) + "\",\"subjectName\":\"" +
                   jsonEscaped(subject) + "\"";
    if (!keyName->text().isEmpty())
        body += ",\"keyName\":\"" + jsonEscaped(keyName->text()) + "\"";
    if (!currentCert.isEmpty())
        body += ",\"currentCert\":\"" + jsonEscaped(currentCert) + "\"";
    body += ",\"keyUsage\":" + jsonArrayOf(keyUsage->text());
    body += ",\"extKeyUsage\":" + jsonArrayOf(extKeyUsage->text());
    body += ",\"attribute\":{\"oid\":\"\",\"value\":\"\"}}";
    writeLog(logPath(), "Csrs body: " + body, DEBUG);
    emit sendRequestPostCsrs(body.toUtf8());
}

void DialogCreateCsrs::responsePostCsrs(ReplyRecord response)
{
    // A refusal was shown by the client: the form stays open with what was typed.
    if (response.isEmpty())
        return;
    // The form goes first: what follows (the save question and dialog) must
    // not open under it.
    const QString name = commonName->text();
    close();
    // The name is empty when the subject was given through other fields only, so receivers must
    // cope with that.
    emit requestCreated(response, name);
}

void DialogCreateCsrs::_chooseKeyUsage()
{
    // An empty field splits into one empty word, which matches no box, so the chooser opens with
    // nothing ticked.
    const QStringList parts = keyUsage->text().split(',');
    SelectionDialog chooser(false, this);
    chooser.setWindowTitle(tr("Выбрать область применения ключа"));
    chooser.addKeyUsageChoices(parts);
    // The title whole in its frame, beside the frame's icon and buttons.
    const QFontMetrics metrics(chooser.font());
    // The wider of two bounds: the scaled 290 and the title plus five line heights. A title of 260
    // pixels with a line height of 16 asks for 260 + 80 = 340.
    chooser.setMinimumWidth(std::max(fontSized(&chooser, QSize(290, 0)).width(),
                                     metrics.horizontalAdvance(chooser.windowTitle()) + 5 * metrics.height()));
    chooser.adjustSize();
    // Fixed only after the boxes were added and the size adjusted; done earlier, it would freeze
    // the window at the size of its empty grid.
    chooser.setFixedSize(chooser.size());
    // Accepting with no box ticked empties the usage, which _checkFields allows. On cancel the
    // same words are joined again, so the field keeps its text.
    if (Interaction::current().runDialog(chooser) == QDialog::Accepted)
        keyUsage->setText(chooser.selectedValue());
    else
        keyUsage->setText(parts.join(','));
}

void DialogCreateCsrs::_chooseSignerCert()
{
    const QString chosen = _selectCertificate(signer->text());
    // Cancelling and accepting without a selected row both arrive here as an empty string, and
    // both drop the certificate chosen before. The field is read-only, so this is also how the
    // user goes back to no signer.
    if (chosen.isEmpty()) {
        currentCert.clear();
        signer->clear();
        return;
    }
    const QStringList parts = chosen.split(';');
    if (parts.size() >= 2) {
        // The identifier goes into the request, the name is only shown. The two have to change
        // together, or the form would show one certificate and send another.
        currentCert = parts[0];
        signer->setText(parts[1]);
    }
}

QString DialogCreateCsrs::_selectCertificate(const QString& current)
{
    SelectionDialog picker(true, this);
    picker.setWindowTitle(tr("Выбрать сертификат"));
    Requester* r = Requester::instance();
    // All four connections have to stand before the first request is emitted below, or its replies
    // would find no receiver. The picker is an end of each, so they vanish with it on return.
    connect(&picker, &SelectionDialog::sendRequestGetAllCertsUsi, r,
            &Requester::sendRequestGetUsiWithKeys);
    connect(r, &Requester::sendResponseGetUsiWithKeys, &picker,
            &SelectionDialog::responseGetAllCertsUsi);
    connect(&picker, &SelectionDialog::sendRequestGetCertInfo, r, &Requester::sendRequestGetCertInfo);
    connect(r, &Requester::sendResponseGetCertInfoToFillTableCsrs, &picker,
            &SelectionDialog::responseGetCertInfo);
    // The rows are read straight after this line, so the code counts on the list and the details
    // arriving before the emit returns.
    emit picker.sendRequestGetAllCertsUsi();

    TableWidget* table = picker.table();
    if (!current.isEmpty()) {
        for (int row = 0; row < table->rowCount(); ++row) {
            // The match is by the name shown, not by the identifier: of several certificates with
            // the same name, the first row is selected. If none matches, the table opens without a
            // selection from this loop.
            if (cellText(table, row, 1) == current) {
                table->selectRow(row);
                break;
            }
        }
    } else if (table->rowCount() > 0) {
        table->selectRow(0);
    }
    picker.setMinimumSize(fontSized(&picker, QSize(650, 400)));
    if (Interaction::current().runDialog(picker) != QDialog::Accepted)
        return QString();
    picker.close();
    // The picker lives on the stack, so its table can still be read after the window has closed.
    return picker.selectedValue();
}
