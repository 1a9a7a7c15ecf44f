// The request slots of the service client and the dispatch of their answers.
#include "Requester.h"

#include "Interaction.h"
#include "Settings.h"

using namespace RequestCode;
using HttpMethod::GET;

namespace {

// A 200 with an empty list counts as failure here. Callers rely on this: once it returns true,
// list.first() may be taken without another check, which Qt does not allow on an empty list.
bool ok(int status, const ReplyList& list) { return status == 200 && !list.isEmpty(); }

// Turns a failed or empty answer into an empty record, so signals built on it are still emitted
// and the receiver recognises failure by isEmpty().
ReplyRecord firstOrEmpty(int status, const ReplyList& list)
{
    return ok(status, list) ? list.first() : ReplyRecord();
}

// The answer of a request for one object names that object, so a page acts
// on the row it asked about whatever row is current when the answer comes.
ReplyRecord naming(ReplyRecord record, const QString& usi)
{
    // An empty record stays empty: adding the usi would make a failed request look like an answer.
    // A usi sent by the service wins over the one asked for.
    if (!record.isEmpty() && !record.contains("usi"))
        record.insert("usi", usi);
    return record;
}

// Path templates for fill(): %1 is the storage and %2 the object in it. For example, certPath with
// "current" and "ab12" gives "api/storage/current/certs/ab12".
const char* const certsPath = "api/storage/%1/certs";
const char* const certPath = "api/storage/%1/certs/%2";
const char* const certInfoPath = "api/storage/%1/certs/%2/info";
const char* const chainPath = "api/storage/%1/certs/%2/chain";
const char* const statusPath = "api/storage/%1/certs/%2/verificationStatus";
const char* const keyPath = "api/kmanager/%1/keys/%2";

QString fill(const char* path, const QString& a) { return QString(path).arg(a); }
// Both values go in through one arg(a, b) call, which replaces the markers in a single pass. With
// chained arg(a).arg(b), a "%2" inside the first value would itself be replaced.
QString fill(const char* path, const QString& a, const QString& b) { return QString(path).arg(a, b); }

}  // namespace

// Follow-up request for code that needs the reply in hand. The Direct code makes dispatchResponse
// emit nothing, so the returned list is the sole result, and it may hold an error record instead
// of data.
ReplyList Requester::get(const QString& path) { return sendRequest(path, Direct, QString(), GET, {}); }

void Requester::sendRequestGetVersion() { sendRequest("api/version", GetVersion, {}, GET, {}); }
void Requester::sendRequestGetVersionStorage()
{
    sendRequest("api/storage/version", GetVersionStorage, {}, GET, {});
}
void Requester::sendRequestGetVersionEngine()
{
    sendRequest("api/engine/version", GetVersionEngine, {}, GET, {});
}
void Requester::sendRequestGetVersionXML()
{
    sendRequest("api/message/xml/version", GetVersionXML, {}, GET, {});
}
void Requester::sendRequestGetVersionAuth()
{
    sendRequest("api/authenticate/version", GetVersionAuth, {}, GET, {});
}
void Requester::sendRequestGetVersionKMan()
{
    sendRequest("api/kmanager/version", GetVersionKMan, {}, GET, {});
}
void Requester::sendRequestGetVersionUTM() { sendRequest("api/utm/version", GetVersionUTM, {}, GET, {}); }

void Requester::sendRequestGetCertsStorageNames()
{
    sendRequest("api/storage/", GetCertsStorageNames, {}, GET, {});
}
// This request, sendRequestGetUsiWithKeys and sendRequestGetCertsStorageNames fetch the same
// storage list. The code alone decides what follows: the plain list is emitted, or
// dispatchComposite goes on with more requests.
void Requester::sendRequestGetAllCertsNames() { sendRequest("api/storage/", GetAllCertsNames, {}, GET, {}); }
void Requester::sendRequestGetUsiWithKeys() { sendRequest("api/storage/", GetUsiWithKeys, {}, GET, {}); }

void Requester::sendRequestGetCerts(QString storageName)
{
    sendRequest(fill(certsPath, storageName), GetCerts, {}, GET, {});
}

