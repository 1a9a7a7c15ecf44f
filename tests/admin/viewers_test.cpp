// The certificate and revocation list viewers on openssl-made GOST
// fixtures (tests/data/asn, what openssl shows in expected.txt), the
// information dialog, the request form and the about page.
#include "PageTestSupport.h"

#include "OpensslPki.h"

#include "AdminGUI.h"
#include "Application.h"
#include "DialogCreateCsrs.h"
#include "DialogViewCertInfo.h"
#include "DialogViewCrlsInfo.h"
#include "ViewAbout.h"
#include "ViewCrlsList.h"
#include "Interaction.h"
#include "ViewInfo.h"
#include "ViewKeysList.h"
#include "ViewSettings.h"
#include "Vocabulary.h"
#include "Widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QJsonObject>
#include <QJsonDocument>
#include <QJsonArray>
#include <QTextEdit>
#include <QTimer>
#include <QTranslator>
#include <QTreeWidget>

#include <cstdlib>
#include <optional>

namespace {

// name -> field -> value, from expected.txt.
QHash<QString, QHash<QString, QString>> opensslView()
{
    // Reads the "key = value" lines of expected.txt into one hash for each fixture. A "name" line
    // opens a record and the lines after it belong to that record until the next "name", so the
    // order of lines in the file matters. The tests look into const hashes, where an absent
    // fixture or field reads as an empty value and inserts nothing.
    QHash<QString, QHash<QString, QString>> out;
    QString name;
    for (const QString& line : QString::fromUtf8(fixture("asn/expected.txt")).split('\n')) {
        // 0x23 is the number sign, which starts a comment line. The test for " =" at the end of
        // the line keeps a field whose value is empty and whose trailing blank is gone: "x ="
        // still gives the key "x" with an empty value.
        if (line.startsWith(QLatin1Char(0x23)) || (!line.contains(" = ") && !line.endsWith(" =")))
            continue;
        // The first " =" ends the key, so the value may hold the same characters again: "a = b =
        // c" gives the key "a" and the value "b = c". mid(eq + 2) skips the two characters found
        // and trimmed() drops the blank behind them.
        const int eq = line.indexOf(" =");
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 2).trimmed();
        // The name must be set before the assignment below, so that the "name" line is already
        // stored in the record it opens.
        if (key == "name")
            name = value;
        out[name][key] = value;
    }
    return out;
}

// The viewers take their object as base64 text, so raw fixture bytes, whether DER or PEM, are
// wrapped here before they are handed to a dialog.
QString b64(const QString& fixtureName) { return QString::fromLatin1(fixture(fixtureName).toBase64()); }

// A serial of expected.txt (its magnitude in hexadecimal) as openssl prints
// it in "crl -text" and "x509 -serial": upper case, "00" for 0.
QString opensslSerial(const QString& magnitude) { return magnitude.isEmpty() ? "00" : magnitude.toUpper(); }

// Local time is UTC+5 without summer time in these tests.
class ViewerTest : public PageTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first and the zone after it; TearDown() undoes them in the
        // reverse order.
        PageTest::SetUp();
        zone.emplace("Asia/Yekaterinburg");
    }
    void TearDown() override
    {
        zone.reset();
        PageTest::TearDown();
    }
    // Optional, so that the zone can begin after PageTest::SetUp() and end before
    // PageTest::TearDown(); a plain member would live from the fixture's construction to its
    // destruction.
    std::optional<LocalZone> zone;
};

// Keeps the order of the rows, so a comparison with its result checks which rows there are and
// also their sequence.
QStringList labels(const TextRows& rows)
{
    QStringList out;
    for (const auto& r : rows)
        out << r.first;
    return out;
}

QString valueOf(const TextRows& rows, const char* label)
{
    for (const auto& r : rows) {
        if (r.first == QString::fromUtf8(label))
            return r.second;
    }
    return "<none>";
}

}  // namespace

// Years 50 to 99 belong to 19xx and 00 to 49 to 20xx, so "500101" is 1950 and "491231" is 2049.
// Text that is not a valid two-digit-year time comes back unchanged: one sample has a four-digit
// year, the other month 13 and day 32.
TEST(DisplayDates, TwoDigitYearsFollowTheTimeReader)
{
    // This test does not use the ViewerTest fixture, so it sets a zone of its own; with UTC the
    // expected hours equal those in the input.
    const LocalZone zone("UTC");
    EXPECT_EQ(formatDateTime("991231235959Z"), "31.12.1999 23:59:59");
    EXPECT_EQ(formatDateTime("500101000000Z"), "01.01.1950 00:00:00");
    EXPECT_EQ(formatDateTime("491231235959Z"), "31.12.2049 23:59:59");
    EXPECT_EQ(formatDateTime("20510630173823Z"), "20510630173823Z");
    EXPECT_EQ(formatDateTime("991332235959Z"), "991332235959Z");
}

// Compares three layers of the same dialog: the parsed rows (fieldRows and extensionRows) with
// what openssl showed for the fixture, the table built from them under each filter, and the value
// box that follows the table's current cell.
TEST_F(ViewerTest, CertificateFieldsAreWhatOpensslShows)
{
    const auto view = opensslView();
    // The const operator[] of QHash returns by value; binding the result to a const reference
    // keeps that copy alive until the end of the test.
    const auto& e = view["ee256"];
    // The third argument is the verification status. It has no part in the parsed rows and shows
    // up in the general text checked at the end.
    DialogViewCertInfo dialog("USI1", b64("asn/ee256.der"), "revoked", "", nullptr);
    const TextRows& f = dialog.fieldRows();
    EXPECT_EQ(labels(f), QString::fromUtf8("Версия|Серийный номер|Алгоритм подписи|Хеш-алгоритм подписи|"
                                           "Издатель|Действителен с|Действителен по|Субъект|Открытый ключ|"
                                           "Параметры открытого ключа").split('|'));
    // The version as openssl shows it: one above the encoded number.
    EXPECT_EQ(valueOf(f, "Версия"), QString::number(e["version"].toInt() + 1));
    // The literal guards the comparison above: if the "version" field were absent from
    // expected.txt, toInt() would give 0 and the expected text would silently become "1".
    EXPECT_EQ(valueOf(f, "Версия"), "3");
    EXPECT_EQ(valueOf(f, "Серийный номер"), opensslSerial(e["serial"]));
    EXPECT_EQ(valueOf(f, "Алгоритм подписи"), e["signature_algorithm"]);
    EXPECT_EQ(valueOf(f, "Хеш-алгоритм подписи"), e["digest_param_set"]);
    EXPECT_EQ(valueOf(f, "Издатель"), e["issuer"]);
    EXPECT_EQ(valueOf(f, "Субъект"), e["subject"]);
    // The encoded time is 17:38:23 UTC; the five hours of the fixture's zone make it 22:38:23 on
    // the same day.
    EXPECT_EQ(valueOf(f, "Действителен с"), "15.12.2026 22:38:23");  // 261215173823Z
    EXPECT_EQ(valueOf(f, "Действителен по"), e["not_after"]);        // four-digit year: as it came
    // One row joins two facts with a semicolon, the algorithm and the key length in bits. The
    // table checked further down has the length alone in column 0.
    EXPECT_EQ(valueOf(f, "Открытый ключ"), e["public_key_algorithm"] + ";" + e["public_key_bits"]);
    EXPECT_EQ(valueOf(f, "Параметры открытого ключа"), e["public_key_parameter_bytes"]);

    const TextRows& x = dialog.extensionRows();
    EXPECT_EQ(valueOf(x, "Идентификатор ключа субъекта"), e["subject_key_id"]);
    EXPECT_EQ(valueOf(x, "Идентификатор ключа центра сертификатов"), e["authority_key_id"]);
    EXPECT_EQ(valueOf(x, "Дополнительное имя поставщика"), e["issuer_alt_name"]);
    EXPECT_EQ(valueOf(x, "Дополнительное имя субъекта"), e["subject_alt_name"]);
    // expected.txt separates the usages with commas, the viewer's rows with semicolons. The
    // QString(...) copy is needed because replace() changes its object and e is const.
    EXPECT_EQ(valueOf(x, "Улучшенный ключ"), QString(e["extended_key_usage"]).replace(',', ';'));
    EXPECT_EQ(valueOf(x, "Использование ключа"), QString(e["key_usage"]).replace(',', ';'));
    // The fixture has two distribution points. Each one repeats the whole block of headings, and
    // its address stands twice, after "URL = " and in brackets.
    EXPECT_EQ(valueOf(x, "Точки распространения списков отзыва (CRL)"),
              QString::fromUtf8(" Имя точки распространения:\nПолное имя :\nURL = http://ca.example.ru/ca256.crl\n"
                                "(http://ca.example.ru/ca256.crl)\n Имя точки распространения:\nПолное имя :\n"
                                "URL = http://ca2.example.ru/ca256.crl\n(http://ca2.example.ru/ca256.crl)"));
    EXPECT_EQ(valueOf(x, "Доступ к информации о центрах сертификации"),
              QString::fromUtf8("Метод доступа = Протокол определения состояния сертификата через "
                                "сеть(1.3.6.1.5.5.7.48.1)\nДополнительное имя :\nhttp://ocsp.example.ru/\n"
                                "Метод доступа=Поставщик центра сертификации (1.3.6.1.5.5.7.48.2)\n"
                                "Дополнительное имя :\nURL = http://ca.example.ru/ca256.crt\n"
                                "(http://ca.example.ru/ca256.crt)"));
    // Eight values were compared above, so this count shows that the viewer lists no further
    // extension which the test would miss.
    EXPECT_EQ(x.size(), 8);

    // The filter and the value box.
    TableWidget* table = dialog.detailsTable();
    // With the first filter entry the table holds fields and extensions together, 10 + 8 = 18
    // rows. Entry 1 leaves the 10 fields and entry 2 the 8 extensions.
    EXPECT_EQ(table->rowCount(), 18);
    dialog.filterBox()->setCurrentIndex(1);
    EXPECT_EQ(table->rowCount(), 10);
    // Column 2 holds the short text for reading and column 0 the full one, here with the OID in
    // brackets; column 1 is the label. Row numbers follow the label list above: 2 is the signature
    // algorithm, 7 the subject, 8 the public key.
    EXPECT_EQ(table->item(2, 2)->text(), QString::fromUtf8("ГОСТ Р 34.10-2012 256"));
    EXPECT_EQ(table->item(2, 0)->text(), QString::fromUtf8("ГОСТ Р 34.10-2012 256 [1.2.643.7.1.1.3.2]"));
    EXPECT_EQ(table->item(7, 2)->text(), QString::fromUtf8("Альфа Тест"));
    EXPECT_EQ(table->item(8, 0)->text(), e["public_key_bits"]);
    EXPECT_TRUE(dialog.valueBox()->toPlainText().isEmpty());
    // The box follows the current cell. Choosing the label in column 1 is enough to show the value
    // of that row.
    table->setCurrentCell(1, 1);
    EXPECT_EQ(dialog.valueBox()->toPlainText(), opensslSerial(e["serial"]));
    dialog.filterBox()->setCurrentIndex(2);
    EXPECT_EQ(table->rowCount(), 8);
    // Changing the filter rebuilds the rows, so the box has to be emptied; otherwise it would go
    // on showing the serial, a field that is no longer listed.
    EXPECT_TRUE(dialog.valueBox()->toPlainText().isEmpty());

    EXPECT_TRUE(dialog.generalBox()->toPlainText().contains(
        QString::fromUtf8("Сертификат не прошёл верификацию: сертификат отозван")));
}

