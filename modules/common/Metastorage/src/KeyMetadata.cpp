/*
 * Builds, loads and shows the metadata record of a key. A new record takes its algorithm from the
 * matching node of a key list and derives both of its dates from the key's creation time, logging
 * a warning when the end is near. read() fills the same fields from a stored JSON object, and
 * _structure() turns them back into one, with times in UTC or local time.
 */
#include "KeyMetadata.h"

#include <cstring>
#include <ctime>
#include <stdexcept>

#include <easylogging++.h>

#include "RecordJson.h"

namespace {

const char* const isoFormat = "%Y-%m-%dT%TZ";
// 30 days in 100 ns ticks.
const Ticks warningSpan = std::chrono::hours(24 * 30);

// Takes fields in the std::tm convention: years since 1900, months from 0, local time. The result
// is a UTC-based instant, so it depends on the time zone of the process.
TimePoint fromLocal(int year, int month, int day, int hour, int minute, int second)
{
    std::tm local{};
    local.tm_year = year;
    local.tm_mon = month;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // A negative value lets mktime() work out whether daylight saving time applies on that date; a
    // fixed 0 would shift summer times.
    local.tm_isdst = -1;
    const std::time_t instant = std::mktime(&local);
    return TimePoint(std::chrono::duration_cast<Ticks>(std::chrono::seconds(instant)));
}

// Turns a null result into an exception, since the callers work on a reference.
const KeyTime& timeOf(const std::shared_ptr<_secretKey>& key)
{
    const KeyTime* time = GetKeyTime(key.get());
    if (time == nullptr)
        throw std::runtime_error("Can not read the creation time of a key");
    return *time;
}

}  // namespace

TimePoint KeyMetadata::creationTime(const KeyTime& time)
{
    return fromLocal(time.year, time.month, time.day, time.hour, time.minute, time.second);
}

// Adds 15 months to the creation time. Month 10 (November) of year 123 gives 25, hence year 125
// and month 1: February 2025. A key made on 30 November 2023 therefore ends on 28 February 2025 at
// 23:59:59.
TimePoint KeyMetadata::endOfLife(const KeyTime& time)
{
    const int months = time.month + 15;
    const int year = time.year + months / 12;
    const int month = months % 12;
    const unsigned last =
        static_cast<unsigned>((date::year(year + 1900) / date::month(static_cast<unsigned>(month + 1)) / date::last).day());
    // Without this clamp mktime() would carry the surplus days over into the next month.
    if (time.day > static_cast<int>(last))
        return fromLocal(year, month, static_cast<int>(last), 23, 59, 59);
    return fromLocal(year, month, time.day, time.hour, time.minute, time.second);
}

std::optional<std::string> KeyMetadata::expiryWarning(const hoardix::Usi& usi, const TimePoint& notAfter,
                                                      const TimePoint& now)
{
    // Exactly 30 days left gives no warning. A key already past its end does, as the difference is
    // negative.
    if (notAfter - now >= warningSpan)
        return std::nullopt;
    return "Key with usi `" + usi + "` expires at " + formatIsoTime(notAfter) + " (less then 1 month (30 days) left)";
}

// The creation time is read before the delegated constructor searches the list, so an unreadable
// time is reported first.
KeyMetadata::KeyMetadata(const std::shared_ptr<__ListOfKeys>& keys, const hoardix::Usi& usi, const std::string& name,
                         const std::shared_ptr<_secretKey>& key, const std::optional<Bytes>& publicKey)
    : KeyMetadata(keys.get(), usi, name, timeOf(key), publicKey)
{
}

KeyMetadata::KeyMetadata(const __ListOfKeys* keys, const hoardix::Usi& usi, const std::string& name,
                         const KeyTime& time, const std::optional<Bytes>& publicKey)
    : usi(usi), name(name), publicKey(publicKey)
{
    // Nodes without a name are skipped before the comparison, which must not be given a null
    // pointer.
    const __ListOfKeys* node = keys;
    while (node != nullptr && (node->keyName == nullptr || usi != node->keyName))
        node = node->next;
    if (node == nullptr)
        throw std::runtime_error("Can not find key with name \"" + usi + "\"");
    algorithm = node->algorithmOid != nullptr ? node->algorithmOid : "";
    creationDateTime = creationTime(time);
    notAfter = endOfLife(time);
    if (auto warning = expiryWarning(usi, notAfter, currentTime()))
        LOG(WARNING) << *warning;
}

void KeyMetadata::read(const Dict& object)
{
    name = records::requiredString(object, "name");
    usi = hoardix::Usi(records::requiredString(object, "usi"));
    algorithm = records::requiredString(object, "algorithm");
    notAfter = parseTime(records::requiredString(object, "notAfter"), isoFormat);
    creationDateTime = parseTime(records::requiredString(object, "creationDateTime"), isoFormat);
    params = records::optionalString(object, "params");
    if (auto text = records::optionalString(object, "publicKey"))
        publicKey = records::base64(*text);
}

std::any KeyMetadata::_structure(bool utc) const
{
    std::string created = formatIsoTime(creationDateTime);
    LOG(DEBUG) << "creationDateTime " << created;
    std::string end = formatIsoTime(notAfter);
    LOG(DEBUG) << "notAfter " << end;
    if (!utc) {
        created = toLocalTimeText(created, isoFormat);
        end = toLocalTimeText(end, isoFormat);
    }
    // The cast makes the std::any hold a plain std::string instead of a hoardix::Usi.
    Dict object{{"name", name},
                {"algorithm", algorithm},
                {"usi", static_cast<const std::string&>(usi)},
                {"creationDateTime", created},
                {"notAfter", end}};
    if (publicKey)
        object["publicKey"] = *publicKey;
    if (params)
        object["params"] = *params;
    return object;
}

std::string KeyMetadata::json_text() const
{
    return encode(_structure(false));
}
