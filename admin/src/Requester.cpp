// The road of one request: sending, the nested wait, reply parsing, the
// service's error codes and the timeouts.
#include "Requester.h"

#include "Interaction.h"
#include "ServiceConnection.h"
#include "Settings.h"
#include "Vocabulary.h"

#include <QApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTextCodec>
#include <QTimer>
#include <QUrl>

// The state of one sendRequest call, living on its stack. The handlers hold a pointer to it, so
// none may run after that call returns. The request's parameters are kept so that retryRequest can
// be given them when a password is needed, and result is what the caller finally gets.
struct Requester::Wait {
    QString path;
    RequestCode::Code code;
    QString context;
    HttpMethod::Method method;
    QByteArray body;
    QNetworkReply* reply = nullptr;
    QEventLoop loop;
    QTimer timer;
    ReplyList result;
};

// Created at the first call and not destroyed afterwards.
Requester* Requester::instance()
{
    static Requester* requester = new Requester;
    return requester;
}

Requester::Requester()
{
    // Registered by name so that signals can carry these types through queued connections.
    qRegisterMetaType<ReplyRecord>("ReplyRecord");
    qRegisterMetaType<ReplyList>("ReplyList");
    qRegisterMetaType<std::shared_ptr<CertsChain>>("std::shared_ptr<CertsChain>");
}