// Covers the forms of input besides a version 3 DER certificate: PEM text, version 1, an empty
// value and a value that does not parse.
TEST_F(ViewerTest, CertificateFormsAndVersionOne)
{
    // The base64 of a PEM text parses from its decoded text.
    DialogViewCertInfo pem("U", b64("asn/ee256.pem"), "ok", "", nullptr);
    // The first octet, C0, has its high bit set, so DER puts a 00 octet before this positive
    // number. The viewer shows the serial without that octet.
    EXPECT_EQ(valueOf(pem.fieldRows(), "Серийный номер"), "C0FFEE11");

    // X.509 leaves the version field out of a version 1 certificate, so the "1" comes from the
    // default and not from an encoded number.
    DialogViewCertInfo v1("U", b64("asn/v1.der"), "", "", nullptr);
    EXPECT_EQ(valueOf(v1.fieldRows(), "Версия"), "1");
    // Asserted and not just expected, because the next line indexes the row. With no extensions in
    // the certificate a single row still stands in the list, with NO_CONSTRAINTS as its value.
    ASSERT_EQ(v1.extensionRows().size(), 1);
    EXPECT_EQ(v1.extensionRows()[0].second, "NO_CONSTRAINTS");
    // The status given above is empty. The line feed straight after the sentence checks that no
    // colon and reason follow, unlike "revoked" in the test before.
    EXPECT_TRUE(v1.generalBox()->toPlainText().contains(
        QString::fromUtf8("Сертификат не прошёл верификацию\n")));

    // An empty value is no error: the dialog opens without rows, yet the general text still names
    // the private key that was passed in. The path tree stays empty because no chain was given.
    DialogViewCertInfo empty("U", "", "ok", "key", nullptr);
    EXPECT_TRUE(empty.fieldRows().isEmpty());
    EXPECT_EQ(empty.detailsTable()->rowCount(), 0);
    EXPECT_TRUE(empty.generalBox()->toPlainText().contains(QString::fromUtf8("Закрытый ключ: key")));
    EXPECT_EQ(empty.pathTree()->topLevelItemCount(), 0);

    // A value that is present but does not parse makes the constructor throw, so a caller has to
    // be ready for that; an empty value is accepted, as shown above.
    EXPECT_ANY_THROW(DialogViewCertInfo("U", "bm90IGEgY2VydA==", "ok", "", nullptr));
}