// Works in three modes, tested in this order: export of a known certificate, search through the
// storages when no storage is named, and a plain read. The first two pass the usi alone as
// context. The plain read passes "storage;usi", for example "current;ab12", which
// dispatchComposite splits at the semicolon to build the chain and status paths, so a storage name
// must not contain one.
void Requester::sendRequestGetCertByUsi(QString storageName, QString usi, bool exportCert)
{
    if (exportCert)
        sendRequest(fill(certPath, storageName, usi), ExportCert, usi, GET, {});
    else if (storageName.isEmpty())
        sendRequest("api/storage/", FindCertByUsi, usi, GET, {});
    else
        sendRequest(fill(certPath, storageName, usi), GetCertByUsi, storageName + ";" + usi, GET, {});
}

void Requester::sendRequestGetCertByKey(QString usi)
{
    // The value is later compared with the "key" field of certificate infos, and a missing field
    // reads as an empty string. An empty value would therefore match the first certificate that
    // has no key. No signal follows this return.
    if (usi.isEmpty())
        return;
    sendRequest("api/storage/", GetCertByKey, usi, GET, {});
}

void Requester::sendRequestGetCertInfo(QString storageName, QString usi, int signal)
{
    // The caller picks the answering signal by number while the path stays the same: 17 emits the
    // plain info, 18 also checks that the key is stored, and 19 serves the table of requests. The
    // cast is unchecked, so a number that is no known code ends in the default branch of
    // dispatchResponse, which just logs it.
    sendRequest(fill(certInfoPath, storageName, usi), RequestCode::Code(signal), {}, GET, {});
}

void Requester::sendRequestImportCert(QString storageName, QByteArray postData)
{
    // The storage name travels as context because dispatchComposite needs it to read the info of
    // the certificate just imported.
    sendRequest(fill(certsPath, storageName), ImportCert, storageName, HttpMethod::POST, postData);
}

void Requester::sendRequestDeleteCert(QString storageName, QString usi)
{
    sendRequest(fill(certPath, storageName, usi), DeleteCert, {}, HttpMethod::DELETE, {});
}

void Requester::sendRequestGetKeysStorageNames() {}

void Requester::sendRequestGetKeys(QString storageName)
{
    sendRequest(fill("api/kmanager/%1/keys", storageName), GetKeys, {}, GET, {});
}

void Requester::sendRequestGetKeyByUsi(QString storageName, QString usi)
{
    sendRequest(fill(keyPath, storageName, usi), GetKeyByUsi, {}, GET, {});
}

void Requester::sendRequestGetKeyInfo(QString storageName, QString usi, bool fillTable)
{
    // Both variants read the same path; the flag selects which signal carries the answer, so a
    // table refresh does not reach the receivers of the plain info.
    sendRequest(fill(keyPath, storageName, usi), fillTable ? GetKeyInfoToFillTable : GetKeyInfo, {},
                GET, {});
}

void Requester::sendRequestDeleteKey(QString storageName, QString usi)
{
    // With an empty usi the path would end in "keys/" and name the whole collection instead of one
    // key.
    if (usi.isEmpty())
        return;
    // The usi is passed as context because the success signal is built from it, not from the reply
    // body.
    sendRequest(fill(keyPath, storageName, usi), DeleteKey, usi, HttpMethod::DELETE, {});
}

void Requester::sendRequestExportKey(QString storageName, QString usi)
{
    if (usi.isEmpty())
        return;
    sendRequest(fill("api/kmanager/%1/keys/%2/export", storageName, usi), ExportKey, usi,
                HttpMethod::POST, {});
}

void Requester::sendRequestImportKey(QString storageName, QByteArray postData)
{
    sendRequest(fill("api/kmanager/%1/keys/import", storageName), ImportKey, {}, HttpMethod::POST,
                postData);
}

void Requester::sendRequestSetPin(QString storageName, QString usi)
{
    sendRequest(fill("api/kmanager/%1/keys/%2/pin", storageName, usi), SetPin, {}, HttpMethod::PUT,
                "{}");
}

