#include "RequestLines.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "LineSink.h"
#include "LogMarks.h"

namespace logging {

const char* const clientSpecifier = "%client";

namespace {

// What the client specifier gives a held line in its two builds: the one
// place where they differ by these is where the client goes once it is
// known which client the line names.
const char firstMark = '\x01';
const char secondMark = '\x02';
// Lines of an unaccepted request kept: the first and the last of them.
const size_t heldFirst = 8;
const size_t heldLast = 8;
// Kinds of unaccepted requests counted one by one in a period; the others together.
const size_t kindLimit = 32;
// Bytes a period's unaccepted requests may write: their held lines, and the
// summary lines of the period.
const size_t heldBudget = 8192;
const size_t summaryBudget = 6144;
// Bytes a period's unaccepted requests may write at once as the reasons of
// a stop (ReasonLines); past them those lines are held like the others.
const size_t reasonBudget = 8192;
// What a summary line adds to its text (time, level) when it is counted.
const size_t lineFrame = 64;

// A line as it is held: its level, its text without the client, and where
// the client goes.
struct HeldLine {
    el::Level level;
    std::string text;
    size_t clientAt;

    std::string naming(const std::string& client) const
    {
        if (clientAt == std::string::npos)
            return text;
        std::string line = text;
        return line.insert(clientAt, client);
    }
};

// How much a line tells: a fatal line most, a trace line least.
int weight(el::Level level)
{
    switch (level) {
    case el::Level::Fatal:
        return 5;
    case el::Level::Error:
        return 4;
    case el::Level::Warning:
        return 3;
    case el::Level::Info:
        return 2;
    case el::Level::Debug:
        return 1;
    default:
        return 0;
    }
}

// The client a request's lines name until it is accepted: its peer's account.
std::string peerClient(const std::optional<uint32_t>& peerUid)
{
    return peerUid ? "[uid " + std::to_string(*peerUid) + "] " : std::string("[uid unknown] ");
}

// This thread's request.
struct RequestState {
    int depth = 0;  // open scopes
    bool accepted = false;
    std::string client;  // with its trailing blank, or empty
    std::string method, route;
    std::optional<uint32_t> peerUid;
    int status = 0;
    size_t lines = 0;  // held while unaccepted
    std::vector<HeldLine> held;  // the first of them
    std::deque<HeldLine> last;   // the last ones after those
    bool errors = false;         // an error line among them
    std::string sample;  // the first of the most telling level, level and message
    int sampleWeight = -1;
    char holding = 0;           // the mark of a held line being built
    bool serviceLines = false;  // lines of the service's own, for now
    int reasons = 0;            // open ReasonLines
    bool reasonsHeld = false;   // the reasons budget did not take a line of it

    // The held lines in their order (the first, then the last ones).
    std::vector<HeldLine> allHeld()
    {
        std::vector<HeldLine> all(held.begin(), held.end());
        all.insert(all.end(), last.begin(), last.end());
        held.clear();
        last.clear();
        return all;
    }

    void hold(HeldLine line)
    {
        if (held.size() < heldFirst) {
            held.push_back(std::move(line));
            return;
        }
        last.push_back(std::move(line));
        if (last.size() > heldLast)
            last.pop_front();
    }

    // The held lines in their order (the first, then the last ones), naming the client.
    std::vector<std::pair<el::Level, std::string>> takeHeld()
    {
        std::vector<std::pair<el::Level, std::string>> taken;
        for (const HeldLine& line : held)
            taken.emplace_back(line.level, line.naming(client));
        for (const HeldLine& line : last)
            taken.emplace_back(line.level, line.naming(client));
        held.clear();
        last.clear();
        return taken;
    }

