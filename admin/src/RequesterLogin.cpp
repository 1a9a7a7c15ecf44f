// Log-in and log-out, the password and entropy exchanges, and runs of the
// service program as a command-line tool.
#include "Requester.h"

#include "Identity.h"
#include "Interaction.h"
#include "Settings.h"
#include "platform/Processes.h"


#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string.h>

namespace {

// Log-in and log-out share this path: testConnection() sends a POST to it and deleteUser() a
// DELETE.
const char* const loginPath = "api/authenticate/user";

// The service program beside the GUI's own executable.
QString serviceProgram() { return QCoreApplication::applicationDirPath() + "/Talvex"; }

const char* const elevator = "/usr/bin/pkexec";

// The service's address template at the port: only the port's ASCII digits count.
QString serviceUrl(const QString& port)
{
    QString digits;
    for (const QChar c : port) {
        if (c >= '0' && c <= '9')
            digits += c;
    }
    return "http://127.0.0.1:" + digits + "/%1";
}

// A text as the content of a JSON string body: "…" with JSON escapes.
QByteArray jsonString(const QString& text)
{
    // A QJsonDocument holds an array or an object, not a bare string, so the text travels in an
    // array of one and the two outer brackets are cut off: ["ab"] becomes "ab" with its quotes.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// The text of a JSON string body, or an empty text for any other body.
QString jsonStringValue(const QByteArray& body)
{
    // The brackets put back what jsonString() cuts off. A number, an object or broken JSON ends as
    // an empty text, because toString() gives one for any value that is not a string.
    const QJsonDocument document = QJsonDocument::fromJson("[" + body + "]");
    return document.isArray() ? document.array().first().toString() : QString();
}

// The words of a command as a shell reads them back: each in single quotes
// unless it holds only safe characters.
QString shellCommand(const QStringList& words)
{
    // The + asks for at least one character, so an empty word does not match and comes out as ''
    // instead of vanishing from the command.
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
    QStringList quoted;
    for (const QString& word : words) {
        if (safe.match(word).hasMatch()) {
            quoted << word;
        } else {
            QString w = word;
            // Nothing can be escaped inside single quotes, so the quoting is closed, a \' is
            // written and the quoting opened again: it's becomes 'it'\''s'.
            w.replace("'", "'\\''");
            quoted << "'" + w + "'";
        }
    }
    return quoted.join(' ');
}

}  // namespace

QString Requester::errorFilePath() const { return QDir::homePath() + "/.Talvex/errors.txt"; }

QByteArray Requester::loginBody() const
{
    const Identity id = currentIdentity();
    QJsonObject body;
    body.insert("systemUserId", id.userId);
    body.insert("systemUserName", id.userName);
    body.insert("processId", id.processId);
    body.insert("processName", id.processName);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

void Requester::setUrl(QString port)
{
    baseUrl = serviceUrl(port);
    testConnection(port);
}

// Starts a log-in from a clean state: what an earlier attempt left in the flags and the holder's
// text is cleared before the request goes out. The GUI is disabled around the request and enabled
// again once sendRequest() returns, whatever it returned.
void Requester::testConnection(QString path)
{
    passwordMode = false;
    lostSession = false;
    startingService = false;
    portElsewhere = 0;
    holderText.clear();
    // A port without digits keeps the address in use.
    if (path.contains(QRegularExpression("[0-9]"))) {
        baseUrl = serviceUrl(path);
        writeLog(logPath(), "Connect to \"" + baseUrl + "\"", INFO);
    }
    emit setGUIEnabled(false);
    emit loginStarted();
    const Identity id = currentIdentity();
    showUserName(id.userName);
    sendRequest(loginPath, RequestCode::Authenticate, {}, HttpMethod::POST, loginBody());
    emit setGUIEnabled(true);
}

// Looks for a running process of the same user whose executable is the given program, leaving out
// this process. Returns the first match, or -1.
long Requester::findServiceProcess(const QString& program)
{
    // The canonical path has its symbolic links resolved and is empty when the program does not
    // exist, in which case there is nothing to compare with.
    const std::string wanted = QFileInfo(program).canonicalFilePath().toStdString();
    if (wanted.empty())
        return -1;
    const std::string user = currentIdentity().userName.toStdString();
    for (const platform::ProcessEntry& entry : platform::listProcesses())
        if (entry.pid != ::getpid() && platform::processExecutable(entry.pid) == wanted &&
            platform::processOwnerName(entry.pid) == user)
            return entry.pid;
    return -1;
}

// Replaces the current watch with one on the given process. A pid of 0 or less only ends the
// watch, which is how the notifier's own slot and a failed findServiceProcess() use it.
void Requester::watchService(long pid)
{
    // The notifier goes before its descriptor is closed: the system may give the same number to
    // another file, and the notifier would then watch that one.
    delete serviceNotifier;
    serviceNotifier = nullptr;
    if (serviceWatch >= 0)
        ::close(serviceWatch);
    serviceWatch = pid > 0 ? platform::openProcessWatch(static_cast<pid_t>(pid)) : -1;
    if (serviceWatch < 0)
        return;
    serviceNotifier = new QSocketNotifier(serviceWatch, QSocketNotifier::Read, this);
    connect(serviceNotifier, &QSocketNotifier::activated, this, [this] {
        // The watch ends first, since a descriptor that stays readable would activate the notifier
        // again and again.
        watchService(-1);
        if (!connected)
            return;
        // A restarted service no longer knows this log-in.
        writeLog(logPath(), "The service has ended: the log-in is lost", INFO);
        // Set before loseLogin() so that the flag is already in place while that runs.
        lostSession = true;
        loseLogin();
    });
}

// 40 bytes are 320 bits, and at 5 bits a character that makes exactly 64 characters with nothing
// left to pad. answerLogin() relies on the alphabet too: it puts the token's end into a file name,
// and no slash or dot can get there.
bool Requester::isServiceToken(const QString& text)
{
    // 40 random bytes in unpadded base32 (RFC 4648): 64 capital letters and digits 2 to 7.
    if (text.size() != 64)
        return false;
    for (const QChar c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7')))
            return false;
    return true;
}

// Turns the reply to a log-in into the connected state. The token's form is checked before
// anything is stored, and success is announced only after the marker file exists.
void Requester::answerLogin(int status, const ReplyList& list)
{
    if (status != 200 || list.isEmpty()) {
        connected = false;
        emit sendConnectionRez(false);
        return;
    }
    const QString token = list.first().value("value");
    if (!isServiceToken(token)) {
        // Not what the service answers: whoever it was, no marker is made.
        writeLog(logPath(), "Login answered with a token of another form: refused", ERROR);
        connected = false;
        showError(tr("Ответ на вход не похож на ответ СКЗИ: вход не выполнен."));
        emit sendConnectionRez(false);
        return;
    }
    // When no process is found the pid is -1: the log-in goes on, just without a watch.
    watchService(findServiceProcess(serviceProgram()));
    connected = true;
    authToken = token.toUtf8();

    const QString folder = QDir::homePath() + "/.Talvex/tokens";
    if (!makeOwnerOnlyFolder(folder))
        throw ExceptionBox(tr("Не удалось создать папку:\r\n") + folder);
    // Only the last ten characters of the token go into the name, so the folder's listing does not
    // show a whole token.
    tokenFilePath = folder + "/" + QString::fromUtf8(authToken.right(10)) + ".tvxt";
    // The file is closed without a byte written: its name is all it tells. O_NOFOLLOW makes the
    // open fail if a symbolic link stands at that name, and 0600 keeps a newly made file to its
    // owner.
    const int fd = ::open(QFile::encodeName(tokenFilePath).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw ExceptionBox(tr("Не удалось создать файл:\r\n") + tokenFilePath);
    ::close(fd);
    emit sendConnectionRez(true);
}

// Asks the service to end the session. Nothing changes here yet: the marker file is removed in
// answerLogout().
void Requester::deleteUser()
{
    sendRequest(loginPath, RequestCode::DeleteUser, {}, HttpMethod::DELETE, {});
}

void Requester::answerLogout(int status)
{
    if (status == 200 && connected) {
        // A marker that is already gone is no error; one that exists and cannot be removed is.
        if (QFile::exists(tokenFilePath) && !QFile::remove(tokenFilePath))
            throw ExceptionBox(tr("Не удалось удалить файл:\r\n") + tokenFilePath);
        return;
    }
    if (status == 401) {
        // The session had already gone (the service was restarted): nothing to
        // tell the user; its marker is of no use any more.
        writeLog(logPath(), "Log-out found no session", INFO);
        // The path is empty when no log-in has got as far as naming a marker.
        if (!tokenFilePath.isEmpty())
            QFile::remove(tokenFilePath);
        return;
    }
    writeLog(logPath(), "Error while delete user request", ERROR);
}

// Puts the password where the given request expects it. Three codes take a bare JSON string as the
// whole body, an empty body becomes an object with "pin" alone, and any other body must be a JSON
// object that gains one field. If it is not, ok turns false and the body comes back unchanged.
QByteArray Requester::insertPin(RequestCode::Code code, const QByteArray& body, const QByteArray& pin,
                                bool newPassword, bool* ok)
{
    *ok = true;
    const QString text = QString::fromUtf8(pin);
    if (code == RequestCode::DeleteKey || code == RequestCode::ExportKey ||
        code == RequestCode::SelftestRng)
        return jsonString(text);
    if (body.isEmpty())
        return QJsonDocument(QJsonObject{{"pin", text}}).toJson(QJsonDocument::Compact);
    // Requests that deal with two passwords name them apart; newPassword says which one was just
    // asked for. For SetPin, the old one goes into "old" and the new one into "new".
    QString field = "pin";
    if (code == RequestCode::PostCsrs)
        field = newPassword ? "newPin" : "currentCertKeyPin";
    else if (code == RequestCode::SetPin)
        field = newPassword ? "new" : "old";
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) {
        *ok = false;
        return body;
    }
    QJsonObject object = document.object();
    // insert() replaces a field of the same name, so after a wrong password the next try
    // overwrites it, while other fields, such as a password entered in an earlier round, stay.
    object.insert(field, text);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Gets what the service lacked, entropy or a password, and sends the same request again. A
// negative number of tries means that a new password is to be chosen, not an existing one entered.
ReplyList Requester::retryRequest(int tries, QString path, RequestCode::Code code, QString context,
                                  HttpMethod::Method method, QByteArray body, bool entropy)
{
    if (entropy) {
        QStringList arguments{"init-rng"};
        QByteArray input;
        // An empty JSON string is two bytes, the quotes alone, so only a longer body carries a
        // password.
        if (code == RequestCode::SelftestRng && body.size() > 2) {
            // The password goes on standard input, never on the command line.
            arguments = QStringList{"selftest-rng", "--pin=-"};
            input = jsonStringValue(body).toUtf8() + "\n";
        }
        const bool done = runProcess("Talvex", arguments, -1, input);
        input.fill('\0');
        if (!done)
            return makeErrorReply("biorng test canceled or got error", 0);
        // The command has already done the self-test, so with a log-in in place there is nothing
        // left to ask the service. Without one, the log-in comes first and the request is then
        // sent.
        if (code == RequestCode::SelftestRng) {
            if (connected)
                return ReplyList();
            testConnection();
            return sendRequest(path, code, context, method, body);
        }
        // This request is itself the log-in, so calling testConnection() first would log in twice.
        if (code == RequestCode::Authenticate)
            return sendRequest(path, code, context, method, body);
        testConnection();
        return sendRequest(path, code, context, method, body);
    }

    if (passwordWindowParams.isEmpty())
        return makeErrorReply("Password window parameters are empty", 0);
    int state = 0;
    char password[64];
    std::memset(password, 0, sizeof password);
    // Two signs mean that there is no password: a state of 499 or a result of 0. Either ends the
    // request with code 1224.
    const int shown = showPasswordWindow(&state, password, tries, passwordWindowParams);
    if (state == 499 || shown == 0) {
        explicit_bzero(password, sizeof password);
        return makeErrorReply("Password canceled by user or got error!", 1224);
    }
    // strnlen() stops at the buffer's 64 bytes even if no zero byte ends the password.
    QByteArray pin(password, int(strnlen(password, sizeof password)));
    // explicit_bzero() and not memset(): the compiler may drop a memset() on a buffer that is not
    // read afterwards.
    explicit_bzero(password, sizeof password);
    bool inserted = false;
    const QByteArray newBody = insertPin(code, body, pin, tries < 0, &inserted);
    pin.fill('\0');
    if (!inserted) {
        writeLog(logPath(), "Can't insert the password into the request body", ERROR);
        return makeErrorReply("Password canceled by user or got error!", 1224);
    }
    return sendRequest(path, code, context, method, newBody);
}

// Splits the window's texts at semicolons and opens one of two windows. Six fields are enough for
// a new password; entering an existing one needs a seventh, the error text. Returns 0 when fields
// are missing, which retryRequest() takes as a cancel.
int Requester::showPasswordWindow(int* state, char* password, int tries, QString params)
{
    const QStringList parts = params.split(';');
    if (parts.size() < 6 || (tries >= 0 && parts.size() < 7)) {
        writeLog(logPath(), "Wrong PasswordWindow parameters number", ERROR);
        return 0;
    }
    PasswordTexts texts;
    texts.title = parts[0].toUtf8();
    texts.windowText = parts[1].toUtf8();
    texts.registryText = parts[2].toUtf8();
    texts.registry = parts[3].toUtf8();
    // The word "null" in a field means that there is no such text, which is kept apart from an
    // empty one.
    texts.noContainerText = parts[4] == "null";
    texts.noContainer = parts[5] == "null";
    if (!texts.noContainerText)
        texts.containerText = parts[4].toUtf8();
    if (!texts.noContainer)
        texts.container = parts[5].toUtf8();
    Interaction& ui = Interaction::current();
    if (tries < 0)
        return ui.newPasswordWindow(state, password, texts);
    // A text given in the seventh field wins over the count. With "null" there and 3 tries left,
    // the user reads that 3 remain; with "null" and a count outside 1 to 9, no error text is set.
    if (tries >= 1 && tries <= 9 && parts[6] == "null")
        texts.errorText = (tr("Был введён неверный пароль. Осталось попыток:") + QString::number(tries)).toUtf8();
    else if (parts[6] != "null")
        texts.errorText = parts[6].toUtf8();
    return ui.passwordWindow(state, password, texts);
}

// Runs the service program and tells whether it succeeded. The name "runas" only selects the run
// through pkexec; any other name runs the same program directly and serves for the log alone.
bool Requester::runProcess(QString program, QStringList arguments, int msecs, QByteArray input,
                           QByteArray* output)
{
    // An error file left from an earlier run must go first, or readErrorFile() would report that
    // old failure as this one's.
    const QString errorFile = errorFilePath();
    if (QFile::exists(errorFile))
        QFile::remove(errorFile);
    // This argument has to stay last: the command shown to the user below is made by cutting off
    // the last one.
    arguments << "--errorfile=" + errorFile;

    Interaction& ui = Interaction::current();
    const bool elevated = program == "runas";
    ProgramRun run;
    if (elevated) {
        // pkexec runs the program as root without our HOME: name the user.
        const QStringList command = QStringList{serviceProgram(),
                                                "--user=" + currentIdentity().userName} +
                                    arguments;
        run = ui.runProgram(elevator, command, input, msecs);
    } else {
        run = ui.runProgram(serviceProgram(), arguments, input, msecs);
    }
    // Handed over before the checks, so the caller has the output of a failed run as well.
    if (output)
        *output = run.output;
    // pkexec ends with 126 when the user dismissed its dialog and with 127
    // when it could not get the rights (no authentication agent, not allowed).
    const bool refused = elevated && run.finished && (run.exitCode == 126 || run.exitCode == 127);
    if (!run.started || refused) {
        writeLog(logPath(), "Process " + program + " " + arguments.join(' ') + " not running!",
                 ERROR);
        if (elevated) {
            // pkexec itself has just failed: the command is for a root
            // shell (su -, sudo -i), without it.
            QStringList command{serviceProgram(), "--user=" + currentIdentity().userName};
            command << arguments.mid(0, arguments.size() - 1);  // less our error file
            popCursor();
            ui.messageBox(Interaction::Box::Warning, nullptr, tr("Ошибка"),
                          tr("Для этого действия нужны права администратора, но получить их не "
                             "удалось: программа повышения прав не запустилась или в правах "
                             "отказано. Выполните эту команду в оболочке администратора (root), "
                             "например после «su -» или «sudo -i»:") +
                              "\n\n" + shellCommand(command));
        }
        return false;
    }
    // Success is judged by the error file, not by the exit code.
    return readErrorFile();
}

// Reports the failure that the program left in its error file. A missing file or an empty first
// line means success. A file with an error stays on disk until the next runProcess() removes it.
bool Requester::readErrorFile()
{
    QFile file(errorFilePath());
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        showStatusMessage(tr("Не удалось открыть файл ERROR_FILE!"));
        writeLog(logPath(), "Can't open file: \"" + file.fileName() + "\"", ERROR);
        return false;
    }
    QString line = QString::fromUtf8(file.readLine());
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty()) {
        file.close();
        file.remove();
        return true;
    }
    file.close();
    writeLog(logPath(), "Error occurs with the process: " + line, ERROR);
    const int blank = line.indexOf(' ');
    QString word = blank < 0 ? line : line.left(blank);
    // For "[1138] Error parsing", the word "[1138]" is reduced to 1138 and the message is "Error
    // parsing". A word without digits gives code 0, which takes the default branch.
    word.remove(QRegularExpression("[^0-9]"));
    const int code = word.toInt();
    const QString message = blank < 0 ? QString() : line.mid(blank + 1);
    QString text;
    switch (code) {
    case 1133:
        text = tr("Ошибка обработки файла!");
        break;
    // This code counts as a failure but shows no box; only the log has it.
    case 1174:
        return false;
    default:
        // A known cause gets a sentence of its own, with the program's line as the details; for an
        // unknown one the program's message is shown as it is.
        text = userFailureText(code, message);
        if (!text.isEmpty()) {
            popCursor();
            Interaction::current().detailedBox(Interaction::Box::Warning, nullptr, tr("Ошибка"), text, line);
            return false;
        }
        text = message;
        break;
    }
    popCursor();
    Interaction::current().messageBox(Interaction::Box::Warning, nullptr, tr("Ошибка"), text);
    return false;
}

// Finds a sentence for the user, or returns an empty text when no rule fits. The rules run from
// the exact to the general, so their order matters.
QString Requester::userFailureText(int code, const QString& message)
{
    // "[1138] Error parsing PEM file …: block 2 of 2: [1136] Self-signed …":
    // the innermost code and its own words say what went wrong. What stands
    // between backquotes (a path, a name) is the user's, never a code.
    static const QRegularExpression quoted(QStringLiteral("`[^`]*`"));
    static const QRegularExpression inner(QStringLiteral("\\[(\\d+)\\]\\s*"));
    QString unquoted = message;
    for (auto it = quoted.globalMatch(message); it.hasNext();) {
        const QRegularExpressionMatch q = it.next();
        // Quoted parts are overwritten with as many blanks, not removed, so that a position found
        // in unquoted is also valid in message.
        unquoted.replace(q.capturedStart(), q.capturedLength(), QString(q.capturedLength(), ' '));
    }
    QRegularExpressionMatch last;
    for (auto it = inner.globalMatch(unquoted); it.hasNext();)
        last = it.next();
    if (last.hasMatch()) {
        // The part after the last code holds no further code outside backquotes, so this goes one
        // level deep. In the example above, 1136 and "Self-signed …" are tried first; if they give
        // no sentence, the rules below run with 1138.
        const QString sentence = userFailureText(last.captured(1).toInt(), message.mid(last.capturedEnd()));
        if (!sentence.isEmpty())
            return sentence;
    }
    if (code == 1140 || code == 409)
        return tr("Данный сертификат уже присутствует в хранилище.");
    if (code == 1136 && unquoted.contains("Self-signed", Qt::CaseInsensitive))
        return tr("Самоподписанный сертификат можно добавить только в хранилище доверенных "
                  "корневых сертификатов (TrustedCA), а не в хранилище личных сертификатов.");
    // What the decoders say of a file that is no certificate or list at all.
    static const QRegularExpression undecodable(
        QStringLiteral("^(BER|DER|PEM|ASN\\.1)\\b|Decoding failed|Tag mismatch|No PEM header|"
                       "Unexpected end|Invalid BER|Invalid certificate(?! request)|Invalid CRL"),
        QRegularExpression::CaseInsensitiveOption);
    // The ^ binds only the format names at the start; the other phrases match anywhere. The (?!
    // request) keeps a failed certificate request from being called a wrong file type.
    if (undecodable.match(unquoted).hasMatch())
        return tr("Файл не того типа: его не удалось прочитать как сертификат или список отзыва "
                  "сертификатов в формате DER или PEM.");
    if (unquoted.contains("expired", Qt::CaseInsensitive))
        return tr("Срок действия сертификата истёк.");
    // Comes last because 1138 covers PEM failures of many kinds, and the rules above may know the
    // reason.
    if (code == 1138)
        return tr("Не удалось прочитать файл PEM: его содержимое повреждено или не поддерживается.");
    return QString();
}