// Override cursors form a stack. sendRequest pushes one and pops at its end, while handlers pop
// earlier so that a box is not shown under the wait cursor; the check keeps the extra pop from
// acting on an empty stack.
void Requester::popCursor()
{
    if (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

// Blocks the caller in a nested event loop until the reply finishes or is given up. The GUI goes
// on handling events meanwhile, so another request may start inside this one; each has its own
// Wait, and waiting counts how deep they are nested.
ReplyList Requester::sendRequest(QString path, RequestCode::Code code, QString context,
                                 HttpMethod::Method method, QByteArray body)
{
    // The log-in is the one request that may go out before connected is set. Returning here leaves
    // the cursor and waiting untouched.
    if (!connected && code != RequestCode::Authenticate)
        return ReplyList();
    QApplication::setOverrideCursor(Qt::WaitCursor);

    Wait wait;
    wait.path = path;
    wait.code = code;
    wait.context = context;
    wait.method = method;
    wait.body = body;
    wait.reply = createRequest(path, method, body);
    QNetworkReply* reply = wait.reply;

    // Every connection has the loop as its context, so none outlives the wait.
    Wait* w = &wait;
    connect(&wait.timer, &QTimer::timeout, &wait.loop, [this, w] { onRequestTimeout(w); });
    // Slots run in the order they were connected. The timer stops first, so it cannot fire while
    // onReplyFinished has a box open. quit() only marks the loop to end, so onReplyFinished still
    // completes before exec() returns.
    connect(reply, &QNetworkReply::finished, &wait.loop, [w] { w->timer.stop(); });
    connect(reply, &QNetworkReply::finished, &wait.loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::finished, &wait.loop, [this, w] { onReplyFinished(w); });

    wait.timer.start(timeouts.request);
    ++waiting;
    wait.loop.exec();
    --waiting;

    // A reply given up earlier must not reach a wait that has ended.
    QObject::disconnect(reply, nullptr, &wait.loop, nullptr);
    reply->deleteLater();
    popCursor();
    // Only the outermost wait reports idle. With one request inside another, waiting goes 1, 2, 1,
    // 0 and the signal comes once.
    if (waiting == 0)
        emit requestsIdle();
    return wait.result;
}

QNetworkReply* Requester::createRequest(QString path, HttpMethod::Method method, QByteArray body)
{
    if (!manager)
        manager = new ServiceNetwork(this);
    QString url = baseUrl;
    // baseUrl is a pattern whose %1 takes the path.
    url.replace("%1", path);
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("authToken", authToken);
    switch (method) {
    case HttpMethod::POST:
        request.setHeader(QNetworkRequest::ContentTypeHeader, "text/json");
        return manager->post(request, body);
    case HttpMethod::PUT:
        request.setHeader(QNetworkRequest::ContentTypeHeader, "text/json");
        return manager->put(request, body);
    case HttpMethod::DELETE:
        // deleteResource() carries no body, so a DELETE with one goes out as a custom request.
        if (body.isEmpty())
            return manager->deleteResource(request);
        return manager->sendCustomRequest(request, "DELETE", body);
    case HttpMethod::GET:
    default:
        return manager->get(request);
    }
}

// Ends a wait without an answer. The connections are cut first, because abort() emits finished and
// would run onReplyFinished for a reply that is no longer wanted; with them gone, the loop has to
// be quit by hand. wait->result is left as it is.
void Requester::giveUp(Wait* wait)
{
    QNetworkReply* reply = wait->reply;
    QObject::disconnect(reply, nullptr, &wait->loop, nullptr);
    if (!reply->isFinished())
        reply->abort();
    reply->deleteLater();
    wait->loop.quit();
}

void Requester::showError(const QString& text)
{
    popCursor();
    Interaction::current().messageBox(Interaction::Box::Warning, nullptr, tr("Ошибка"), text);
}

// connected is false before the signal goes out, so a receiver that sends a request at once gets
// an empty list instead of a new wait.
void Requester::loseLogin()
{
    connected = false;
    popCursor();
    emit sendConnectionRez(false);
}

// Sorts a finished reply in a fixed order: no HTTP answer or 401, an unreadable body, a record
// with "code", a bare 404, and last plain data. The error record is looked for before the 404, so
// a 404 that carries one is treated as a service error.
void Requester::onReplyFinished(Wait* wait)
{
    QNetworkReply* reply = wait->reply;
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // 0 stands for no HTTP answer at all, as when the connection was refused.
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;

    // Called before connected is cleared below, because it reads that flag.
    if (status == 0)
        tellPortHolder(wait, reply);
    if (status == 401 || status == 0) {
        // Worked out while connected still has its old value, and set before sendConnectionRez so
        // that its receivers can read the flags. lostSession is true only for a 401 in the middle
        // of a session, not for a refused log-in.
        lostSession = status == 401 && connected && wait->code != RequestCode::Authenticate;
        startingService = status == 0 && wait->code == RequestCode::Authenticate &&
                          findServiceProcess(QCoreApplication::applicationDirPath() + "/Talvex") > 0;
        // A service that runs but is not at the port asked may listen at
        // the port of its configuration.
        portElsewhere = 0;
        if (startingService) {
            // Filling %1 with nothing makes baseUrl parseable for its port. If it says 8080 and
            // the configuration 9090, portElsewhere becomes 9090 and startingService goes back to
            // false.
            const std::optional<uint16_t> configured = Settings::servicePort();
            if (configured && *configured != QUrl(baseUrl.arg(QString())).port()) {
                portElsewhere = *configured;
                startingService = false;
            }
        }
        connected = false;
        popCursor();
        dispatchResponse(wait->code, status, ReplyList(), wait->context);
        emit sendConnectionRez(false);
        reply->close();
        return;
    }

    QString error;
    wait->result = readReply(reply, error);
    if (!error.isEmpty()) {
        wait->result.clear();
        showError(tr("Ошибка в выполнении запроса!\n") + error);
        dispatchResponse(wait->code, status, ReplyList(), wait->context);
    } else if (!wait->result.isEmpty() && wait->result.first().contains("code")) {
        // Unless a retry replaces it, the error record stays in wait->result, so the caller of
        // sendRequest can see the code.
        handleServiceError(wait, wait->result.first(), status);
    } else if (status == 404) {
        // For requests other than the log-in, a bare 404 is just an empty result: no box and no
        // dispatchResponse.
        wait->result.clear();
        if (wait->code == RequestCode::Authenticate) {
            // The service does not know this user or process: say so.
            connected = false;
            writeLog(logPath(), "Login refused by the service", ERROR);
            showError(tr("СКЗИ отказало во входе: пользователь или процесс не найден"));
            emit sendConnectionRez(false);
        }
    } else if (wait->code == RequestCode::SelftestRng || wait->code == RequestCode::Direct) {
        // The sender reads the list itself.
    } else {
        popCursor();
        dispatchResponse(wait->code, status, wait->result, wait->context);
    }
    reply->close();
}

void Requester::tellPortHolder(Wait* wait, QNetworkReply* reply)
{
    // A reply of another class gives null here and tells nothing about the port.
    const auto* checked = qobject_cast<ServiceReply*>(reply);
    if (!checked || checked->portHolder().kind == platform::PortHolder::Kind::none)
        return;
    // Read before holderText is filled below. As long as the text is not emptied again, later
    // replies are logged but show no box.
    const bool first = holderText.isEmpty();
    holderText = portHolderText(checked->portHolder());
    writeLog(logPath(), "Nothing sent: " + QString::fromStdString(platform::describe(checked->portHolder())), ERROR);
    // Once per log-in: the requests after it are not sent at all.
    if (first && (wait->code == RequestCode::Authenticate || connected)) {
        popCursor();
        Interaction::current().messageBox(Interaction::Box::Warning, nullptr, tr("Ошибка"),
                                          holderText + "\n" + tr("Ничего не отправлено: это не СКЗИ вашей учётной записи."));
    }
}

QString Requester::portHolderText(const platform::PortHolder& holder)
{
    if (holder.kind == platform::PortHolder::Kind::otherAccount)
        return tr("Порт %1 занят программой учётной записи %2 (uid %3).")
            .arg(holder.port)
            .arg(QString::fromStdString(platform::accountName(holder.uid)))
            .arg(holder.uid);
    // Without a positive pid the sentence that names no process is used.
    if (holder.kind == platform::PortHolder::Kind::ownProcess)
        return holder.pid > 0 ? tr("Порт %1 занят вашим процессом %2, и это не СКЗИ.").arg(holder.port).arg(holder.pid)
                              : tr("Порт %1 занят вашим процессом, и это не СКЗИ.").arg(holder.port);
    return QString();
}

// Acts on a record that has "code"; a code that is not a number counts as 0 and lands in the
// default branch. The password codes 26, 1033 and 1167 can send the request again, and then the
// retry's list takes the place of the error record.
void Requester::handleServiceError(Wait* wait, const ReplyRecord& first, int status)
{
    bool number = false;
    int code = first.value("code").toInt(&number);
    if (!number)
        code = 0;
    const QString message = first.value("message");
    if (wait->code == RequestCode::DeleteUser) {
        // The log-out runs as the program quits: nothing the user could act on.
        writeLog(logPath(), "Log-out refused: " + QString::number(code) + " " + message, ERROR);
        popCursor();
        return;
    }
    // The handler of the request gets an empty list, so it does not take the error record for
    // data.
    const auto box = [&](const QString& text) {
        showError(text);
        dispatchResponse(wait->code, status, ReplyList(), wait->context);
    };

    switch (code) {
    case 17:
        // Dropped before the box opens: the box runs an event loop, and requests started from it
        // must already be held back.
        loseLogin();
        box(tr("Ошибка в выполнении запроса!\nКод ошибки: ") + "17" + "\n" + message);
        return;
    case 26:
    case 1033:
        if (passwordMode) {
            // The tries left are the third part of a message with exactly two colons: "a:b: 7"
            // gives 7. Any other shape keeps 10.
            const QStringList parts = message.split(':');
            int tries = 10;
            if (parts.size() == 3) {
                bool ok = false;
                const int left = parts[2].trimmed().toInt(&ok);
                if (ok)
                    tries = left;
            }
            // With six or more fields the last one is replaced: "a;b;c;d;e;f" becomes
            // "a;b;c;d;e;null", while five fields stay as they are.
            QStringList params = passwordWindowParams.split(';');
            if (params.size() > 5) {
                params.last() = "null";
                passwordWindowParams = params.join(';');
            }
            popCursor();
            // The first caller is still waiting in sendRequest and gets the retry's list as its
            // own result.
            wait->result = retryRequest(tries, wait->path, wait->code, wait->context,
                                        wait->method, wait->body, false);
            return;
        }
        // Outside a password exchange 1033 ends without a box and without dispatchResponse.
        if (code == 1033)
            return;
        // Outside a password exchange a wrong password is reported like any other error.
        box(tr("Ошибка в выполнении запроса!\r\nКод ошибки: ") + QString::number(code) + "\r\n" +
            message);
        return;
    case 409:
        box(tr("Данный сертификат уже присутствует в хранилище"));
        return;
    case 531:
        box(tr("Новый пароль не должен совпадать со старым!"));
        return;
    case 1024:
        box(tr("Лимит попыток ввода пароля был превышен!"));
        return;
    case 1124:
    // Only the lost login is signalled here; there is no box and no dispatchResponse.
    case 1154:
        loseLogin();
        return;
    case 1135:
        loseLogin();
        box(tr("Обнаружена ошибка самотестирования. Процесс СКЗИ остановлен. См. детали в "
               "лог-файле"));
        return;
    case 1167: {
        // Stays set after this branch, so that a 26 or 1033 answering the next attempt asks again
        // instead of showing an error. The message of this code is itself JSON that describes the
        // password window.
        passwordMode = true;
        QString error;
        const ReplyList described = parseJson(message.toUtf8(), error);
        if (!error.isEmpty()) {
            writeLog(logPath(), "Can't parse JSON: " + error, ERROR);
            return;
        }
        // value(0) of an empty list is an empty record, which leads to the defaults: no arguments,
        // 10 tries, no entropy.
        const ReplyRecord window = described.value(0);
        // A JSON array arrives here joined by ";" (fieldText), the form that the branch for 26
        // splits again.
        passwordWindowParams = window.value("arguments");
        int tries = 10;
        if (window.contains("left")) {
            bool ok = false;
            // toInt() gives 0 for text that is no number, hence the return to 10 below.
            tries = window.value("left").toInt(&ok);
            if (!ok)
                tries = 10;
        }
        const bool entropy = window.value("type") == "biorng";
        popCursor();
        wait->result = retryRequest(tries, wait->path, wait->code, wait->context, wait->method,
                                    wait->body, entropy);
        return;
    }
    case 1174:
    case 1224:
        // No box; the status line tells the window's end, in place of a
        // log-in or request shown as under way.
        // The seed window answers 1174 when the user closes it as when it
        // cannot open; the service says which it was.
        showStatusMessage(code == 1224 || message.contains("was cancelled by user")
                              ? tr("Окно СКЗИ закрыто без ввода: запрос не выполнен.")
                              : tr("Окно СКЗИ не открылось: запрос не выполнен."));
        return;
    default: {
        // An empty sentence means there are no plain words for this code; the code and the
        // service's message are then shown as they are.
        const QString sentence = userFailureText(code, message);
        if (!sentence.isEmpty()) {
            popCursor();
            Interaction::current().detailedBox(Interaction::Box::Warning, nullptr, tr("Ошибка"), sentence,
                                               tr("Код ошибки: ") + QString::number(code) + "\n" + message);
            dispatchResponse(wait->code, status, ReplyList(), wait->context);
            return;
        }
        box(tr("Ошибка в выполнении запроса!\r\nКод ошибки: ") + QString::number(code) + "\r\n" +
            message);
        return;
    }
    }
}

// Decides what becomes of a request whose time is up. A question runs its own event loop, so the
// reply may finish, and onReplyFinished may run, while it is open. That is why isFinished() is
// asked again before the timer is restarted or the wait given up.
void Requester::onRequestTimeout(Wait* wait)
{
    // The timer repeats, so without this it would fire again while a question is open.
    wait->timer.stop();
    Interaction& ui = Interaction::current();
    switch (wait->code) {
    case RequestCode::SetPin: {
        const bool goOn = ui.question(tr("Талвекс"), tr("Время ожидания ответа истекло.\r\nПродолжить?"),
                                      tr("Продолжить"), tr("Отмена"));
        if (goOn) {
            if (!wait->reply->isFinished())
                wait->timer.start(timeouts.extension);
            return;
        }
        ui.messageBox(Interaction::Box::Information, nullptr, tr("Сообщение"),
                      tr("Процесс смены пароля ключа будет завершён без уведомления "
                         "пользователя об успешности"));
        if (!wait->reply->isFinished())
            giveUp(wait);
        return;
    }
    case RequestCode::Authenticate: {
        // The service may be waiting for the password in its own window: the
        // user says whether to wait on.
        const bool goOn = ui.question(tr("Талвекс"),
                                      tr("Вход в СКЗИ ещё не завершён: СКЗИ, возможно, ждёт ввода пароля в "
                                         "своём окне.\r\nПодождать ещё?"),
                                      tr("Ждать"), tr("Отмена"));
        if (wait->reply->isFinished())
            return;
        if (goOn) {
            wait->timer.start(timeouts.extension);
            return;
        }
        // Given up before the user is told, so that a late answer cannot complete a log-in already
        // reported as cancelled.
        giveUp(wait);
        writeLog(logPath(), "Log-in given up while the service did not answer", ERROR);
        loseLogin();
        ui.messageBox(Interaction::Box::Warning, nullptr, tr("Ошибка"),
                      // The service's window may still be open: what is typed
                      // there now is not this log-in.
                      tr("Вход в СКЗИ отменён: вы не стали ждать ответа СКЗИ. Если окно ввода пароля СКЗИ "
                         "ещё открыто, закройте его: пароль, введённый в нём теперь, к этому входу уже "
                         "не относится."));
        return;
    }
    case RequestCode::SelftestRng: {
        if (wait->reply->isFinished())
            return;
        // Does the service still answer?
        const bool alive = serviceAnswers();
        giveUp(wait);
        // The sender reads the list: no answer is no success.
        wait->result = makeErrorReply("The service did not answer the request", 0);
        reportNoAnswer(alive);
        return;
    }
    default:
        // Other requests get no probe: false makes reportNoAnswer drop the login as well.
        giveUp(wait);
        reportNoAnswer(false);
        return;
    }
}

// Asks for the service's version and waits in a loop of its own for at most timeouts.probe. Only a
// reply that finished without an error counts; an HTTP error status is an error to QNetworkReply
// too and gives false.
bool Requester::serviceAnswers()
{
    QNetworkReply* probe = createRequest(QString("%1/version").arg("api"), HttpMethod::GET, {});
    QEventLoop probeLoop;
    QTimer probeTimer;
    probeTimer.setSingleShot(true);
    connect(probe, &QNetworkReply::finished, &probeLoop, &QEventLoop::quit);
    connect(&probeTimer, &QTimer::timeout, &probeLoop, &QEventLoop::quit);
    probeTimer.start(timeouts.probe);
    // A quit() that comes before exec() has no effect, so a probe already finished must not enter
    // the loop: it would sit there until the timer.
    if (!probe->isFinished())
        probeLoop.exec();
    QObject::disconnect(probe, nullptr, &probeLoop, nullptr);
    const bool answered = probe->isFinished() && probe->error() == QNetworkReply::NoError;
    if (!probe->isFinished())
        probe->abort();
    probe->deleteLater();
    return answered;
}

void Requester::reportNoAnswer(bool alive)
{
    writeLog(logPath(), "The service did not answer in time", ERROR);
    // The wait gave no answer: the login is not known to hold any more.
    if (!alive)
        loseLogin();
    popCursor();
    Interaction::current().messageBox(
        Interaction::Box::Warning, nullptr, tr("Ошибка"),
        alive ? tr("СКЗИ не ответило на запрос за отведённое время.")
              : tr("СКЗИ не ответило на запрос за отведённое время. Соединение с СКЗИ "
                   "прервано: подключитесь к нему снова на странице «Настройки»."));
}

// An empty body is an empty list and no error. A body that is not valid UTF-8 is decoded with the
// locale's codec and encoded anew, since the JSON parser reads UTF-8.
ReplyList Requester::readReply(QNetworkReply* reply, QString& error)
{
    error.clear();
    const QByteArray bytes = reply->readAll();
    if (bytes.isEmpty())
        return ReplyList();
    QTextCodec::ConverterState state;
    const QString text =
        QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0)
        return parseJson(QTextCodec::codecForLocale()->toUnicode(bytes).toUtf8(), error);
    return parseJson(text.toUtf8(), error);
}

namespace {

// Flattens a JSON value to text. ["a","b"] gives "a;b", and array elements that are not strings
// give empty parts. Numbers keep six significant digits: 1167 stays "1167", 1234567 becomes
// "1.23457e+06". Null and nested objects give empty text.
QString fieldText(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Array: {
        QStringList parts;
        for (const QJsonValue& element : value.toArray())
            parts << element.toString();
        return parts.join(';');
    }
    case QJsonValue::Bool:
        return value.toBool() ? "true" : "false";
    case QJsonValue::Double:
        return QString::number(value.toDouble(), 'g', 6);
    default:
        return value.toString();
    }
}

// The four listed dates are reformatted in any object, nextUpdate only when the object is the
// whole reply; inside an array's element it keeps the service's form.
ReplyRecord recordOf(const QJsonObject& object, bool topLevel)
{
    static const QStringList elementDates = {"notAfter", "notBefore", "addDateTime",
                                             "creationDateTime"};
    ReplyRecord record;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const bool date = elementDates.contains(it.key()) || (topLevel && it.key() == "nextUpdate");
        record.insert(it.key(), date ? formatDateTime(it.value().toString()) : fieldText(it.value()));
    }
    return record;
}

}  // namespace

