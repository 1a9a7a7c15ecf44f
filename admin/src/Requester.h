// The GUI's only client of the service's REST API: one object on the GUI
// thread; every request waits in a nested event loop.
#ifndef TALVEX_ADMIN_REQUESTER_H
#define TALVEX_ADMIN_REQUESTER_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

#include "platform/ServicePort.h"

class QSocketNotifier;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class QEventLoop;

using ReplyRecord = QHash<QString, QString>;
using ReplyList = QList<ReplyRecord>;

namespace RequestCode {
enum Code : int {
    Authenticate = 0,
    DeleteUser = 1,
    GetVersion = 2,
    GetVersionStorage = 4,
    GetVersionEngine = 5,
    GetVersionXML = 6,
    GetVersionAuth = 7,
    GetVersionKMan = 8,
    GetVersionUTM = 9,
    GetCertsStorageNames = 10,
    GetAllCertsNames = 11,
    GetUsiWithKeys = 12,
    GetCerts = 13,
    GetCertByUsi = 14,
    FindCertByUsi = 15,
    GetCertByKey = 16,
    GetCertInfo = 17,
    GetCertInfoToFillTable = 18,
    GetCertInfoToFillTableCsrs = 19,
    ExportCert = 20,
    ImportCert = 21,
    DeleteCert = 22,
    GetKeysStorageNames = 23,
    GetKeys = 24,
    GetKeyByUsi = 25,
    GetKeyInfo = 26,
    GetKeyInfoToFillTable = 27,
    DeleteKey = 28,
    ExportKey = 29,
    ImportKey = 30,
    PostCsrs = 31,
    DeleteCsrs = 32,
    GetCsrsInfo = 33,
    GetCsrsInfoToFillTable = 34,
    GetCsrs = 35,
    GetCsrsByUsi = 36,
    GetCrls = 37,
    GetCrlsInfo = 38,
    GetCrlsInfoToFillTable = 39,
    ExportCrls = 40,
    SetPin = 41,
    SelftestRng = 42,
    Direct = 43,
};
}

namespace HttpMethod {
enum Method : int { POST = 0, GET = 1, PUT = 2, DELETE = 3 };
}

// The certification path of a certificate; the head node is empty.
struct CertsChain {
    QString usi;
    QString subject;
    std::shared_ptr<CertsChain> next;
};

class Requester : public QObject {
    Q_OBJECT
public:
    static Requester* instance();

    void setUrl(QString port);
    ReplyList sendRequest(QString path, RequestCode::Code code, QString context,
                          HttpMethod::Method method, QByteArray body);
    QNetworkReply* createRequest(QString path, HttpMethod::Method method, QByteArray body);

    ReplyList readReply(QNetworkReply* reply, QString& error);
    ReplyList parseJson(QByteArray text, QString& error);
    void dispatchResponse(RequestCode::Code code, int status, ReplyList list, QString context);
    ReplyList makeErrorReply(QString message, int code);
    static std::shared_ptr<CertsChain> buildChain(const ReplyList& list);

    ReplyList retryRequest(int tries, QString path, RequestCode::Code code, QString context,
                           HttpMethod::Method method, QByteArray body, bool entropy);
    int showPasswordWindow(int* state, char* password, int tries, QString params);
    // input goes to the program's standard input (the password of "--pin=-");
    // output, when given, gets what the program wrote on its standard output.
    bool runProcess(QString program, QStringList arguments, int msecs,
                    QByteArray input = QByteArray(), QByteArray* output = nullptr);
    bool readErrorFile();
    // A sentence in the user's language for the failures a user causes with
    // a file (wrong type, self-signed into personal, duplicate, expired);
    // empty for the others.
    static QString userFailureText(int code, const QString& message);

    // The log-in body of this process.
    QByteArray loginBody() const;
    QString errorFilePath() const;