// Names from a certificate, the identifier and the key name all reach a rich text box.
// toPlainText() drops tags that were taken as markup, so finding "<b>Bold</b>" there proves that
// the characters were escaped first.
TEST_F(ViewerTest, CertificateTextsHoldingMarkupStayText)
{
    DialogViewCertInfo dialog("<u>usi</u>", b64("admin/html_subject.der"), "ok", "<i>key</i>", nullptr);
    EXPECT_EQ(valueOf(dialog.fieldRows(), "Серийный номер"), "010A");
    const QString shown = dialog.generalBox()->toPlainText();
    EXPECT_TRUE(shown.contains(QString::fromUtf8("Кому выдан: <b>Bold</b> & Co"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QString::fromUtf8("Кем выдан: <b>Bold</b> & Co")));
    EXPECT_TRUE(shown.contains(QString::fromUtf8("Идентификатор: <u>usi</u>")));
    EXPECT_TRUE(shown.contains(QString::fromUtf8("Закрытый ключ: <i>key</i>")));
    // In the box's HTML a literal "<" is written as "&lt;", so the raw tag must not occur there.
    EXPECT_FALSE(dialog.generalBox()->toHtml().contains("<b>Bold</b>"));

    // The information dialog has a text box of its own, filled from a record, and has to keep the
    // same rule for its values.
    ViewInfo info({{"name", "<b>n</b>"}, {"subjectName", "CN=<script>x</script>"}},
                  QString::fromUtf8("Просмотр запроса на сертификат "), false);
    EXPECT_TRUE(info.textBox()->toPlainText().contains("CN=<script>x</script>"));
    EXPECT_TRUE(info.textBox()->toPlainText().contains("<b>n</b>"));
}

// The tree is the chain turned round. The records go in from the certificate up to the root, while
// the tree has the root on top and the dialog's own certificate as the innermost item.
TEST_F(ViewerTest, CertificationPathTree)
{
    auto chain = Requester::buildChain(
        {{{"usi", "ME"}, {"subject", "CN=Me"}}, {{"usi", "MID"}, {"subject", "CN=Mid"}},
         {{"usi", "ROOT"}, {"subject", "CN=Root"}}});
    DialogViewCertInfo dialog("ME", b64("asn/ee256.der"), "ok", "", chain);
    QTreeWidget* tree = dialog.pathTree();
    // The counts are asserted before topLevelItem() and child() are used, since both return null
    // for an index that does not exist.
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    EXPECT_EQ(root->text(0), "Root");
    ASSERT_EQ(root->childCount(), 1);
    EXPECT_EQ(root->child(0)->text(0), "Mid");
    ASSERT_EQ(root->child(0)->childCount(), 1);
    QTreeWidgetItem* me = root->child(0)->child(0);
    EXPECT_EQ(me->text(1), "ME");
    // A leaf has nothing to expand, so the test on childCount() lets it pass whatever its expanded
    // flag says.
    EXPECT_TRUE(me->isExpanded() || me->childCount() == 0);
    // The button opens another certificate of the path. It is disabled while nothing is selected
    // and also for "ME", which this dialog already shows; the root enables it.
    EXPECT_FALSE(dialog.showCertButton()->isEnabled());
    me->setSelected(true);
    EXPECT_FALSE(dialog.showCertButton()->isEnabled());
    // Taken back before the root is selected, so that the root is the sole selected item when the
    // button is clicked.
    me->setSelected(false);
    root->setSelected(true);
    EXPECT_TRUE(dialog.showCertButton()->isEnabled());
    QStringList asked;
    QObject::connect(&dialog, &DialogViewCertInfo::onShowCertBtnClicked, [&](QString u) { asked << u; });
    dialog.showCertButton()->click();
    // The signal carries the usi "ROOT" and not the displayed name "Root", which comes from the
    // subject.
    EXPECT_EQ(asked, QStringList({"ROOT"}));
}

// Follows a list through its linked tables: the fields, the revoked entries, the details of the
// chosen entry and the box with the chosen detail. Each selection fills the next widget.
TEST_F(ViewerTest, RevocationListFieldsAndEntries)
{
    const auto view = opensslView();
    const auto& e = view["crl_v2"];
    DialogViewCrlsInfo dialog("L", b64("asn/crl_v2.der"));
    EXPECT_EQ(labels(dialog.fieldRows()),
              QString::fromUtf8("Версия|Издатель|Действителен с|Следующее обновление|Алгоритм подписи|Номер CRL|"
                                "Идентификатор ключа").split('|'));
    EXPECT_EQ(valueOf(dialog.fieldRows(), "Версия"), QString::number(e["version"].toInt() + 1));
    EXPECT_EQ(valueOf(dialog.fieldRows(), "Версия"), "2");
    EXPECT_EQ(valueOf(dialog.fieldRows(), "Издатель"), e["issuer"]);
    EXPECT_EQ(valueOf(dialog.fieldRows(), "Действителен с"), "15.12.2026 22:38:24");
    EXPECT_EQ(valueOf(dialog.fieldRows(), "Следующее обновление"), e["next_update"]);
    EXPECT_EQ(valueOf(dialog.fieldRows(), "Алгоритм подписи"),
              QString::fromUtf8("ГОСТ Р 34.10-2012 256 [") + e["signature_algorithm"] + "]");
    EXPECT_EQ(valueOf(dialog.fieldRows(), "Номер CRL"), e["crl_number"]);
    EXPECT_EQ(valueOf(dialog.fieldRows(), "Идентификатор ключа"), e["authority_key_id"]);
    // Row 1 is the issuer, and column 2 has its short name where the full value is the whole
    // distinguished name. value() gives an empty string for a missing row, so a short table fails
    // the comparison without a crash.
    EXPECT_EQ(tableColumn(dialog.fieldTable(), 2).value(1), "Talvex Test CA 256");

    // Revoked entries as openssl lists them: serial/date/reason.
    QStringList entries, expected;
    for (const auto& m : dialog.revokedEntries())
        entries << m.value(QString::fromUtf8("Серийный номер")) + "/" + m.value(QString::fromUtf8("Дата отзыва")) +
                       "/" + m.value(QString::fromUtf8("Причина"));
    // Only the serial is rewritten, from a bare magnitude to the form openssl prints. section('/',
    // 1) takes everything after the first slash, so the date and the reason are compared together
    // as "date/reason".
    for (const QString& row : e["revoked"].split(';'))
        expected << opensslSerial(row.section('/', 0, 0)) + "/" + row.section('/', 1);
    EXPECT_EQ(entries, expected);
    TableWidget* revoked = dialog.revokedTable();
    EXPECT_EQ(tableColumn(revoked, 0), QStringList({"0101", "0102", "0103", "C0FFEE11"}));
    EXPECT_EQ(tableColumn(revoked, 1).value(0), "15.12.2026 22:38:24");

    // Row 1 is the entry 0102. The detail table always lists date, reason and serial in this order
    // here, which is why the checks further down read the reason at index 1 and the serial at
    // index 2.
    revoked->setCurrentCell(1, 0);
    TableWidget* entry = dialog.entryTable();
    EXPECT_EQ(tableColumn(entry, 1),
              QString::fromUtf8("Дата отзыва|Причина|Серийный номер").split('|'));
    EXPECT_EQ(tableColumn(entry, 2),
              QStringList({"15.12.2026 22:38:24", QString::fromUtf8("Исключение из списка отзыва"), "0102"}));
    entry->setCurrentCell(0, 1);
    EXPECT_EQ(dialog.entryValueBox()->toPlainText(), "15.12.2026 22:38:24");

    // Sorted by serial, descending: the first row still shows its own entry.
    revoked->setCurrentCell(-1, -1);
    // The rows begin in ascending order; toggling the same column twice ends in descending order
    // and puts C0FFEE11 first.
    revoked->toggleSort(0);
    revoked->toggleSort(0);
    // After sorting, row 0 of the table is no longer entry 0 of revokedEntries(), which is 0101. A
    // lookup by the bare row number would show the details of the wrong certificate.
    revoked->setCurrentCell(0, 0);
    EXPECT_EQ(tableColumn(entry, 2).value(2), "C0FFEE11");
    EXPECT_EQ(tableColumn(entry, 2).value(1), QString::fromUtf8("Приостановление действия"));
    EXPECT_EQ(tableColumn(entry, 0).value(1), QString::fromUtf8("Приостановление действия (CERTIFICATE_HOLD)"));
}

// Serials with their sign: the viewers beside openssl's "crl -text" and
// "x509 -serial" of a list and leaves of an openssl-made CA (each crafted
// object signed again by it).
TEST_F(ViewerTest, SerialsKeepTheirSignAsOpensslPrintsThem)
{
    // The objects are made at run time, so that openssl's own output for the very same bytes can
    // serve as the expected value.
    const dertest::Pki pki;
    // A fatal assertion leaves just the function it stands in. If one fails while the CA is being
    // made, this check is what ends the test.
    ASSERT_FALSE(HasFatalFailure());
    // Each item is a whole DER INTEGER: tag 02, the length, then two's complement octets. 80 alone
    // is -128, so 128 needs 00 80; ff 00 is 65280 - 65536 = -256. The last one has nine content
    // octets and a magnitude of 64 one bits, so it does not fit a signed 64-bit integer.
    const std::vector<dertest::Bytes> serials = {
        {0x02, 0x01, 0xfb},                                            // -5
        {0x02, 0x01, 0x00},                                            // 0
        {0x02, 0x01, 0x05},                                            // 5
        {0x02, 0x01, 0x80},                                            // -128
        {0x02, 0x02, 0x00, 0x80},                                      // 128
        {0x02, 0x02, 0xff, 0x00},                                      // -256
        {0x02, 0x09, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01},  // -(2^64 - 1)
    };
    const auto base64 = [](const dertest::Bytes& der) {
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(der.data()), int(der.size())).toBase64());
    };

    std::vector<dertest::Bytes> entries;
    for (const dertest::Bytes& serial : serials)
        entries.push_back(dertest::entry(serial));
    const dertest::Bytes list = dertest::listWith(pki, entries);
    std::string text;
    // openssl reads the list (its leaf of serial 5 is revoked there).
    EXPECT_FALSE(pki.opensslList(list, pki.leaf.encode(), &text));
    // openssl indents these lines, hence trimmed() on both uses. "Serial Number: " has 15
    // characters, and what follows them is the number with its sign.
    QStringList printed;
    for (const QString& line : QString::fromStdString(text).split('\n'))
        if (line.trimmed().startsWith("Serial Number: "))
            printed << line.trimmed().mid(15);
    // If openssl worded its output differently, the loop would collect nothing; the assertion
    // stops there and prints the text. It also makes first() below valid.
    ASSERT_EQ(printed.size(), int(serials.size())) << text;
    // Pins the form itself, a minus sign and at least two digits, so that the comparisons below do
    // not rest on openssl's output alone.
    EXPECT_EQ(printed.first(), "-05");

    DialogViewCrlsInfo dialog("L", base64(list));
    QStringList shown;
    for (const auto& m : dialog.revokedEntries())
        shown << m.value(QString::fromUtf8("Серийный номер"));
    // The lists are equal item by item, so the viewer has to keep the order of the entries as well
    // as their signs.
    EXPECT_EQ(shown, printed);
    EXPECT_EQ(tableColumn(dialog.revokedTable(), 0), printed);
    dialog.revokedTable()->setCurrentCell(0, 0);
    EXPECT_EQ(tableColumn(dialog.entryTable(), 2).value(2), "-05");

    for (const dertest::Bytes& serial : serials) {
        // The same serials go through the certificate viewer, each in a leaf of its own, because
        // its serial row is built by another dialog than the list's.
        const dertest::Bytes leaf = dertest::leafWith(pki, dertest::kSerial, serial);
        std::string out;
        ASSERT_TRUE(pki.opensslCertificate(leaf, &out)) << out;
        // The serial is on the first line of the output, as "serial=" and the number; mid(7) below
        // cuts off those seven characters.
        const QString line = QString::fromStdString(out).section('\n', 0, 0);
        ASSERT_TRUE(line.startsWith("serial=")) << out;
        DialogViewCertInfo viewer("U", base64(leaf), "ok", "", nullptr);
        EXPECT_EQ(valueOf(viewer.fieldRows(), "Серийный номер"), line.mid(7));
    }
}

