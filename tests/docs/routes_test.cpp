// docs/routes.md against a started service, as installed: a plain account
// runs the service and the document's examples, in its order, with the real
// curl; the machine's trusted store is root's, and root's steps (`sudo ...`)
// run as root. Each answer is compared with the one the document shows, and
// every route template the service registers has an example.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ClaimedPort.h"
#include "FixedSeed.h"
#include "HttpClient.h"
#include "Program.h"
#include "TemporaryHome.h"
#include "TimeScale.h"
#include "UnixAccount.h"

namespace {

using namespace std::chrono_literals;
using testservice::readFile;
using testservice::writeFile;

// What a placeholder may stand for. A value of fixed length is taken whole;
// one of open length is the longest run of fitting characters, so that the
// document's text after it must not begin with one.
struct Kind {
    std::function<bool(char)> fits;
    size_t length = 0;   // 0: one character or more
    std::string shape;   // instead of fits and length: '9' a digit, others as they are
    bool varies = false; // stands anew for any value at each appearance
};

bool capital(char c) { return c >= 'A' && c <= 'Z'; }
bool base32(char c) { return capital(c) || (c >= '2' && c <= '7'); }
bool base64(char c)
{
    return capital(c) || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}
bool plainText(char c) { return c != '"' && c != '\\' && c != '<' && c != '>' && c != '\n'; }

// The kinds the document's table of placeholders may name.
const std::map<std::string, Kind>& kinds()
{
    static const std::map<std::string, Kind> table = {
        {"token", {base32, 64, "", false}},
        {"key USI", {base32, 52, "", false}},
        {"USI", {capital, 32, "", false}},
        {"base64", {base64, 0, "", false}},
        {"text", {plainText, 0, "", false}},
        {"time", {nullptr, 0, "9999-99-99T99:99:99Z", true}},
    };
    return table;
}

struct Answer {
    int status = 0;
    std::string reason;
    std::string contentType;  // "" when the answer shows no Content-Type
    std::string body;
};

// A shell block of the document: an example (a curl command with the answer
// shown after it) or a step that prepares the next examples.
struct Block {
    size_t line = 0;
    std::string route;  // "METHOD /api/template" of the heading above an example
    std::string commands;
    std::optional<Answer> answer;
};

struct Document {
    std::map<std::string, std::string> placeholders;  // name -> kind
    std::vector<std::string> routes;                  // route headings in order
    std::vector<Block> blocks;
    std::vector<std::string> problems;
};

std::string trimmed(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t");
    const size_t end = text.find_last_not_of(" \t\r");
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// A JSON text without the white space between its tokens.
std::string compactJson(const std::string& text)
{
    std::string out;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < text.size())
                out += text[++i];
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
            out += c;
        } else if (c != ' ' && c != '\n' && c != '\t') {
            out += c;
        }
    }
    return out;
}

std::string standardReason(int status)
{
    static const std::map<int, std::string> reasons = {
        {200, "OK"},           {204, "No Content"},          {401, "Unauthorized"}, {404, "Not Found"},
        {409, "Conflict"},     {500, "Internal Server Error"}, {501, "Not Implemented"}};
    const auto found = reasons.find(status);
    return found == reasons.end() ? "" : found->second;
}

// The answer block: "HTTP/1.1 <status> <reason>", an optional
// "Content-Type: <type>", a blank line and the body (a JSON body spread over
// lines for reading is compared without the white space between tokens).
std::optional<Answer> parseAnswer(const std::vector<std::string>& lines, std::string& problem)
{
    static const std::regex statusLine("HTTP/1\\.1 ([0-9]{3}) (.+)");
    std::smatch match;
    if (lines.empty() || !std::regex_match(lines[0], match, statusLine)) {
        problem = "the answer does not begin with `HTTP/1.1 <status> <reason>`";
        return std::nullopt;
    }
    Answer answer;
    answer.status = std::stoi(match[1].str());
    answer.reason = match[2].str();
    if (answer.reason != standardReason(answer.status)) {
        problem = "status " + match[1].str() + " is shown with the reason `" + answer.reason + "`";
        return std::nullopt;
    }
    size_t i = 1;
    for (; i < lines.size() && !lines[i].empty(); ++i) {
        if (lines[i].rfind("Content-Type: ", 0) != 0) {
            problem = "the answer shows a header other than Content-Type: `" + lines[i] + "`";
            return std::nullopt;
        }
        answer.contentType = lines[i].substr(14);
    }
    std::string body;
    for (size_t j = i + 1; j < lines.size(); ++j)
        body += (j > i + 1 ? "\n" : "") + lines[j];
    if (body.find('\n') != std::string::npos && (body[0] == '{' || body[0] == '['))
        body = compactJson(body);
    answer.body = body;
    return answer;
}