    bool isConnected() const { return connected; }
    // The last log-in was lost because the service no longer knew it (it was
    // restarted), not because it could not be reached.
    bool sessionLost() const { return lostSession; }
    // The last log-in found no service listening while the user's service
    // program runs: it is still starting (its first start asks a password
    // in its own window before it listens).
    bool serviceStarting() const { return startingService; }
    // The last log-in found no service listening while the user's service
    // program runs, and the service is configured for another port than the
    // one asked: that port, else 0.
    int servicePortElsewhere() const { return portElsewhere; }
    // The last log-in sent nothing: the port is held by a program that is
    // not the account's service; who it is, for the user (else empty).
    QString portHeldBy() const { return holderText; }
    static QString portHolderText(const platform::PortHolder& holder);
    // The service's token form: 64 characters of the base32 alphabet.
    static bool isServiceToken(const QString& text);
    // The running service of this user whose executable is `program`, or -1.
    static long findServiceProcess(const QString& program);
    // Watches the service process `pid` (none for -1): when it ends, a log-in
    // held is lost at once, not at the next request.
    void watchService(long pid);
    // True while a request waits for its reply (in any nesting).
    bool isWaiting() const { return waiting > 0; }
    QByteArray token() const { return authToken; }
    QString tokenFile() const { return tokenFilePath; }
    QString url() const { return baseUrl; }

    // Waits in milliseconds: the request, one extension of a PIN change, the
    // probe of a random-generator self-test. Tests shorten them.
    struct Timeouts {
        int request = 120000;
        int extension = 60000;
        int probe = 60000;
    };
    Timeouts timeouts;

public slots:
    void testConnection(QString path = QString());
    void deleteUser();

    void sendRequestGetVersion();
    void sendRequestGetVersionStorage();
    void sendRequestGetVersionEngine();
    void sendRequestGetVersionXML();
    void sendRequestGetVersionAuth();
    void sendRequestGetVersionKMan();
    void sendRequestGetVersionUTM();
    void sendRequestGetCertsStorageNames();
    void sendRequestGetAllCertsNames();
    void sendRequestGetUsiWithKeys();
    void sendRequestGetCerts(QString storageName);
    void sendRequestGetCertByUsi(QString storageName, QString usi, bool exportCert = false);
    void sendRequestGetCertByKey(QString usi);
    void sendRequestGetCertInfo(QString storageName, QString usi, int signal = 17);
    void sendRequestImportCert(QString storageName, QByteArray postData);
    void sendRequestDeleteCert(QString storageName, QString usi);
    void sendRequestGetKeysStorageNames();
    void sendRequestGetKeys(QString storageName);
    void sendRequestGetKeyByUsi(QString storageName, QString usi);
    void sendRequestGetKeyInfo(QString storageName, QString usi, bool fillTable = false);
    void sendRequestDeleteKey(QString storageName, QString usi);
    void sendRequestExportKey(QString storageName, QString usi);
    void sendRequestImportKey(QString storageName, QByteArray postData);
    void sendRequestSetPin(QString storageName, QString usi);
    void sendRequestPostCsrs(QByteArray postData);
    void sendRequestDeleteCsrs(QString usi);
    void sendRequestGetCsrsInfo(QString usi, bool fillTable = false);
    void sendRequestGetCsrs();
    void sendRequestGetCsrsByUsi(QString usi);
    void sendRequestGetCrls();
    void sendRequestGetCrlsInfo(QString usi, bool fillTable = false);
    void sendRequestExportCrls(QString usi);
    void sendRequestSelftest();
    void sendRequestIntegrity();
    void sendRequestSelftestRNG();

signals:
    void sendConnectionRez(bool result);
    // A log-in is sent and waits for its answer, which may take as long as
    // the user takes to enter a password in a window (the service's own or
    // ours); sendConnectionRez tells how it ended.
    void loginStarted();
    void setGUIEnabled(bool v);
    // The last waiting request has ended.
    void requestsIdle();