    void reset()
    {
        const bool service = serviceLines;
        *this = RequestState();
        serviceLines = service;
    }
};

RequestState& requestState()
{
    thread_local RequestState state;
    return state;
}

using Lines = std::vector<std::pair<el::Level, std::string>>;

// Writes lines of a request as they are.
void writeHeld(const Lines& lines);
// Whether the reasons budget of the period takes a line of `bytes`; it is
// counted when it does.
bool admitReason(size_t bytes);

// A line of an unaccepted request as it is held. It is built twice, its
// client specifier giving a different mark each time: the one place where
// the two differ by those marks is where the client goes, whatever bytes
// the message holds (a date that moved on between them differs elsewhere,
// by digits). Without a client specifier there is no such place.
HeldLine heldLine(const el::LogMessage* message)
{
    RequestState& request = requestState();
    for (int tries = 1;; ++tries) {
        request.holding = firstMark;
        std::string first = message->logger()->logBuilder()->build(message, true);
        request.holding = secondMark;
        const std::string second = message->logger()->logBuilder()->build(message, true);
        request.holding = 0;
        // A date of another length (a new month's name) between the builds: once more.
        if (first.size() != second.size() && tries < 3)
            continue;
        size_t clientAt = std::string::npos;
        if (first.size() == second.size())
            for (size_t at = 0; at < first.size() && clientAt == std::string::npos; ++at)
                if (first[at] == firstMark && second[at] == secondMark)
                    clientAt = at;
        if (clientAt != std::string::npos)
            first.erase(clientAt, 1);
        return {message->level(), std::move(first), clientAt};
    }
}

// The unaccepted requests of the current period, by kind, and the bytes
// their lines wrote in it.
class Summary {
public:
    // Counts a request that ended unaccepted and gives its lines that are
    // written: those of the first of its kind in the period, as far as the
    // period's budget goes; the others are only counted.
    Lines count(RequestState& request)
    {
        const std::string kind = kindOf(request);
        Lines lines = request.takeHeld();
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = kinds_.find(kind);
        if (found == kinds_.end() && kinds_.size() >= kindLimit) {
            ++others_.requests;
            others_.lines += request.lines;
            return {};
        }
        const bool first = found == kinds_.end();
        if (first) {
            found = kinds_.emplace(kind, Kind()).first;
            found->second.foreign = !request.peerUid || *request.peerUid != ::geteuid();
            found->second.errors = request.errors;
        }
        Kind& counted = found->second;
        ++counted.requests;
        size_t written = 0;
        if (first) {
            while (written < lines.size() && heldBytes_ + lines[written].second.size() <= heldBudget)
                heldBytes_ += lines[written++].second.size();
        }
        // Lines of this request lost between the first and the last ones count as withheld too.
        const size_t withheld = request.lines - written;
        lines.resize(written);
        if (withheld != 0) {
            ++counted.withheldRequests;
            counted.lines += withheld;
            if (request.sampleWeight > counted.sampleWeight) {
                counted.sampleWeight = request.sampleWeight;
                counted.sample = request.sample;
            }
        }
        return lines;
    }

    // The summary lines of the period when it has ended (or `now`), kinds
    // with error lines first, as many as the budget takes; the period begins anew.
    Lines take(bool now)
    {
        Lines taken;
        std::lock_guard<std::mutex> guard(mutex_);
        const auto at = std::chrono::steady_clock::now();
        if (!now && at - begun_ < period_)
            return taken;
        const std::string during = "Requests without an accepted token in the last " +
                                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(at - begun_).count()) +
                                   " s: ";
        std::vector<const std::pair<const std::string, Kind>*> order;
        for (const auto& entry : kinds_)
            if (entry.second.withheldRequests != 0)
                order.push_back(&entry);
        std::stable_sort(order.begin(), order.end(),
                         [](const auto* a, const auto* b) { return a->second.errors && !b->second.errors; });
        size_t bytes = 0;
        Kind further = others_;
        for (const auto* entry : order) {
            const Kind& counted = entry->second;
            std::string line = during + entry->first + ": " + std::to_string(counted.requests) + " requests, " +
                               std::to_string(counted.withheldRequests) + " of them not logged (" +
                               std::to_string(counted.lines) + " lines)";
            if (!counted.sample.empty())
                line += ", such as: " + counted.sample;
            if (bytes + line.size() + lineFrame > summaryBudget) {
                further.requests += counted.requests;
                further.lines += counted.lines;
                continue;
            }
            bytes += line.size() + lineFrame;
            taken.emplace_back(counted.foreign ? el::Level::Warning : el::Level::Info, line);
        }
        if (further.requests != 0)
            taken.emplace_back(el::Level::Warning, during + std::to_string(further.requests) +
                                                       " requests of further kinds, not logged (" +
                                                       std::to_string(further.lines) + " lines)");
        kinds_.clear();
        others_ = Kind();
        heldBytes_ = 0;
        reasonBytes_ = 0;
        begun_ = at;
        return taken;
    }

    // Whether the period's reasons budget takes `bytes` more, counting them if so.
    bool admitReason(size_t bytes)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (reasonBytes_ + bytes > reasonBudget)
            return false;
        reasonBytes_ += bytes;
        return true;
    }

    void setPeriod(std::chrono::milliseconds period)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        period_ = period;
    }

    static Summary& instance()
    {
        static Summary summary;
        return summary;
    }

private:
    struct Kind {
        size_t requests = 0;
        size_t withheldRequests = 0;  // whose lines were not all written
        size_t lines = 0;             // not written
        bool foreign = false;
        bool errors = false;
        std::string sample;  // a line of one of them, of the most telling level
        int sampleWeight = -1;
    };

    static std::string kindOf(const RequestState& request)
    {
        std::string peer = request.peerUid ? "uid " + std::to_string(*request.peerUid) : "an unknown account";
        return excerptOfLine(request.method, 16) + " " + excerptOfLine(request.route, 160) + " from " + peer +
               " answered " + std::to_string(request.status) + (request.errors ? " with error lines" : "");
    }

    std::mutex mutex_;
    std::map<std::string, Kind> kinds_;
    Kind others_;
    size_t heldBytes_ = 0;
    size_t reasonBytes_ = 0;
    std::chrono::steady_clock::time_point begun_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration period_ = std::chrono::seconds(10);
};