// Each status the certificate storage's verifier answers has a sentence of
// its own in both languages, not the bare "failed verification".
TEST_F(ViewerTest, EveryVerificationStatusHasItsSentence)
{
    // A status may have two parts, a group and a detail after the colon. Details of the same group
    // must still differ in their sentence, which the set further down checks.
    static const char* const statuses[] = {
        "ok",
        "chainInvalid:zeroSize",
        "chainInvalid:noRoot",
        "chainInvalid:curveUnsupported",
        "chainInvalid:keyAlgorithmUnsupported",
        "chainInvalid:certificateSignatureInvalid",
        "chainInvalid:nameConstraintsViolated",
        "chainInvalid:nameConstraintsUnsupported",
        "chainInvalid:criticalExtensionNotProcessed",
        "chainInvalid:issuerNotCA",
        "chainInvalid:issuerKeyUsageInvalid",
        "chainInvalid:pathLengthExceeded",
        "chainInvalid:nameChainingInvalid",
        "chainInvalid:noExplicitPolicy",
        "chainInvalid:policyMappingInvalid",
        "chainInvalid:signatureAlgorithmMismatch",
        "chainInvalid:extensionCriticalityInvalid",
        "chainInvalid:keyIdentifierMissing",
        "chainInvalid:keyCertSignWithoutCA",
        "chainInvalid:emptySubjectInvalid",
        "chainInvalid:policyRepeated",
        "invalidRevocationList:revocationListSignerKeyUsageInvalid",
        "invalidRevocationList:revocationListSignerInvalid",
        "invalidRevocationList:revocationListAlgorithmMismatch",
        "invalidRevocationList:revocationListNumberCritical",
        "validityPeriodInvalid",
        "noRevocationList",
        "invalidRevocationList:revocationListExtensionNotProcessed",
        "futureRevocationList",
        "noNewRevocationList",
        "revoked",
        "invalidRevocationList:revocationListSignatureInvalid",
        "invalidRevocationList:revocationListDatesInvalid",
        "keyUsageInvalid",
        "extendedKeyUsageInvalid",
    };
    const struct {
        bool english;
        const char* mark;  // in every sentence of the language
        const char* bare;  // the sentence of a status without one
    } languages[] = {
        {false, "верификаци", "Сертификат не прошёл верификацию"},
        {true, "verif", "The certificate failed verification"},
    };
    for (const auto& language : languages) {
        SCOPED_TRACE(language.english ? "English" : "Russian");
        // Russian is the language of the source strings, so that pass installs no translator. The
        // English one has to be installed before a viewer is made, because the dialog fills its
        // texts on construction.
        QTranslator translator;
        if (language.english) {
            ASSERT_TRUE(translator.load(":/translation_en"));
            QCoreApplication::installTranslator(&translator);
        }
        // Begun anew for each language: a sentence must be unique among the statuses of one
        // language.
        QSet<QString> seen;
        for (const char* status : statuses) {
            SCOPED_TRACE(status);
            // No certificate is given, so the general text depends on the status alone.
            DialogViewCertInfo viewer("U", "", status, "", nullptr);
            QString sentence;
            // The sentence is found by a piece of a word that each of them contains. If several
            // lines hold it, the last one is taken; with none, the sentence stays empty and the
            // next check fails with the whole text.
            for (const QString& line : viewer.generalBox()->toPlainText().split('\n'))
                if (line.contains(QString::fromUtf8(language.mark)))
                    sentence = line.trimmed();
            EXPECT_FALSE(sentence.isEmpty()) << viewer.generalBox()->toPlainText().toStdString();
            // The bare sentence is what a status without an entry of its own gets, as the empty
            // status did in CertificateFormsAndVersionOne.
            EXPECT_NE(sentence, QString::fromUtf8(language.bare));
            EXPECT_FALSE(seen.contains(sentence)) << sentence.toStdString();
            seen.insert(sentence);
            if (language.english) {
                // U+0400 to U+04FF is the Cyrillic block. A string without a translation falls
                // back to its Russian source, so a single such letter reveals it.
                EXPECT_FALSE(sentence.contains(QRegularExpression("[\\x{0400}-\\x{04FF}]"))) << sentence.toStdString();
            }
        }
        // The application is shared by the tests that follow, and they expect Russian texts; the
        // translator is also about to go out of scope.
        if (language.english)
            QCoreApplication::removeTranslator(&translator);
    }
}

// One accepting word per language on every button of ours, and the texts
// that read wrong before.
TEST_F(ViewerTest, OneOkPerLanguageAndTheMendedTexts)
{
    const struct {
        bool english;
        const char* ok;
        const char* crlTitle;
        const char* testHeader;
        const char* usiLine;
        const char* subjectLine;
    } rows[] = {
        {false, "ОК", "Списки отзыва сертификатов", "Тест", "Идентификатор: U", "Кому выдан: Альфа Тест"},
        {true, "OK", "Certificate revocation lists", "Test", "usi: U", "Subject: Альфа Тест"},
    };
    // Collects the accepting buttons in whatever spelling they have, so the comparison with a list
    // of one item checks both that there is just one and how it is written.
    const auto okOf = [](QWidget& w) {
        QStringList texts;
        for (QPushButton* b : w.findChildren<QPushButton*>()) {
            const QString t = b->text();
            // Latin and Cyrillic letters look the same here but are different characters. Both
            // alphabets are collected, and comparing with row.ok then tells which one the button
            // really uses.
            if (t.compare("ok", Qt::CaseInsensitive) == 0 || t == QString::fromUtf8("Ок") || t == QString::fromUtf8("ОК"))
                texts << t;
        }
        return texts;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.english);
        QTranslator translator;
        if (row.english) {
            ASSERT_TRUE(translator.load(":/translation_en"));
            QCoreApplication::installTranslator(&translator);
        }
        const QStringList ok{QString::fromUtf8(row.ok)};
        DialogViewCertInfo cert("U", b64("asn/ee256.der"), "ok", "", nullptr);
        EXPECT_EQ(okOf(cert), ok);
        const QString general = cert.generalBox()->toPlainText();
        EXPECT_TRUE(general.contains(QString::fromUtf8(row.usiLine))) << general.toStdString();
        EXPECT_TRUE(general.contains(QString::fromUtf8(row.subjectLine))) << general.toStdString();
        // No label may have a blank before its colon.
        EXPECT_FALSE(general.contains(" :")) << general.toStdString();
        DialogViewCrlsInfo list("L", b64("asn/crl_v2.der"));
        EXPECT_EQ(okOf(list), ok);
        ViewCrlsList crls;
        QStringList labels;
        for (QLabel* l : crls.findChildren<QLabel*>())
            labels << l->text();
        EXPECT_TRUE(labels.contains(QString::fromUtf8(row.crlTitle))) << labels.join('|').toStdString();
        // The hook stands in for the user: it is called with the dialog that would be shown,
        // inspects it and returns its result. It captures row and ok by reference, so it must not
        // outlive this pass of the loop.
        desktop().onDialog = [&](QDialog& dialog) {
            EXPECT_EQ(okOf(dialog), ok);
            auto* table = dialog.findChild<QTableWidget*>("selftestTable");
            EXPECT_EQ(table->horizontalHeaderItem(0)->text(), QString::fromUtf8(row.testHeader));
            return 0;
        };
        ViewAbout about;
        // The reply is handed straight to the page, so this test needs no answer from the service.
        about.responseSelftest(ReplyRecord{{"rng", "ok"}});
        // Cleared before the captured locals end; a dialog opened later would otherwise run the
        // hook with dangling references.
        desktop().onDialog = nullptr;
        EXPECT_EQ(okText(), QString::fromUtf8(row.ok));
        if (row.english)
            QCoreApplication::removeTranslator(&translator);
    }
}