void Requester::sendRequestPostCsrs(QByteArray postData)
{
    sendRequest("api/storage/current/csrs", PostCsrs, {}, HttpMethod::POST, postData);
}

void Requester::sendRequestDeleteCsrs(QString usi)
{
    sendRequest(fill("api/storage/current/csrs/%1", usi), DeleteCsrs, usi, HttpMethod::DELETE, {});
}

void Requester::sendRequestGetCsrsInfo(QString usi, bool fillTable)
{
    sendRequest(fill("api/storage/current/csrs/%1/info", usi),
                fillTable ? GetCsrsInfoToFillTable : GetCsrsInfo, {}, GET, {});
}

void Requester::sendRequestGetCsrs() { sendRequest("api/storage/current/csrs", GetCsrs, {}, GET, {}); }

void Requester::sendRequestGetCsrsByUsi(QString usi)
{
    sendRequest(fill("api/storage/current/csrs/%1", usi), GetCsrsByUsi, usi, GET, {});
}

void Requester::sendRequestGetCrls() { sendRequest("api/storage/trustedCA/crls/", GetCrls, {}, GET, {}); }

void Requester::sendRequestGetCrlsInfo(QString usi, bool fillTable)
{
    // Here the two variants differ in path as well as in code: the table reads the "/info"
    // resource, the other reads the list itself, the same path that sendRequestExportCrls uses.
    if (fillTable)
        sendRequest(fill("api/storage/trustedCA/crls/%1/info", usi), GetCrlsInfoToFillTable, {}, GET,
                    {});
    else
        sendRequest(fill("api/storage/trustedCA/crls/%1", usi), GetCrlsInfo, {}, GET, {});
}

void Requester::sendRequestExportCrls(QString usi)
{
    sendRequest(fill("api/storage/trustedCA/crls/%1", usi), ExportCrls, usi, GET, {});
}

void Requester::sendRequestSelftest()
{
    const ReplyList list = sendRequest(
        "api/selftest", Direct, {}, HttpMethod::POST,
        R"(["gostr34102012-gostr34112012-256", "gost34122015-magma", "core", "rng","keyStorage","certStorage"])");
    // The request may have cost the log-in while it waited. In that case no result is emitted; an
    // empty reply with the log-in still held is reported as an empty record.
    if (!connected)
        return;
    if (list.isEmpty()) {
        emit sendResponseSelftest(ReplyRecord());
        return;
    }
    ReplyRecord results;
    bool failed = false;
    for (const ReplyRecord& record : list) {
        // Just the literal "true" is shown as passed, and just the literal "false" marks the run
        // as failed. A record with some other result, or none, is shown as an error but leaves the
        // connection state alone.
        const QString result = record.value("result");
        results.insert(record.value("mode"), result == "true" ? tr("Успешно") : tr("Ошибка"));
        if (result == "false")
            failed = true;
    }
    // One failed mode ends the connected state. The flag is cleared before sendConnectionRez, so a
    // slot that asks isConnected() already sees false. The results are still emitted after this
    // block, so the receiver can show which mode failed.
    if (failed) {
        writeLog(logPath(), "Selftest failed!", ERROR);
        connected = false;
        emit sendConnectionRez(false);
        popCursor();
        Interaction::current().messageBox(
            Interaction::Box::Warning, nullptr, tr("Сообщение"),
            tr("Обнаружена ошибка самотестирования. Процесс СКЗИ остановлен. См. детали в "
               "лог-файле"));
    }
    emit sendResponseSelftest(results);
}

void Requester::sendRequestIntegrity()
{
    const ReplyList list = sendRequest("api/integrity", Direct, {}, HttpMethod::POST, {});
    // The reply is read in reverse: success is an empty list, and a record in it means an error.
    // An empty list also results when the log-in was lost, so success needs connected as well;
    // without it neither signal value is sent.
    if (!list.isEmpty())
        emit sendResponseIntegrity(false);
    else if (connected)
        emit sendResponseIntegrity(true);
}