    void sendResponseGetVersion(ReplyRecord response);
    void sendResponseGetVersionStorage(ReplyRecord response);
    void sendResponseGetVersionEngine(ReplyRecord response);
    void sendResponseGetVersionXML(ReplyRecord response);
    void sendResponseGetVersionAuth(ReplyRecord response);
    void sendResponseGetVersionKMan(ReplyRecord response);
    void sendResponseGetVersionUTM(ReplyRecord response);
    void sendResponseGetCertsStorageNames(ReplyList response);
    void sendResponseGetAllCertsNames(QStringList response);
    void sendResponseGetUsiWithKeys(QStringList response);
    void sendResponseGetCerts(ReplyList response);
    void sendResponseGetCertByUsi(ReplyRecord response, bool exportCert = false,
                                  std::shared_ptr<CertsChain> chain = nullptr);
    void sendResponseGetCertByKey(ReplyRecord response, std::shared_ptr<CertsChain> chain);
    void sendResponseGetCertInfo(ReplyRecord response);
    void sendResponseGetCertInfoToFillTable(ReplyRecord response);
    void sendResponseGetCertInfoToFillTableCsrs(ReplyRecord response);
    void sendResponseImportCert(ReplyRecord response);
    void sendResponseDeleteCert(ReplyRecord response);
    void sendResponseGetKeysStorageNames(ReplyList response);
    void sendResponseGetKeys(ReplyList response);
    void sendResponseGetKeyByUsi(ReplyRecord response);
    void sendResponseGetKeyInfo(ReplyRecord response);
    void sendResponseGetKeyInfoToFillTable(ReplyRecord response);
    void sendResponseDeleteKey(ReplyRecord response);
    void sendResponseExportKey(ReplyRecord response);
    void sendResponseImportKey(ReplyRecord response);
    void sendResponseSetPin(bool success);
    void sendResponsePostCsrs(ReplyRecord response);
    void sendResponseDeleteCsrs(ReplyRecord response);
    void sendResponseGetCsrsInfo(ReplyRecord response);
    void sendResponseGetCsrsInfoToFillTable(ReplyRecord response);
    void sendResponseGetCsrs(ReplyList response);
    void sendResponseGetCsrsByUsi(ReplyRecord response);
    void sendResponseGetCrls(ReplyList response);
    void sendResponseGetCrlsInfo(ReplyRecord response);
    void sendResponseGetCrlsInfoToFillTable(ReplyRecord response);
    void sendResponseExportCrls(ReplyRecord response);
    void sendResponseSelftest(ReplyRecord response);
    void sendResponseIntegrity(bool success);
    void sendResponseSelftestRNG(bool success);

private:
    Requester();

    // One request waiting in sendRequest; handlers write only while it is live.
    struct Wait;
    void onReplyFinished(Wait* wait);
    void onRequestTimeout(Wait* wait);
    void giveUp(Wait* wait);
    // A short request to the service: true when it answers within the probe wait.
    bool serviceAnswers();
    // The user is told that a request got no answer; the login is dropped
    // unless the service was seen to answer.
    void reportNoAnswer(bool alive);
    void popCursor();
    void handleServiceError(Wait* wait, const ReplyRecord& first, int status);
    void tellPortHolder(Wait* wait, QNetworkReply* reply);
    void loseLogin();
    void showError(const QString& text);
    void answerLogin(int status, const ReplyList& list);
    void answerLogout(int status);
    QByteArray insertPin(RequestCode::Code code, const QByteArray& body, const QByteArray& pin,
                         bool newPassword, bool* ok);
    ReplyList get(const QString& path);
    void dispatchComposite(RequestCode::Code code, int status, const ReplyList& list,
                           const QString& context);

    QString baseUrl;
    QString tokenFilePath;
    QNetworkAccessManager* manager = nullptr;
    bool connected = false;
    bool lostSession = false;
    bool startingService = false;
    int portElsewhere = 0;
    QString holderText;
    int serviceWatch = -1;
    QSocketNotifier* serviceNotifier = nullptr;
    int waiting = 0;
    QByteArray authToken;
    bool passwordMode = false;
    QString passwordWindowParams;
};

Q_DECLARE_METATYPE(std::shared_ptr<CertsChain>)

#endif