// What a certificate, a request and a revocation list say of keys and
// revocations is shown by name in both languages; the service's own word or
// OID stays beside it in the full value.
TEST_F(ViewerTest, KeyUsagesAndReasonsByDisplayName)
{
    const struct {
        bool english;
        const char* usage;    // key_usage of ee256
        const char* usageFull;
        const char* extended;  // extended_key_usage of ee256
        const char* extendedFull;
        const char* hold;
        const char* request;  // a request's key usages in the information dialog
    } rows[] = {
        {false, "Цифровая подпись, Неотрекаемость, Шифрование ключей",
         "Цифровая подпись (DIGITAL_SIGNATURE)\nНеотрекаемость (CONTENT_COMMITMENT)\nШифрование ключей (KEY_ENCIPHERMENT)",
         "Проверка подлинности клиента, Защищённая электронная почта, 1.2.643.2.2.34.6",
         "Проверка подлинности клиента (1.3.6.1.5.5.7.3.2)\nЗащищённая электронная почта (1.3.6.1.5.5.7.3.4)\n"
         "1.2.643.2.2.34.6",
         "Приостановление действия", "Цифровая подпись, Согласование ключей"},
        {true, "Digital signature, Content commitment, Key encipherment",
         "Digital signature (DIGITAL_SIGNATURE)\nContent commitment (CONTENT_COMMITMENT)\nKey encipherment (KEY_ENCIPHERMENT)",
         "Client authentication, Secure email, 1.2.643.2.2.34.6",
         "Client authentication (1.3.6.1.5.5.7.3.2)\nSecure email (1.3.6.1.5.5.7.3.4)\n1.2.643.2.2.34.6",
         "Certificate hold", "Digital signature, Key agreement"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.english);
        QTranslator translator;
        if (row.english) {
            ASSERT_TRUE(translator.load(":/translation_en"));
            QCoreApplication::installTranslator(&translator);
        }
        DialogViewCertInfo viewer("U", b64("asn/ee256.der"), "ok", "", nullptr);
        // Entry 2 of the filter leaves the extensions, where both usage rows are.
        viewer.filterBox()->setCurrentIndex(2);
        TableWidget* table = viewer.detailsTable();
        // Label to a pair of texts: first the short one of column 2, second the full one of column
        // 0. Looking up by label keeps the checks free of row numbers.
        QHash<QString, QPair<QString, QString>> shown;
        for (int r = 0; r < table->rowCount(); ++r)
            shown.insert(table->item(r, 1)->text(), {table->item(r, 2)->text(), table->item(r, 0)->text()});
        // The labels change with the language as well. Translating the Russian source in the
        // dialog's own context gives the label now on screen; with another context the lookup
        // would return the source text and miss the row in English.
        const QString usageLabel = QCoreApplication::translate("DialogViewCertInfo", "Использование ключа");
        const QString extendedLabel = QCoreApplication::translate("DialogViewCertInfo", "Улучшенный ключ");
        EXPECT_EQ(shown.value(usageLabel).first, QString::fromUtf8(row.usage));
        EXPECT_EQ(shown.value(usageLabel).second, QString::fromUtf8(row.usageFull));
        // The last usage, 1.2.643.2.2.34.6, has no display name. It appears as the bare OID in
        // both texts, without the brackets the named ones have.
        EXPECT_EQ(shown.value(extendedLabel).first, QString::fromUtf8(row.extended));
        EXPECT_EQ(shown.value(extendedLabel).second, QString::fromUtf8(row.extendedFull));

        DialogViewCrlsInfo list("L", b64("asn/crl_v2.der"));
        // Row 3 is the entry C0FFEE11, whose reason is CERTIFICATE_HOLD.
        list.revokedTable()->setCurrentCell(3, 0);
        // Found by its translated label, so the order of the rows does not matter. If the label
        // were absent, indexOf() would give -1 and value() below an empty string, which fails the
        // check without a crash.
        const int reasonRow = tableColumn(list.entryTable(), 1)
                                  .indexOf(QCoreApplication::translate("DialogViewCrlsInfo", "Причина"));
        EXPECT_EQ(tableColumn(list.entryTable(), 2).value(reasonRow), QString::fromUtf8(row.hold));

        // A request's usages come as service words joined with semicolons; the dialog shows the
        // names joined with a comma and a blank.
        ViewInfo info({{"usi", "C1"}, {"keyUsage", "digitalSignature;keyAgreement"}}, "T", false);
        const QString html = info.findChild<QTextEdit*>()->toPlainText();
        EXPECT_TRUE(html.contains(QString::fromUtf8(row.request))) << html.toStdString();
        if (row.english)
            QCoreApplication::removeTranslator(&translator);
    }
}

TEST_F(ViewerTest, RevocationListVersionOneAndWithoutEntries)
{
    DialogViewCrlsInfo v1("L", b64("asn/crl_v1.der"));
    EXPECT_EQ(valueOf(v1.fieldRows(), "Версия"), "1");
    EXPECT_EQ(valueOf(v1.fieldRows(), "Номер CRL"), "<none>");
    EXPECT_EQ(valueOf(v1.fieldRows(), "Идентификатор ключа"), "<none>");
    EXPECT_EQ(valueOf(v1.fieldRows(), "Следующее обновление"), "14.01.2027 22:38:24");
    DialogViewCrlsInfo empty("L", "");
    EXPECT_EQ(empty.revokedTable()->rowCount(), 0);
    EXPECT_EQ(empty.entryTable()->rowCount(), 0);
    EXPECT_ANY_THROW(DialogViewCrlsInfo("L", "bm90IGEgbGlzdA=="));
}