void Requester::sendRequestSelftestRNG()
{
    const ReplyList list =
        sendRequest("api/selftestRngPeriodical", SelftestRng, {}, HttpMethod::POST, {});
    // Follows the same rule as sendRequestIntegrity: a record means failure, an empty list means
    // success provided the log-in is still held, and otherwise nothing is emitted.
    if (!list.isEmpty())
        emit sendResponseSelftestRNG(false);
    else if (connected)
        emit sendResponseSelftestRNG(true);
}

// Maps the request code to its signal. On failure the codes behave in two ways: some emit an empty
// record so that the receiver can clear its view, others emit nothing and leave the view as it
// was. Check which way a code follows before changing it, since receivers may wait for the signal.
// The context is whatever the sender passed: a usi, a storage name, or both joined by a semicolon.
void Requester::dispatchResponse(RequestCode::Code code, int status, ReplyList list, QString context)
{
    switch (code) {
    case Authenticate:
        answerLogin(status, list);
        return;
    case DeleteUser:
        answerLogout(status);
        return;
    case GetVersion:
        emit sendResponseGetVersion(firstOrEmpty(status, list));
        return;
    case GetVersionStorage:
        emit sendResponseGetVersionStorage(firstOrEmpty(status, list));
        return;
    case GetVersionEngine:
        emit sendResponseGetVersionEngine(firstOrEmpty(status, list));
        return;
    case GetVersionXML:
        emit sendResponseGetVersionXML(firstOrEmpty(status, list));
        return;
    case GetVersionAuth:
        emit sendResponseGetVersionAuth(firstOrEmpty(status, list));
        return;
    case GetVersionKMan:
        emit sendResponseGetVersionKMan(firstOrEmpty(status, list));
        return;
    case GetVersionUTM:
        emit sendResponseGetVersionUTM(firstOrEmpty(status, list));
        return;
    // List answers are emitted only when they hold something. A storage with no entries gives the
    // receiver no signal, just like a failed request.
    case GetCertsStorageNames:
        if (ok(status, list))
            emit sendResponseGetCertsStorageNames(list);
        return;
    case GetCerts:
        if (ok(status, list))
            emit sendResponseGetCerts(list);
        return;
    // Export shares its signal with the plain read. The true flag tells receivers which of the two
    // was asked, and no chain is fetched.
    case ExportCert:
        emit sendResponseGetCertByUsi(naming(firstOrEmpty(status, list), context), true, nullptr);
        return;
    case GetCertInfo:
        emit sendResponseGetCertInfo(firstOrEmpty(status, list));
        return;
    case GetCertInfoToFillTableCsrs:
        emit sendResponseGetCertInfoToFillTableCsrs(firstOrEmpty(status, list));
        return;
    case DeleteCert:
        emit sendResponseDeleteCert(ReplyRecord());
        return;
    case GetKeys:
        if (ok(status, list))
            emit sendResponseGetKeys(list);
        return;
    case GetKeyByUsi:
        emit sendResponseGetKeyByUsi(firstOrEmpty(status, list));
        return;
    case GetKeyInfo:
        emit sendResponseGetKeyInfo(firstOrEmpty(status, list));
        return;
    case GetKeyInfoToFillTable:
        emit sendResponseGetKeyInfoToFillTable(firstOrEmpty(status, list));
        return;
    // The record is made from the context, so the receiver learns which key is gone even if the
    // reply body is empty. A status other than 200 emits nothing.
    case DeleteKey:
        if (status == 200)
            emit sendResponseDeleteKey(ReplyRecord{{"usi", context}});
        return;
    case ExportKey:
        if (ok(status, list))
            emit sendResponseExportKey(naming(list.first(), context));
        return;
    case ImportKey:
        if (ok(status, list))
            emit sendResponseImportKey(list.first());
        return;
    case SetPin:
        emit sendResponseSetPin(status == 200);
        return;
    case PostCsrs:
        emit sendResponsePostCsrs(firstOrEmpty(status, list));
        return;
    case DeleteCsrs:
        if (status == 200)
            emit sendResponseDeleteCsrs(ReplyRecord{{"usi", context}});
        return;
    case GetCsrsInfo:
        emit sendResponseGetCsrsInfo(firstOrEmpty(status, list));
        return;
    case GetCsrsInfoToFillTable:
        emit sendResponseGetCsrsInfoToFillTable(firstOrEmpty(status, list));
        return;
    case GetCsrs:
        if (ok(status, list))
            emit sendResponseGetCsrs(list);
        return;
    case GetCsrsByUsi:
        emit sendResponseGetCsrsByUsi(naming(firstOrEmpty(status, list), context));
        return;
    case GetCrls:
        if (ok(status, list))
            emit sendResponseGetCrls(list);
        return;
    case GetCrlsInfo:
        if (ok(status, list))
            emit sendResponseGetCrlsInfo(list.first());
        return;
    case GetCrlsInfoToFillTable:
        emit sendResponseGetCrlsInfoToFillTable(firstOrEmpty(status, list));
        return;
    case ExportCrls:
        emit sendResponseExportCrls(naming(firstOrEmpty(status, list), context));
        return;
    // These codes need further requests before there is anything to emit.
    case GetAllCertsNames:
    case GetUsiWithKeys:
    case GetCertByUsi:
    case FindCertByUsi:
    case GetCertByKey:
    case GetCertInfoToFillTable:
    case ImportCert:
        dispatchComposite(code, status, list, context);
        return;
    case SelftestRng:
    case Direct:
        return;  // their senders read the reply themselves, errors too
    // Reached by GetKeysStorageNames, which has no case, and by numbers outside the enum, such as
    // 3, that were cast to a code.
    default:
        writeLog(logPath(), "Undefined SIGNAL: " + QString::number(code), INFO);
        return;
    }
}