// The document: route headings "### <METHOD> /api/<template>"; ```sh
// blocks, each an example of the route above when a line "Answer:" and an
// ```http block follow it, else a step; the placeholders "{NAME}" of the
// table rows "| `{NAME}` | <kind> | ... |".
Document parseDocument(const std::string& text)
{
    Document document;
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);

    static const std::regex placeholderRow("\\| `\\{([A-Z][A-Z0-9_]*)\\}` \\| ([^|]+)\\|.*");
    static const std::regex routeHeading("### (GET|POST|PUT|DELETE) (/api/\\S*)");
    std::string route;
    std::set<std::string> exemplified;
    // The block that starts at `at` ("```<info>"): its lines; `at` ends after it.
    const auto fenced = [&](size_t& at) {
        std::vector<std::string> content;
        for (++at; at < lines.size() && lines[at] != "```"; ++at)
            content.push_back(lines[at]);
        ++at;
        return content;
    };
    for (size_t i = 0; i < lines.size();) {
        const std::string& line = lines[i];
        std::smatch match;
        if (std::regex_match(line, match, placeholderRow)) {
            const std::string kind = trimmed(match[2].str());
            if (kinds().count(kind) == 0)
                document.problems.push_back("line " + std::to_string(i + 1) + ": placeholder {" + match[1].str() +
                                            "} has the unknown kind `" + kind + "`");
            document.placeholders[match[1].str()] = kind;
        } else if (std::regex_match(line, match, routeHeading)) {
            route = match[1].str() + " " + match[2].str();
            document.routes.push_back(route);
        } else if (line.rfind("#", 0) == 0) {
            route.clear();
        } else if (line.rfind("```", 0) == 0 && line != "```sh") {
            if (line == "```http")
                document.problems.push_back("line " + std::to_string(i + 1) +
                                            ": an answer without the command before it");
            fenced(i);
            continue;
        }
        if (line != "```sh") {
            ++i;
            continue;
        }
        Block block;
        block.line = i + 1;
        for (const std::string& command : fenced(i))
            block.commands += command + "\n";
        size_t next = i;
        while (next < lines.size() && lines[next].empty())
            ++next;
        if (next < lines.size() && lines[next] == "Answer:") {
            ++next;
            while (next < lines.size() && lines[next].empty())
                ++next;
            std::string problem = "no ```http block after `Answer:`";
            if (next < lines.size() && lines[next] == "```http") {
                block.answer = parseAnswer(fenced(next), problem);
                i = next;
            }
            if (!block.answer)
                document.problems.push_back("line " + std::to_string(block.line) + ": " + problem);
            else if (route.empty())
                document.problems.push_back("line " + std::to_string(block.line) +
                                            ": an example outside a route's heading");
            block.route = route;
            exemplified.insert(route);
        }
        document.blocks.push_back(block);
    }
    for (const std::string& heading : document.routes)
        if (exemplified.count(heading) == 0)
            document.problems.push_back(heading + " has no example");
    if (document.placeholders.empty())
        document.problems.push_back("no table of placeholders");
    return document;
}

// The place of the first known placeholder at or after `from` in `text`:
// its position, length and name.
struct Found {
    size_t at = std::string::npos;
    size_t length = 0;
    std::string name;
};

Found nextPlaceholder(const std::string& text, size_t from, const std::map<std::string, std::string>& placeholders)
{
    for (size_t at = text.find('{', from); at != std::string::npos; at = text.find('{', at + 1)) {
        const size_t end = text.find('}', at);
        if (end == std::string::npos)
            break;
        const std::string name = text.substr(at + 1, end - at - 1);
        if (placeholders.count(name) != 0)
            return {at, end - at + 1, name};
    }
    return {};
}