// The viewer's constructor throws inside a slot, while the reply is being delivered. The test
// checks that this ends in one error box and that the event loop goes on.
TEST_F(ViewerTest, RevocationListThatDoesNotParseReachesTheHandler)
{
    service().reply("GET", "/api/storage/trustedCA/crls/L1", json(R"({"usi":"L1","value":"bm9uZQ=="})"));
    QWidget parent;
    QPointer<QDialog> left;
    // Sent from a timer, so that the exception leaves through the event loop and not through the
    // body of the test. The slot connected below is in place in time, since the timer cannot fire
    // before processEvents() runs.
    QTimer::singleShot(0, [] { Requester::instance()->sendRequestGetCrlsInfo("L1", false); });
    QObject::connect(Requester::instance(), &Requester::sendResponseGetCrlsInfo, &parent,
                     [&parent](ReplyRecord r) { new DialogViewCrlsInfo(r.value("usi"), r.value("value"), &parent); });
    QElapsedTimer t;
    t.start();
    // Ends as soon as a box appears; after five seconds it gives up and the assertion below fails.
    while (desktop().boxes.empty() && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(desktop().boxes.size(), 1u);
    EXPECT_EQ(desktop().boxes[0].title, QString::fromUtf8("Ошибка"));
    // When the constructor throws, C++ destroys the parts already built, including the QDialog
    // base, which takes itself out of the parent's children.
    EXPECT_TRUE(parent.findChildren<QDialog*>().isEmpty());
}

// --- request form ------------------------------------------------------------

TEST_F(ViewerTest, RequestBodies)
{
    // Each row fills a fresh form and names the exact bytes of the request. Comparing bytes, not
    // parsed JSON, also fixes the order of the members and the escaping.
    struct Row {
        const char* name;
        std::function<void(DialogCreateCsrs&)> fill;
        QByteArray body;
    };
    // The end of the body for a form whose usages were left alone: the three default key usages,
    // no extended ones and an empty attribute.
    const QByteArray tail = ",\"keyUsage\":[\"digitalSignature\",\"contentCommitment\",\"keyAgreement\"],"
                            "\"extKeyUsage\":[],\"attribute\":{\"oid\":\"\",\"value\":\"\"}}";
    const std::vector<Row> rows = {
        {"extra only", [](DialogCreateCsrs& d) { d.line("extra")->setText("2.5.4.3 = x"); },
         "{\"algorithm\":\"gostr34102012-gostr34112012-256\",\"subjectName\":\"2.5.4.3 = x\"" + tail},
        {"fixed order",
         [](DialogCreateCsrs& d) {
             // The e-mail is typed before the name, yet the body begins with CN: the order comes
             // from the form and not from the order of typing.
             d.line("email")->setText("a@b.ru");
             d.line("commonName")->setText("Ivan");
         },
         "{\"algorithm\":\"gostr34102012-gostr34112012-256\",\"subjectName\":\"CN=Ivan;PKCS9.EmailAddress=a@b.ru\"" + tail},
        {"all parts, exchange key, key name",
         [](DialogCreateCsrs& d) {
             for (const char* n : {"commonName", "region", "city", "organisation", "unit"})
                 d.line(n)->setText(n);
             d.line("country")->setText("RU");
             d.line("email")->setText("e@mail");
             d.line("extra")->setText("1.2.643.100.1 = extra");
             d.line("keyName")->setText("k\"1");
             // The key type decides the suffix of the algorithm: entry 2 gives "-exch", entry 1 in
             // the next row "-sign", and the untouched box none.
             d.keyTypeBox()->setCurrentIndex(2);
             // An emptied usage line has to become an empty array, not an array with one empty
             // string.
             d.line("keyUsage")->clear();
             d.line("extKeyUsage")->setText("1.2.3,2.5");
         },
         "{\"algorithm\":\"gostr34102012-gostr34112012-256-exch\",\"subjectName\":\"CN=commonName;C=RU;"
         "O=organisation;OU=unit;L=city;ST=region;PKCS9.EmailAddress=e@mail;1.2.643.100.1 = extra\",\"keyName\":\"k\\\"1\","
         "\"keyUsage\":[],\"extKeyUsage\":[\"1.2.3\",\"2.5\"],\"attribute\":{\"oid\":\"\",\"value\":\"\"}}"},
        {"quote, line feed, backslash, sign key",
         [](DialogCreateCsrs& d) {
             // The quote and the backslash are escaped for JSON, so one backslash is sent as two.
             // The line feed and the carriage return typed into the next field arrive as one blank
             // each: "x y z".
             d.line("commonName")->setText("A \"B\"\\C");
             d.line("extra")->setText("2.5.4.10=x\ny\rz");
             d.keyTypeBox()->setCurrentIndex(1);
         },
         "{\"algorithm\":\"gostr34102012-gostr34112012-256-sign\",\"subjectName\":\"CN=A \\\"B\\\"\\\\C;2.5.4.10=x y z\"" + tail},
    };
    service().reply("POST", "/api/storage/current/csrs", json(R"([{"usi":"N","value":"AA=="}])"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Drops what earlier rows sent, so that the count and work[0] below belong to this row.
        service().forget();
        DialogCreateCsrs dialog;
        row.fill(dialog);
        QList<ReplyRecord> created;
        QObject::connect(&dialog, &DialogCreateCsrs::requestCreated,
                         [&](ReplyRecord r, QString) { created << r; });
        dialog.findChild<QPushButton*>("create")->click();
        const auto work = service().work();
        ASSERT_EQ(work.size(), 1u);
        EXPECT_EQ(work[0].body, row.body);
        // The service answers with an array; its one record is passed on through a single
        // requestCreated signal.
        ASSERT_EQ(created.size(), 1);
        EXPECT_EQ(created[0].value("usi"), "N");
    }

    // With no part of the subject filled in, the form refuses before it sends. The boxes were not
    // reset in the loop above, so a count of one also shows that none of the accepted rows raised
    // a message.
    DialogCreateCsrs empty;
    service().forget();
    empty.findChild<QPushButton*>("create")->click();
    EXPECT_TRUE(service().work().empty());
    ASSERT_EQ(desktop().boxes.size(), 1u);
    EXPECT_EQ(desktop().boxes[0].title, QString::fromUtf8("Ошибка ввода данных"));
    EXPECT_EQ(desktop().boxes[0].text, QString::fromUtf8("Отсутствует информация о субъекте!"));
}

// Every field is checked before anything is sent: no key is made, no
// password asked, and the form keeps what was typed.
TEST_F(ViewerTest, RequestFieldsAreCheckedBeforeTheServiceIsAsked)
{
    // The OID rows mark the limits. At least two arcs are needed ("1" is refused) and the first is
    // at most 2 ("3.1"). Under 1 the second arc stays below 40, so "1.40" is refused, while
    // "2.999" passes. An arc has no leading zero ("1.2.03") and ends at 4294967295, one less than
    // the refused 4294967296.
    const struct {
        const char* line;
        // In "extra" one closing semicolon is accepted, but an empty item between two is refused
        // and quoted as «». The left side may be an OID or a short name such as OU. Semicolon and
        // equals sign are refused in the plain name fields because they separate the parts of the
        // subject in the body. A country may be typed in lower case, but its two letters must be
        // Latin.
        const char* typed;
        const char* told;  // empty: accepted
    } rows[] = {
        {"extKeyUsage", "1.3.6.1.5.5.7.3.2,", "Поле «Расширенное использование ключа»: пустое значение между запятыми или в конце."},
        {"extKeyUsage", ",1.3.6.1.5.5.7.3.2", "Поле «Расширенное использование ключа»: пустое значение между запятыми или в конце."},
        {"extKeyUsage", "1.3.6.1.5.5.7.3.2,,1.2.3", "Поле «Расширенное использование ключа»: пустое значение между запятыми или в конце."},
        {"extKeyUsage", "1", "Поле «Расширенное использование ключа»: «1» не является идентификатором объекта (OID), например 1.3.6.1.5.5.7.3.2."},
        {"extKeyUsage", "3.1", "Поле «Расширенное использование ключа»: «3.1» не является идентификатором объекта (OID), например 1.3.6.1.5.5.7.3.2."},
        {"extKeyUsage", "1.40", "Поле «Расширенное использование ключа»: «1.40» не является идентификатором объекта (OID), например 1.3.6.1.5.5.7.3.2."},
        {"extKeyUsage", "1..2", "Поле «Расширенное использование ключа»: «1..2» не является идентификатором объекта (OID), например 1.3.6.1.5.5.7.3.2."},
        {"extKeyUsage", "1.2.03", "Поле «Расширенное использование ключа»: «1.2.03» не является идентификатором объекта (OID), например 1.3.6.1.5.5.7.3.2."},
        {"extKeyUsage", "1.2.4294967296", "Поле «Расширенное использование ключа»: «1.2.4294967296» не является идентификатором объекта (OID), например 1.3.6.1.5.5.7.3.2."},
        {"extKeyUsage", "1.3.6.1.5.5.7.3.2,1.3.6.1.5.5.7.3.4,2.999.4294967295", ""},
        {"keyUsage", "digitalSignature,", "Поле «Область применения ключа»: пустое значение между запятыми или в конце."},
        {"keyUsage", "digitalSignature,signEverything", "Поле «Область применения ключа»: неизвестное значение «signEverything»."},
        {"keyUsage", "digitalSignature,nonRepudiation,keyEncipherment,crlSign", ""},
        {"keyUsage", "", ""},
        {"country", "Russia", "Страна указывается кодом из двух латинских букв, например RU."},
        {"country", "РФ", "Страна указывается кодом из двух латинских букв, например RU."},
        {"country", "ru", ""},
        {"email", "ivanov", "Адрес электронной почты «ivanov» записан неверно."},
        {"email", "a b@c.ru", "Адрес электронной почты «a b@c.ru» записан неверно."},
        {"organisation", "ООО \"Ромашка\"", ""},
        {"organisation", "A;B", "Поле «Организация» не может содержать знаки «;» и «=»."},
        {"commonName", "a=b", "Поле «Имя» не может содержать знаки «;» и «=»."},
        {"extra", "1.2.643.100.1 = 1027700000000; 1.2.643.3.131.1.1=7700000000;", ""},
        {"extra", "OU = Отдел", ""},
        {"extra", "ИНН=7700000000", "Поле «Дополнительно»: «ИНН=7700000000» не в формате «oid = значение» (например 1.2.643.100.1 = 1027700000000), параметры разделяются знаком «;»."},
        {"extra", "1.2.643.100.1", "Поле «Дополнительно»: «1.2.643.100.1» не в формате «oid = значение» (например 1.2.643.100.1 = 1027700000000), параметры разделяются знаком «;»."},
        {"extra", "1.2.643.100.1 = ", "Поле «Дополнительно»: «1.2.643.100.1 =» не в формате «oid = значение» (например 1.2.643.100.1 = 1027700000000), параметры разделяются знаком «;»."},
        {"extra", "2.5.4.3=a;;2.5.4.10=b", "Поле «Дополнительно»: «» не в формате «oid = значение» (например 1.2.643.100.1 = 1027700000000), параметры разделяются знаком «;»."},
    };
    service().reply("POST", "/api/storage/current/csrs", json(R"([{"usi":"N","value":"AA=="}])"));
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.line) + " " + row.typed);
        // Reset for each row, together with the service's record, so that the counts below speak
        // of this row alone.
        desktop().reset();
        service().forget();
        DialogCreateCsrs dialog;
        // A valid name makes the subject complete, so a refusal can come just from the field under
        // test. In the row for commonName the next line overwrites it.
        dialog.line("commonName")->setText("Иванов");
        dialog.line(row.line)->setText(QString::fromUtf8(row.typed));
        // Shown, because the check that a refused form stays open reads isVisible().
        dialog.show();
        dialog.findChild<QPushButton*>("create")->click();
        // An empty string has the terminating zero as its first character, so this is false for
        // the accepted rows.
        if (*row.told) {
            EXPECT_TRUE(service().work().empty());
            EXPECT_TRUE(desktop().shownPasswords.empty());
            ASSERT_EQ(desktop().boxes.size(), 1u);
            EXPECT_EQ(desktop().boxes[0].title, QString::fromUtf8("Ошибка ввода данных"));
            EXPECT_EQ(desktop().boxes[0].text, QString::fromUtf8(row.told));
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(dialog.line(row.line)->text(), QString::fromUtf8(row.typed));
        } else {
            EXPECT_EQ(service().work().size(), 1u);
            // The streamed text is evaluated when the check has failed, and then there is a box
            // for front() to return.
            EXPECT_TRUE(desktop().boxes.empty()) << desktop().boxes.front().text.toStdString();
        }
    }
}