ReplyList Requester::parseJson(QByteArray text, QString& error)
{
    error.clear();
    QJsonParseError parseError;
    QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    // fromJson() takes only an object or an array at the top, so a bare value is wrapped and tried
    // again: true becomes { "value":true} and gives one record with value "true". If that fails
    // too, error holds the wrapped text.
    if (parseError.error != QJsonParseError::NoError) {
        const QByteArray wrapped = "{ \"value\":" + text + "}";
        document = QJsonDocument::fromJson(wrapped, &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            error = QString::fromUtf8(wrapped);
            return ReplyList();
        }
    }
    ReplyList list;
    if (document.isObject()) {
        list << recordOf(document.object(), true);
    } else if (document.isArray()) {
        for (const QJsonValue& element : document.array()) {
            // Elements that are not objects are taken as identifiers: ["a1","b2"] gives two
            // records with usi "a1" and "b2". An empty object goes the same way and gives an empty
            // usi.
            if (element.isObject() && !element.toObject().isEmpty())
                list << recordOf(element.toObject(), false);
            else
                list << ReplyRecord{{"usi", element.toString()}};
        }
    }
    return list;
}

// Has the "code" and "message" fields of a service error, so callers can test both alike.
ReplyList Requester::makeErrorReply(QString message, int code)
{
    return ReplyList{ReplyRecord{{"code", QString::number(code)}, {"message", message}}};
}

// Each node is put in front of the one before, so the chain runs from the last record to the
// first: A, B, C gives head, C, B, A. The head carries no certificate, and an empty list gives the
// head alone. A record without usi or subject still gets a node, with neither field set.
std::shared_ptr<CertsChain> Requester::buildChain(const ReplyList& list)
{
    std::shared_ptr<CertsChain> current;
    for (const ReplyRecord& record : list) {
        auto node = std::make_shared<CertsChain>();
        if (record.contains("usi") && record.contains("subject")) {
            node->usi = record.value("usi");
            node->subject = extractCN(record.value("subject"));
        }
        node->next = current;
        current = node;
    }
    auto head = std::make_shared<CertsChain>();
    head->next = current;
    return head;
}