std::string excerpt(const std::string& text, size_t at)
{
    const size_t begin = at > 30 ? at - 30 : 0;
    std::string part = text.substr(begin, 90);
    for (char& c : part)
        if (c == '\n')
            c = ' ';
    return (begin > 0 ? "…" : "") + part + (begin + 90 < text.size() ? "…" : "");
}

// The values of the placeholders seen in answers so far.
using Values = std::map<std::string, std::string>;

// Compares an answered text with the documented one; new placeholder values
// go into `values` when the whole text matches. The difference, or nothing.
std::optional<std::string> difference(const std::string& documented, const std::string& actual,
                                      const std::map<std::string, std::string>& placeholders, Values& values)
{
    Values seen;
    size_t d = 0;
    size_t a = 0;
    const auto differ = [&](const std::string& what) {
        return what + " at byte " + std::to_string(a) + ": shown `" + excerpt(documented, d) + "`, answered `" +
               excerpt(actual, a) + "`";
    };
    while (d < documented.size() || a < actual.size()) {
        const Found found = nextPlaceholder(documented, d, placeholders);
        const size_t literal = (found.at == std::string::npos ? documented.size() : found.at) - d;
        if (actual.compare(a, literal, documented, d, literal) != 0)
            return differ("differs");
        d += literal;
        a += literal;
        if (found.at == std::string::npos) {
            if (a != actual.size())
                return differ("goes on");
            break;
        }
        const Kind& kind = kinds().at(placeholders.at(found.name));
        std::string value;
        if (!kind.varies && (values.count(found.name) || seen.count(found.name))) {
            value = values.count(found.name) ? values.at(found.name) : seen.at(found.name);
            if (actual.compare(a, value.size(), value) != 0)
                return differ("{" + found.name + "} is not the value of its first answer");
        } else if (!kind.shape.empty()) {
            value = actual.substr(a, kind.shape.size());
            bool fits = value.size() == kind.shape.size();
            for (size_t i = 0; fits && i < value.size(); ++i)
                fits = kind.shape[i] == '9' ? (value[i] >= '0' && value[i] <= '9') : value[i] == kind.shape[i];
            if (!fits)
                return differ("{" + found.name + "} is no " + placeholders.at(found.name));
        } else {
            size_t end = a;
            while (end < actual.size() && kind.fits(actual[end]) && (kind.length == 0 || end - a < kind.length))
                ++end;
            value = actual.substr(a, end - a);
            if (value.empty() || (kind.length != 0 && value.size() != kind.length))
                return differ("{" + found.name + "} is no " + placeholders.at(found.name));
        }
        if (!kind.varies)
            seen[found.name] = value;
        d += found.length;
        a += value.size();
    }
    values.insert(seen.begin(), seen.end());
    return std::nullopt;
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

// The segments of a path, an empty last one after a closing "/".
std::vector<std::string> segments(const std::string& path)
{
    std::vector<std::string> parts(1);
    for (const char c : path) {
        if (c == '/')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// Whether a request path fits a route template ("{name}" takes one segment).
bool fits(const std::string& path, const std::string& pattern)
{
    const std::vector<std::string> got = segments(path);
    const std::vector<std::string> want = segments(pattern);
    if (got.size() != want.size())
        return false;
    for (size_t i = 0; i < got.size(); ++i) {
        const bool free = want[i].size() > 2 && want[i].front() == '{' && want[i].back() == '}';
        if (free ? got[i].empty() : got[i] != want[i])
            return false;
    }
    return true;
}

// The method and path of one curl call from its arguments.
std::pair<std::string, std::string> requestOf(const std::vector<std::string>& arguments)
{
    std::string method;
    std::string implied = "GET";
    std::string url;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if ((argument == "-X" || argument == "--request") && i + 1 < arguments.size())
            method = arguments[++i];
        else if (argument.rfind("-X", 0) == 0 && argument.size() > 2)
            method = argument.substr(2);
        else if (argument == "-d" || argument.rfind("--data", 0) == 0 || argument == "-F")
            implied = "POST";
        else if (argument == "-T" || argument == "--upload-file")
            implied = "PUT";
        else if (argument.rfind("http://", 0) == 0 && url.empty())
            url = argument;
    }
    const size_t path = url.find('/', 7);
    std::string target = path == std::string::npos ? "" : url.substr(path);
    target = target.substr(0, target.find('?'));
    return {method.empty() ? implied : method, target};
}

std::string executableOnPath(const std::string& name)
{
    const char* path = ::getenv("PATH");
    for (const std::string& folder : split(path ? path : "", ':')) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return "";
}

Document readDocument()
{
    const std::string text = readFile(TALVEX_ROUTES_DOCUMENT);
    EXPECT_FALSE(text.empty()) << "cannot read " << TALVEX_ROUTES_DOCUMENT;
    return parseDocument(text);
}

TEST(DocsRoutes, EveryRouteHeadingHasAnExample)
{
    const Document document = readDocument();
    for (const std::string& problem : document.problems)
        ADD_FAILURE() << "docs/routes.md: " << problem;
    EXPECT_FALSE(document.routes.empty());
}

class DocsRoutesService : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testsupport::UnixAccount::possible())
            GTEST_SKIP() << "docs/routes.md runs as installed (a plain account's service, the trusted store "
                            "root's): "
                         << testsupport::UnixAccount::whyNot();
        account.emplace("tvxdoc", true);
        ASSERT_TRUE(account->ready()) << account->error();
        installLayout();
        ::setenv("HOME", account->home().c_str(), 1);
        port = testsupport::claimPort();
        const testservice::Result config =
            testservice::run({"create-config", "--port=" + std::to_string(port)}, "", account->uid());
        ASSERT_EQ(config.status, 0) << config.output;
        // A small listed file keeps the integrity checks short.
        const std::filesystem::path listed = home.root / "listed.so";
        writeFile(listed, "listed library");
        testservice::writeIntegrityList(home.common / "Talvex",
                                        listed.string() + ": " + testservice::gostDigest(listed) + "\n");
        // The first log-in makes the PRNG key box (a seed and its new
        // password); the generator's check collects another seed.
        windows = home.root / "windows";
        std::filesystem::create_directories(windows);
        writeFile(windows / "answers", testsupport::seedLine() + "pin prng-password-1\n" +
                                           testsupport::seedLine(testsupport::kOtherFixedSeedHex));
        giveToAccount(windows, 0700);
        giveToAccount(windows / "answers", 0600);
        ::setenv("TALVEX_FAKE_WINDOWS", windows.c_str(), 1);
        curl = executableOnPath("curl");
        ASSERT_FALSE(curl.empty()) << "the examples need curl";
        makeCurlWrapper();
    }

    void giveToAccount(const std::filesystem::path& path, mode_t mode) const
    {
        ASSERT_EQ(::chown(path.c_str(), account->uid(), account->gid()), 0) << path;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }

    // The folders as the installation makes them: the common folder and the
    // machine's trusted store root's (0755), the account's own folder in it
    // the account's (0700); the account's working folder its own.
    void installLayout()
    {
        ASSERT_EQ(::chmod(home.root.c_str(), 0755), 0);
        const std::filesystem::path common = home.common / "Talvex";
        for (const std::filesystem::path& folder :
             {home.common, common, common / "trusted", common / "trusted" / "requests",
              common / "trusted" / "certificates", common / "trusted" / "revoked_certificates_list"}) {
            std::filesystem::create_directories(folder);
            ASSERT_EQ(::chmod(folder.c_str(), 0755), 0) << folder;
        }
        std::filesystem::create_directories(common / account->name());
        giveToAccount(common / account->name(), 0700);
        giveToAccount(home.work, 0700);
    }

    void TearDown() override { ::unsetenv("TALVEX_FAKE_WINDOWS"); }

    // "curl" found first on the examples' PATH: in an example it keeps its
    // arguments and answer in `answerFolder`, the status and content type on
    // standard output; in a step it is the real curl failing on an HTTP error.
    void makeCurlWrapper()
    {
        bin = home.root / "bin";
        answerFolder = home.root / "answer";
        std::filesystem::create_directories(bin);
        writeFile(bin / "curl",
                  "#!/bin/sh\n"
                  "if [ -z \"$TALVEX_ROUTE_ANSWER\" ]; then exec '" + curl + "' --fail \"$@\"; fi\n"
                  "if [ -e \"$TALVEX_ROUTE_ANSWER/arguments\" ]; then : > \"$TALVEX_ROUTE_ANSWER/again\"; fi\n"
                  "printf '%s\\0' \"$@\" > \"$TALVEX_ROUTE_ANSWER/arguments\"\n"
                  "exec '" + curl + "' -o \"$TALVEX_ROUTE_ANSWER/body\" -w '%{http_code}\\n%{content_type}' \"$@\"\n");
        ::chmod(bin.c_str(), 0755);
        ::chmod((bin / "curl").c_str(), 0755);
    }

    // Whether the service answers its account (it closes the test's own
    // connections: they come from root).
    bool serving(testservice::Child& child)
    {
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/authenticate/version";
        const auto end = std::chrono::steady_clock::now() + testsupport::scaled(30s);
        while (std::chrono::steady_clock::now() < end && child.running()) {
            if (account->run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", url}).second == "200")
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Runs a block's commands with bash in the working folder, as the
    // account, or as root for root's steps; its exit status, standard output
    // and error.
    struct Ran {
        int status = -1;
        std::string output;
        std::string errors;
    };
    Ran runBlock(const std::string& commands, bool example, bool asRoot = false)
    {
        const std::filesystem::path script = home.root / "block.sh";
        writeFile(script, commands);
        ::chmod(script.c_str(), 0644);
        std::error_code ignored;
        std::filesystem::remove_all(answerFolder, ignored);
        std::filesystem::create_directories(answerFolder);
        giveToAccount(answerFolder, 0700);
        const char* searched = ::getenv("PATH");
        const std::string path = bin.string() + ":" + (searched ? searched : "/usr/bin:/bin");
        const std::string as =
            asRoot ? "env HOME='" + home.home.string() + "' "
                   : "runuser -u " + account->name() + " -- env HOME='" + account->home().string() + "' ";
        const std::string command = "cd '" + home.work.string() + "' && " + as + "PATH='" + path + "' " +
                                    (example ? "TALVEX_ROUTE_ANSWER='" + answerFolder.string() + "' " : "") +
                                    testsupport::timeoutCommand(120) + "bash -eo pipefail '" + script.string() +
                                    "' > '" + (home.root / "out").string() + "' 2> '" +
                                    (home.root / "err").string() + "' < /dev/null";
        Ran ran;
        const int status = std::system(command.c_str());
        ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ran.output = readFile(home.root / "out");
        ran.errors = readFile(home.root / "err");
        return ran;
    }

    // Root's step: every line a `sudo` of the installed program, which here
    // is the build's; the commands to run as root, or nothing.
    static std::optional<std::string> rootStep(const std::string& commands)
    {
        const std::string sudo = "sudo /opt/talvex/bin/Talvex ";
        std::string text;
        for (const std::string& line : split(commands, '\n')) {
            if (line.empty())
                continue;
            if (line.rfind(sudo, 0) != 0)
                return std::nullopt;
            text += "'" + std::string(TALVEX_PROGRAM) + "' " + line.substr(sudo.size()) + "\n";
        }
        return text.empty() ? std::nullopt : std::optional<std::string>(text);
    }

    // An answer with the test's common folder written as the installed one.
    std::string asInstalled(std::string text) const
    {
        const std::string common = home.common.string();
        for (size_t at = text.find(common); at != std::string::npos; at = text.find(common, at))
            text.replace(at, common.size(), "/var/lib");
        return text;
    }

    // The block's commands with this service's port and the values of the
    // placeholders; the first placeholder without a value when there is one.
    std::optional<std::string> substituted(const std::string& commands, const Document& document,
                                           std::string& missing) const
    {
        std::string text;
        size_t from = 0;
        while (true) {
            const Found found = nextPlaceholder(commands, from, document.placeholders);
            text += commands.substr(from, found.at == std::string::npos ? std::string::npos : found.at - from);
            if (found.at == std::string::npos)
                break;
            if (values.count(found.name) == 0) {
                missing = found.name;
                return std::nullopt;
            }
            text += values.at(found.name);
            from = found.at + found.length;
        }
        const std::string shown = "127.0.0.1:8080";
        for (size_t at = text.find(shown); at != std::string::npos; at = text.find(shown, at))
            text.replace(at, shown.size(), "127.0.0.1:" + std::to_string(port));
        return text;
    }

    // Runs one example and compares its answer; the difference, or nothing.
    std::optional<std::string> check(const Block& block, const Document& document, const std::string& commands)
    {
        const Ran ran = runBlock(commands, true);
        if (!std::filesystem::exists(answerFolder / "arguments"))
            return "ran no curl (exit status " + std::to_string(ran.status) + "): " + ran.errors;
        if (std::filesystem::exists(answerFolder / "again"))
            return "runs curl more than once";
        const std::vector<std::string> arguments = split(readFile(answerFolder / "arguments"), '\0');
        const auto [method, path] = requestOf(arguments);
        const std::string template_ = block.route.substr(block.route.find(' ') + 1);
        if (block.route.substr(0, block.route.find(' ')) != method || !fits(path, template_))
            return "the command asks " + method + " " + path + ", not the route of its heading";
        const std::vector<std::string> written = split(ran.output, '\n');
        if (ran.status != 0 || written.empty())
            return "curl failed (exit status " + std::to_string(ran.status) + "): " + ran.errors;
        const Answer& shown = *block.answer;
        const std::string status = written[0];
        const std::string type = written.size() > 1 ? written[1] : "";
        if (status != std::to_string(shown.status))
            return "answered status " + status + ", shown " + std::to_string(shown.status) + "; body `" +
                   excerpt(readFile(answerFolder / "body"), 0) + "`";
        if (type != shown.contentType)
            return "answered Content-Type `" + type + "`, shown `" + shown.contentType + "`";
        const std::string body = asInstalled(readFile(answerFolder / "body"));
        if (auto differs = difference(shown.body, body, document.placeholders, values))
            return "the body " + *differs + "; the whole body answered:\n" + body;
        return std::nullopt;
    }

    testsupport::TemporaryHome home;
    std::optional<testsupport::UnixAccount> account;
    uint16_t port = 0;
    std::filesystem::path windows, bin, answerFolder;
    std::string curl;
    Values values;
};

TEST_F(DocsRoutesService, ExamplesAnswerAsShownAndCoverEveryRoute)
{
    const Document document = readDocument();
    ASSERT_TRUE(document.problems.empty()) << "docs/routes.md: " << document.problems.front();

    testservice::Child service({"start"}, "", account->uid());
    ASSERT_TRUE(serving(service)) << service.output();

    for (const Block& block : document.blocks) {
        const std::string place = "at line " + std::to_string(block.line) + " of docs/routes.md";
        const std::string where = block.answer ? block.route + " (example " + place + ")" : "the step " + place;
        std::string missing;
        const std::optional<std::string> commands = substituted(block.commands, document, missing);
        if (!commands) {
            ADD_FAILURE() << where << ": uses {" << missing << "} before an answer gave it";
            continue;
        }
        if (!block.answer) {
            const std::optional<std::string> asRoot = rootStep(*commands);
            const Ran ran = runBlock(asRoot ? *asRoot : *commands, false, asRoot.has_value());
            if (ran.status != 0)
                ADD_FAILURE() << where << ": ended with exit status " << ran.status << ": " << ran.errors;
            continue;
        }
        if (const std::optional<std::string> differs = check(block, document, *commands))
            ADD_FAILURE() << where << ": " << *differs;
    }

    // The router's table: every template the service registered.
    std::set<std::string> registered;
    std::istringstream log(service.output());
    const std::string mark = "Register resource ";
    for (std::string line; std::getline(log, line);)
        if (const size_t at = line.find(mark + "/api"); at != std::string::npos)
            registered.insert(trimmed(line.substr(at + mark.size())));
    EXPECT_GT(registered.size(), 10u) << service.output();
    std::set<std::string> documented;
    for (const std::string& route : document.routes) {
        const std::string template_ = route.substr(route.find(' ') + 1);
        documented.insert(template_);
        if (registered.count(template_) == 0)
            ADD_FAILURE() << route << " is shown in docs/routes.md, but the service registers no such route";
    }
    for (const std::string& template_ : registered)
        if (documented.count(template_) == 0)
            ADD_FAILURE() << "the service serves " << template_ << ", which has no example in docs/routes.md";

    // Every window the examples opened had its scripted answer.
    const std::string calls = readFile(windows / "calls.log");
    EXPECT_EQ(calls.find("\"answer\":\"none\""), std::string::npos) << calls;

    ASSERT_EQ(testservice::run({"stop"}, "", account->uid()).status, 0);
    EXPECT_EQ(service.wait(30s), 1) << service.output();
}

}  // namespace