// The service refuses after the new key's password was given: its error
// is shown and the form stays open with what was typed.
TEST_F(ViewerTest, RefusedRequestKeepsTheFormOpen)
{
    // The service asks for the new key's password first.
    const QJsonObject window{{"type", "password"},
                             {"arguments", QJsonArray{"Title", "Enter", "Registry:", "reg", "null", "null", "null"}},
                             {"left", -1}};
    // The description of the password window is JSON carried as a string within the JSON of an
    // error reply, so it is serialised on its own first and escaped again with the outer object.
    const QJsonObject askObject{
        {"code", 1167}, {"message", QString::fromUtf8(QJsonDocument(window).toJson(QJsonDocument::Compact))}};
    const QByteArray ask = QJsonDocument(askObject).toJson(QJsonDocument::Compact);
    // The two replies are given in turn: the first POST is answered with the password window, the
    // one repeated after the answer with the refusal.
    service().replies("POST", "/api/storage/current/csrs",
                      {json(ask, 500), json(R"({"code":"1136","message":"Refused by the service"})", 500)});
    desktop().passwords = {PasswordAnswer{1, 0, "new-key-password"}};
    DialogCreateCsrs dialog;
    dialog.line("commonName")->setText("Иванов Иван");
    dialog.line("extKeyUsage")->setText("1.3.6.1.5.5.7.3.2");
    QList<ReplyRecord> created;
    QObject::connect(&dialog, &DialogCreateCsrs::requestCreated, [&](ReplyRecord r, QString) { created << r; });
    dialog.show();
    dialog.findChild<QPushButton*>("create")->click();
    // The same request went out twice, once before and once after the password, while the user was
    // asked once.
    EXPECT_EQ(service().work().size(), 2u);
    EXPECT_EQ(desktop().shownPasswords.size(), 1u);
    ASSERT_EQ(desktop().boxes.size(), 1u);
    EXPECT_TRUE(desktop().boxes[0].text.contains("Refused by the service")) << desktop().boxes[0].text.toStdString();
    // The signal tells listeners that a request exists, so it must not be sent after a refusal.
    EXPECT_TRUE(created.isEmpty());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.line("commonName")->text(), QString::fromUtf8("Иванов Иван"));
    EXPECT_EQ(dialog.line("extKeyUsage")->text(), "1.3.6.1.5.5.7.3.2");
}

// The request form shows key usages by the viewer's names in both
// languages, in the chooser's order; the body keeps the service's words and
// OIDs.
TEST_F(ViewerTest, RequestFormShowsKeyUsagesByName)
{
    // The form keeps two lines for one thing: "keyUsage" holds the service's words and is hidden,
    // "keyUsageNames" shows their names and cannot be edited. The test checks that both change
    // together.
    const struct {
        bool english;
        const char* usages;  // the default usages, by name
        const char* chosen;  // after choosing, by name
        const char* extended;
    } rows[] = {
        {false, "Цифровая подпись, Неотрекаемость, Согласование ключей", "Неотрекаемость, Только расшифрование",
         "Проверка подлинности клиента, 1.2.3.4"},
        {true, "Digital signature, Content commitment, Key agreement", "Content commitment, Decipher only",
         "Client authentication, 1.2.3.4"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.english);
        QTranslator translator;
        if (row.english) {
            ASSERT_TRUE(translator.load(":/translation_en"));
            QCoreApplication::installTranslator(&translator);
        }
        DialogCreateCsrs dialog;
        auto* shown = dialog.findChild<QLineEdit*>("keyUsageNames");
        ASSERT_NE(shown, nullptr);
        // isVisibleTo() asks whether the widget would be visible if the dialog were. The dialog is
        // never shown here, so isVisible() would be false for a line that is not hidden as well.
        EXPECT_FALSE(dialog.line("keyUsage")->isVisibleTo(&dialog));
        EXPECT_TRUE(shown->isReadOnly());
        EXPECT_EQ(shown->text(), QString::fromUtf8(row.usages));
        // Accepted as it came, the chooser gives the field back unchanged.
        desktop().onDialog = [](QDialog&) { return int(QDialog::Accepted); };
        // Guards the way there and back: words to check boxes and check boxes to words must give
        // the same text when the user changes nothing.
        const QString before = dialog.line("keyUsage")->text();
        dialog.findChild<QPushButton*>("chooseKeyUsage")->click();
        EXPECT_EQ(dialog.line("keyUsage")->text(), before);
        desktop().onDialog = [](QDialog& chooser) {
            // Sets each box one way or the other, so the defaults that are not wanted are cleared
            // too and just the two named usages remain.
            for (QCheckBox* b : chooser.findChildren<QCheckBox*>())
                b->setChecked(b->objectName() == "contentCommitment" || b->objectName() == "decipherOnly");
            return int(QDialog::Accepted);
        };
        dialog.findChild<QPushButton*>("chooseKeyUsage")->click();
        desktop().onDialog = nullptr;
        EXPECT_EQ(dialog.line("keyUsage")->text(), "contentCommitment,decipherOnly");
        EXPECT_EQ(shown->text(), QString::fromUtf8(row.chosen));

        auto* extended = dialog.findChild<QLabel*>("extKeyUsageNames");
        ASSERT_NE(extended, nullptr);
        EXPECT_TRUE(extended->text().isEmpty());
        dialog.line("extKeyUsage")->setText("1.3.6.1.5.5.7.3.2,1.2.3.4");
        EXPECT_EQ(extended->text(), QString::fromUtf8(row.extended));
        EXPECT_TRUE(extended->isVisibleTo(&dialog));
        dialog.line("extKeyUsage")->clear();
        EXPECT_FALSE(extended->isVisibleTo(&dialog));
        if (row.english)
            QCoreApplication::removeTranslator(&translator);
    }
}

// Both choosers are driven through the same hook, first accepted and then rejected. Rejecting
// means different things: the key usages stay as they were, while the signer is cleared.
TEST_F(ViewerTest, KeyUsageChooserAndCertificatePicker)
{
    DialogCreateCsrs dialog;
    // Plays the user: it takes keyAgreement out, then tries to set two usages that exclude each
    // other.
    desktop().onDialog = [](QDialog& chooser) {
        QCheckBox* encipher = nullptr;
        QCheckBox* decipher = nullptr;
        QStringList shown;
        for (QCheckBox* b : chooser.findChildren<QCheckBox*>()) {
            shown << b->text();
            if (b->objectName() == "encipherOnly")
                encipher = b;
            if (b->objectName() == "decipherOnly")
                decipher = b;
            if (b->objectName() == "keyAgreement")
                b->setChecked(false);
        }
        // By name, not by the service's word.
        EXPECT_EQ(shown, QString::fromUtf8("Цифровая подпись|Неотрекаемость|Согласование ключей|Только шифрование|"
                                           "Только расшифрование")
                             .split('|'));
        encipher->setChecked(true);
        decipher->setChecked(true);  // the later choice wins
        EXPECT_FALSE(encipher->isChecked());
        return int(QDialog::Accepted);
    };
    dialog.findChild<QPushButton*>("chooseKeyUsage")->click();
    // The defaults were digitalSignature, contentCommitment and keyAgreement. The last was
    // unchecked and encipherOnly gave way to decipherOnly, which leaves these three words.
    EXPECT_EQ(dialog.line("keyUsage")->text(), "digitalSignature,contentCommitment,decipherOnly");
    desktop().onDialog = [](QDialog&) { return int(QDialog::Rejected); };
    dialog.findChild<QPushButton*>("chooseKeyUsage")->click();
    EXPECT_EQ(dialog.line("keyUsage")->text(), "digitalSignature,contentCommitment,decipherOnly");

    // The picker: certificates of "current" whose key the service holds.
    service().reply("GET", "/api/storage/", json(R"([{"name":"current"}])"));
    // Certificate A ended in 2001 and B ends in 2040, so the list shows one expired and one valid
    // certificate side by side.
    service().reply("GET", "/api/storage/current/certs", json(R"(["A","B"])"));
    service().reply("GET", "/api/storage/current/certs/A/info",
                    json(R"({"usi":"A","subjectName":"CN=Old","issuerName":"CN=CA","notAfter":"2001-01-01T00:00:00Z","key":"KA"})"));
    service().reply("GET", "/api/storage/current/certs/B/info",
                    json(R"({"usi":"B","subjectName":"CN=New","issuerName":"CN=CA","notAfter":"2040-01-01T00:00:00Z","key":"KB"})"));
    service().reply("GET", "/api/kmanager/domestic/keys/KA", json(R"({"usi":"KA"})"));
    service().reply("GET", "/api/kmanager/domestic/keys/KB", json(R"({"usi":"KB"})"));
    QStringList seen;
    // Notes the name of each row, with "!" where column 3 is red, then the row that is current at
    // opening. Selecting row 1 afterwards makes B the answer.
    desktop().onDialog = [&seen](QDialog& picker) {
        auto* table = qobject_cast<SelectionDialog*>(&picker)->table();
        for (int r = 0; r < table->rowCount(); ++r)
            seen << table->item(r, 1)->text() + (table->item(r, 3)->foreground().color() == Qt::red ? "!" : "");
        seen << QString::number(table->currentRow());
        table->selectRow(1);
        return int(QDialog::Accepted);
    };
    dialog.findChild<QPushButton*>("chooseSigner")->click();
    // The expired certificate is marked red but still offered, and the first row is current before
    // the user chooses.
    EXPECT_EQ(seen, QStringList({"Old!", "New", "0"}));
    EXPECT_EQ(dialog.signerUsi(), "B");
    EXPECT_EQ(dialog.line("signer")->text(), "New");
    desktop().onDialog = [](QDialog&) { return int(QDialog::Rejected); };
    dialog.findChild<QPushButton*>("chooseSigner")->click();
    // Leaving the picker without a choice removes the signer chosen before, both the stored usi
    // and the displayed name.
    EXPECT_TRUE(dialog.signerUsi().isEmpty());
    EXPECT_TRUE(dialog.line("signer")->text().isEmpty());
}