bool admitReason(size_t bytes)
{
    return Summary::instance().admitReason(bytes);
}

void writeHeld(const Lines& lines)
{
    LineSink* sink = LineSink::installed();
    if (sink == nullptr)
        return;
    for (const auto& [level, line] : lines)
        sink->write(level, line);
}

}  // namespace

std::string clientOfLine(const el::LogMessage*)
{
    const RequestState& state = requestState();
    if (state.holding != 0)
        return std::string(1, state.holding);
    return state.serviceLines ? std::string() : state.client;
}

std::string withClient(const std::string& format)
{
    if (format.find(clientSpecifier) != std::string::npos)
        return format;
    for (size_t at = format.find("%msg"); at != std::string::npos; at = format.find("%msg", at + 1))
        if (at == 0 || format[at - 1] != '%')
            return format.substr(0, at) + clientSpecifier + format.substr(at);
    return format;
}

std::string excerptOfLine(const std::string& text, size_t limit)
{
    std::string shown;
    for (const char c : text) {
        if (shown.size() >= limit) {
            shown += "...";
            break;
        }
        const auto byte = static_cast<unsigned char>(c);
        shown += byte < 0x20 || byte == 0x7F ? '?' : c;
    }
    return shown;
}

bool holdLine(const el::LogMessage* message)
{
    RequestState& request = requestState();
    if (request.depth == 0 || request.accepted || request.serviceLines)
        return false;
    if (request.reasons > 0 && !request.reasonsHeld) {
        const std::string line = message->logger()->logBuilder()->build(message, true);
        if (admitReason(line.size())) {
            writeHeld({{message->level(), line}});
            return true;
        }
        request.reasonsHeld = true;
    }
    // Held until the request is accepted or found the first of its kind;
    // the client it names is put in when it is written.
    const el::Level level = message->level();
    ++request.lines;
    request.errors = request.errors || weight(level) >= weight(el::Level::Error);
    if (weight(level) > request.sampleWeight) {
        request.sampleWeight = weight(level);
        request.sample = std::string(el::LevelHelper::convertToString(level)) + " " + excerptOfLine(fileForm(message->message()));
    }
    request.hold(heldLine(message));
    return true;
}

RequestScope::RequestScope(const std::string& method, const std::string& route, std::optional<uint32_t> peerUid)
    : outer_(requestState().depth == 0)
{
    RequestState& state = requestState();
    ++state.depth;
    if (!outer_)
        return;
    state.method = method;
    state.route = route;
    state.peerUid = peerUid;
    state.client = peerClient(peerUid);
    // Unless answered: a handler that threw gets the server's 500.
    state.status = 500;
}

void RequestScope::answered(int status)
{
    if (outer_)
        requestState().status = status;
}

RequestScope::~RequestScope()
{
    RequestState& state = requestState();
    --state.depth;
    if (!outer_)
        return;
    if (!state.accepted)
        writeHeld(Summary::instance().count(state));
    state.reset();
    writeRequestSummaries();
}

ServiceLines::ServiceLines() : previous_(requestState().serviceLines)
{
    requestState().serviceLines = true;
}

ServiceLines::~ServiceLines()
{
    requestState().serviceLines = previous_;
}

ReasonLines::ReasonLines()
{
    RequestState& state = requestState();
    ++state.reasons;
    if (state.depth == 0 || state.accepted || state.serviceLines)
        return;
    // What the request held so far leads up to the reason, as far as the
    // reasons budget goes; the rest stays held, and so do the lines after it.
    Lines written;
    std::vector<HeldLine> kept;
    for (HeldLine& line : state.allHeld()) {
        if (!state.reasonsHeld) {
            std::string text = line.naming(state.client);
            if (admitReason(text.size())) {
                written.emplace_back(line.level, std::move(text));
                continue;
            }
            state.reasonsHeld = true;
        }
        kept.push_back(std::move(line));
    }
    for (HeldLine& line : kept)
        state.hold(std::move(line));
    state.lines -= written.size();
    if (kept.empty()) {
        state.sample.clear();
        state.sampleWeight = -1;
    }
    writeHeld(written);
}

ReasonLines::~ReasonLines()
{
    --requestState().reasons;
}

void acceptRequest(const std::string& client)
{
    RequestState& state = requestState();
    if (state.depth == 0)
        return;
    state.client = client.empty() ? peerClient(state.peerUid) : client + " ";
    if (state.accepted)
        return;
    state.accepted = true;
    writeHeld(state.takeHeld());
}

void clearClient()
{
    RequestState& state = requestState();
    state.client = state.depth > 0 ? peerClient(state.peerUid) : std::string();
}

void writeRequestSummaries(bool now)
{
    if (requestState().depth > 0)
        return;
    for (const auto& [level, line] : Summary::instance().take(now)) {
        if (level == el::Level::Warning)
            LOG(WARNING) << line;
        else
            LOG(INFO) << line;
    }
}

void setSummaryPeriod(std::chrono::milliseconds period)
{
    Summary::instance().setPeriod(period);
}

}  // namespace logging