// Completes answers that take several requests. Each get() returns after its own wait in a nested
// event loop, so the steps run in sequence here while other events may be handled in between. The
// signal goes out after the last step, with the collected result.
void Requester::dispatchComposite(RequestCode::Code code, int status, const ReplyList& list,
                                  const QString& context)
{
    switch (code) {
    case GetAllCertsNames: {
        // A failed reply that does carry a record passes this test, but a record without "name" is
        // skipped below, so the receiver still gets an empty list.
        if (status != 200 && list.isEmpty()) {
            emit sendResponseGetAllCertsNames(QStringList());
            return;
        }
        QStringList usis;
        for (const ReplyRecord& storage : list) {
            if (!storage.contains("name"))
                continue;
            // The temporary list returned by get() lives until the loop ends, because the
            // range-for binds it. A storage whose reply has no usi adds nothing and does not stop
            // the others.
            for (const ReplyRecord& cert : get(fill(certsPath, storage.value("name")))) {
                if (cert.contains("usi"))
                    usis << cert.value("usi");
            }
        }
        emit sendResponseGetAllCertsNames(usis);
        return;
    }
    case GetUsiWithKeys: {
        // The storage list serves just as a check that the service answered; the search below
        // looks in "current" alone.
        if (status != 200 && list.isEmpty()) {
            emit sendResponseGetUsiWithKeys(QStringList());
            return;
        }
        QStringList usis;
        for (const ReplyRecord& cert : get(fill(certsPath, "current"))) {
            if (!cert.contains("usi"))
                continue;
            // A certificate is kept after two look-ups: its info must name a key, and asking for
            // that key in "domestic" must give a non-empty reply. Ten certificates that all name a
            // key thus cost 21 requests here: one list, ten infos and ten keys.
            const ReplyList info = get(fill(certInfoPath, "current", cert.value("usi")));
            if (info.isEmpty() || info.first().value("key").isEmpty())
                continue;
            if (!get(fill(keyPath, "domestic", info.first().value("key"))).isEmpty())
                usis << cert.value("usi");
        }
        emit sendResponseGetUsiWithKeys(usis);
        return;
    }
    case GetCertByUsi: {
        if (!ok(status, list)) {
            emit sendResponseGetCertByUsi(ReplyRecord(), false, nullptr);
            return;
        }
        ReplyRecord record = list.first();
        std::shared_ptr<CertsChain> chain;
        QString verification;
        const QStringList parts = context.split(';');
        // "current;ab12" gives the parts "current" and "ab12". With fewer than two parts the
        // certificate is still emitted, but with a null chain and an empty status.
        if (parts.size() >= 2) {
            chain = buildChain(get(fill(chainPath, parts[0], parts[1])));
            const ReplyList answer = get(fill(statusPath, parts[0], parts[1]));
            if (!answer.isEmpty() && answer.first().contains("value"))
                verification = answer.first().value("value");
        }
        // The field is set even when the status request brought no value, so an empty string
        // stands for an unknown status.
        record.insert("verificationStatus", verification);
        emit sendResponseGetCertByUsi(record, false, chain);
        return;
    }
    // Walks the storages in the order the service lists them and stops at the first one that holds
    // the usi. If none does, no signal is emitted.
    case FindCertByUsi: {
        if (!ok(status, list))
            return;
        for (const ReplyRecord& storage : list) {
            if (!storage.contains("name"))
                continue;
            const QString name = storage.value("name");
            for (const ReplyRecord& cert : get(fill(certsPath, name))) {
                // The contains() test matters for an empty context: a record without the field
                // also reads as an empty string and would otherwise match.
                if (cert.value("usi") == context && cert.contains("usi")) {
                    // The certificate is requested again under GetCertByUsi, now with its storage
                    // known, so that case adds the chain and status and emits the signal. Emitting
                    // here as well would deliver it twice.
                    sendRequest(fill(certPath, name, context), GetCertByUsi, name + ";" + context, GET,
                                {});
                    return;
                }
            }
        }
        return;
    }
    // The context is a key identifier, so the info of each certificate has to be read until one
    // names that key. The first match ends the search, and its answer goes out through
    // sendResponseGetCertByUsi. An empty record means that no certificate matched.
    case GetCertByKey: {
        if (!ok(status, list))
            return;
        for (const ReplyRecord& storage : list) {
            if (!storage.contains("name"))
                continue;
            const QString name = storage.value("name");
            for (const ReplyRecord& cert : get(fill(certsPath, name))) {
                if (!cert.contains("usi"))
                    continue;
                const QString usi = cert.value("usi");
                const ReplyList info = get(fill(certInfoPath, name, usi));
                if (info.isEmpty() || info.first().value("key") != context)
                    continue;
                const ReplyList answer = get(fill(statusPath, name, usi));
                const QString verification = answer.isEmpty() ? QString() : answer.first().value("value");
                const ReplyList found = get(fill(certPath, name, usi));
                // If the matching certificate itself cannot be read, the search ends without a
                // signal and does not try later matches.
                if (!found.isEmpty()) {
                    ReplyRecord record = found.first();
                    record.insert("verificationStatus", verification);
                    const auto chain = buildChain(get(fill(chainPath, name, usi)));
                    emit sendResponseGetCertByUsi(record, false, chain);
                }
                return;
            }
        }
        emit sendResponseGetCertByUsi(ReplyRecord(), false, nullptr);
        return;
    }
    case GetCertInfoToFillTable: {
        if (!ok(status, list)) {
            emit sendResponseGetCertInfoToFillTable(ReplyRecord());
            return;
        }
        ReplyRecord record = list.first();
        const QString key = record.value("key");
        // The mark is present only when the key was found; otherwise the field is missing, not
        // "n". The empty test comes first to avoid a request whose path names no key.
        if (!key.isEmpty() && !get(fill(keyPath, "domestic", key)).isEmpty())
            record.insert("hasKeyInStorage", "y");
        emit sendResponseGetCertInfoToFillTable(record);
        return;
    }
    case ImportCert: {
        if (!ok(status, list)) {
            emit sendResponseImportCert(ReplyRecord());
            return;
        }
        // The import reply is used just for its usi; the emitted record is the info read back from
        // the same storage. Importing "ab12" into "current" reads
        // "api/storage/current/certs/ab12/info". If the usi or the info is missing, nothing is
        // emitted, while a refused import emits an empty record.
        if (list.first().contains("usi")) {
            const ReplyList info = get(fill(certInfoPath, context, list.first().value("usi")));
            if (!info.isEmpty())
                emit sendResponseImportCert(info.first());
        }
        return;
    }
    default:
        return;
    }
}