// --- about page --------------------------------------------------------------

TEST_F(ViewerTest, AboutPageSectionsAndSelftest)
{
    // One of the version requests fails on purpose, to check that the page still shows the others
    // and tells of the failure in its own section.
    service().reply("GET", "/api/version", json(R"({"fullVersion":"1.0.7","version":"1.0","apiVersion":"2"})"));
    for (const char* m : {"utm", "authenticate", "storage", "kmanager", "message/xml"})
        service().reply("GET", QString("/api/%1/version").arg(m), json(R"({"fullVersion":"x","version":"1.1","apiVersion":"3"})"));
    service().reply("GET", "/api/engine/version", json(R"({"code":5,"message":"down"})", 500));
    ViewAbout page;
    page.show();
    EXPECT_EQ(desktop().boxes.size(), 1u);  // the failure, shown by the client
    // The requests go out in this fixed order, and the failing one is the last.
    EXPECT_EQ(sent(), QStringList({"GET /api/version", "GET /api/utm/version", "GET /api/authenticate/version",
                                   "GET /api/storage/version", "GET /api/kmanager/version",
                                   "GET /api/message/xml/version", "GET /api/engine/version"}));
    TreeWidget* tree = page.tree();
    ASSERT_EQ(tree->topLevelItemCount(), 9);
    EXPECT_TRUE(tree->topLevelItem(1)->isExpanded());
    EXPECT_FALSE(tree->topLevelItem(2)->isExpanded());
    // Each section has one child item that carries a widget; the texts are read from the labels
    // inside it, names and values by turns.
    const auto labelsOf = [tree](int i) {
        QStringList out;
        QWidget* w = tree->itemWidget(tree->topLevelItem(i)->child(0), 0);
        for (QLabel* l : w->findChildren<QLabel*>())
            out << l->text();
        return out;
    };
    EXPECT_EQ(labelsOf(1), QString::fromUtf8("Версия сборки: |1.0.7|Версия: |1.0|Версия API: |2").split('|'));
    // The reply for this section held a fullVersion too, but the build version is shown for
    // /api/version alone.
    EXPECT_EQ(labelsOf(2), QString::fromUtf8("Версия: |1.1|Версия API: |3").split('|'));
    EXPECT_EQ(labelsOf(8), QStringList({QString::fromUtf8("Не удалось загрузить информацию")}));
    service().forget();
    // Showing the page a second time asks nothing again, not even for the section that failed.
    page.hide();
    page.show();
    EXPECT_TRUE(sent().isEmpty());

    service().reply("POST", "/api/selftest",
                    json(R"([{"mode":"rng","result":"true"},{"mode":"core","result":"false"}])"));
    QStringList rows;
    // Writes each row as "test=result", with "!" for a result in red.
    desktop().onDialog = [&rows](QDialog& dialog) {
        auto* table = dialog.findChild<TableWidget*>("selftestTable");
        for (int r = 0; r < table->rowCount(); ++r)
            rows << table->item(r, 0)->text() + "=" + table->item(r, 1)->text() +
                        (table->item(r, 1)->foreground().color() == Qt::red ? "!" : "");
        return 0;
    };
    Requester::instance()->sendRequestSelftest();
    // The rows come in the page's order and not in the reply's, where "rng" stood before "core".
    // The results arrive as the strings "true" and "false" and are shown as words, the failure in
    // red.
    EXPECT_EQ(rows, QString::fromUtf8("Базовые операции=Ошибка!|ПДСЧ=Успешно").split('|'));
    ASSERT_EQ(desktop().dialogs.size(), 1u);
}

TEST_F(ViewerTest, IntegrityAndRngBoxes)
{
    ViewAbout page;
    // An empty reply means that the check passed. A list with an entry, as in the second reply, is
    // reported as a critical error.
    service().reply("POST", "/api/integrity", json({}));
    Requester::instance()->sendRequestIntegrity();
    service().reply("POST", "/api/integrity", json(R"([{"name":"x"}])"));
    Requester::instance()->sendRequestIntegrity();
    ASSERT_EQ(desktop().boxes.size(), 2u);
    EXPECT_EQ(desktop().boxes[0].kind, Interaction::Box::Information);
    EXPECT_EQ(desktop().boxes[0].text, QString::fromUtf8("Контроль целостности СКЗИ выполнен успешно!"));
    EXPECT_EQ(desktop().boxes[1].kind, Interaction::Box::Critical);
}

// The last argument tells a key from other objects. With true the name is added to the title and
// there are a key type row and a button for the certificate; with false the same name and
// algorithm give none of these.
TEST_F(ViewerTest, InformationDialogRows)
{
    ViewInfo key({{"name", "k"}, {"algorithm", "1.2.643.7.1.1.6.1"}, {"usi", "U"}, {"publicKey", "CgX/"},
                  {"notAfter", "01.01.2030 00:00:00"}},
                 QString::fromUtf8("Просмотр информации о ключе - "), true);
    EXPECT_EQ(key.windowTitle(), QString::fromUtf8("Просмотр информации о ключе - k"));
    EXPECT_EQ(key.usi, "U");
    // In plain text each cell of the dialog's table stands on a line of its own, so one row takes
    // three lines: label, colon and value. The first six lines are two rows, the last three one.
    const QStringList lines = key.textBox()->toPlainText().trimmed().split('\n');
    EXPECT_EQ(lines.mid(0, 6), QString::fromUtf8("Имя|: |k|Тип ключа|: |Ключ обмена").split('|'));
    // The public key comes as base64 and is shown in hexadecimal: the four characters "CgX/" are
    // the three octets 0a 05 ff.
    EXPECT_EQ(lines.mid(lines.size() - 3), QString::fromUtf8("Открытый ключ|: |0a05ff").split('|'));
    QStringList asked;
    QObject::connect(&key, &ViewInfo::certInfo, [&](QString u) { asked << u; });
    key.findChildren<QPushButton*>().value(0)->click();
    EXPECT_EQ(asked, QStringList({"U"}));

    ViewInfo request({{"name", "r"}, {"algorithm", "1.2.643.7.1.1.6.1"}}, "T ", false);
    EXPECT_EQ(request.windowTitle(), "T ");
    EXPECT_FALSE(request.textBox()->toPlainText().contains(QString::fromUtf8("Тип ключа")));
    EXPECT_EQ(request.findChildren<QPushButton*>().size(), 1);
}

// --- language switch while a request waits ----------------------------------

TEST_F(ViewerTest, LanguageSwitchWaitsForTheRequestThatWaits)
{
    // The switch needs the program's own application class; the cast gives null if the tests were
    // run with a plain QApplication.
    auto* app = qobject_cast<Application*>(qApp);
    ASSERT_NE(app, nullptr);
    // The status is 200 and the answer is held back for 300 ms, which leaves time for the language
    // switch to be asked for while the page is loading.
    service().reply("GET", "/api/kmanager/domestic/keys", json(R"(["K1"])", 200, 300));
    service().reply("GET", "/api/kmanager/domestic/keys/K1", json(R"({"usi":"K1","name":"one"})"));
    AdminGUI window;
    QObject::connect(app, &Application::translateAll, &window, &AdminGUI::translateAll);
    window.connectionChanged(true);
    // A QPointer turns null when its page is deleted, so it shows whether the old page is still
    // there or has been replaced.
    QPointer<ViewKeysList> page = qobject_cast<ViewKeysList*>(window.tabs()->widget(1));
    ASSERT_FALSE(page.isNull());
    window.show();
    // Fires about 100 ms into the 300 ms wait, so setTranslator() runs from the events handled
    // while the page's request is waiting. Rebuilding the tabs right then would delete the page
    // whose load is still on the stack.
    QTimer::singleShot(100, [app] { app->setTranslator("en_US"); });
    window.tabs()->setCurrentIndex(1);  // shows the page: its load waits 300 ms
    // The old page got its reply and the info request went out while it lived.
    EXPECT_EQ(sent(), QStringList({"GET /api/kmanager/domestic/keys", "GET /api/kmanager/domestic/keys/K1"}));
    // The load has finished and the old page is alive with its row filled in, so the rebuild was
    // put off and did not run inside the wait.
    ASSERT_FALSE(page.isNull());
    EXPECT_EQ(page->table()->rowCount(), 1);
    QElapsedTimer t;
    t.start();
    // The rebuild comes once the event loop runs again; the loop waits for the old page to be
    // deleted, for five seconds at most.
    while (!page.isNull() && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(page.isNull());
    EXPECT_EQ(window.tabs()->tabText(1), "Keys");
    // The application outlives this test, and the other tests compare Russian texts, so the
    // language is set back.
    app->setTranslator("ru_RU");
}
