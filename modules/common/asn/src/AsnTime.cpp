/*
 * Turns the time text of a certificate or CRL into seconds since 1970-01-01T00:00:00Z, or into an
 * ISO 8601 string. Both entry points go through read_fields, which checks length, digits and
 * ranges before any calendar arithmetic, so the date helpers can take their input as valid. The
 * ISO form is built from the second count rather than from the fields, which is why the calendar
 * conversion exists in both directions. Nothing is kept between calls.
 */
#include "asn/AsnTime.h"

#include "asn/ASNModuleException.h"

#include <cstdio>

namespace x509cert {

namespace {

// There is no bounds check here: read_fields matches the text's length before it calls this.
bool digits(const std::string& text, size_t from, size_t count, int& out) {
    out = 0;
    for (size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

bool leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int64_t year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t year, int month, int day) {
    // Years are counted from March, which puts the leap day last, so January and February belong
    // to the year before. For 1970-01-01 the year is 1969, era 4, yoe 369, doy 306 and doe 135080;
    // 584388 + 135080 - 719468 gives 0.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yoe = year - era * 400;
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = yoe + era * 400 + (month <= 2);
}

struct Fields {
    int year, month, day, hour, minute, second;
};

Fields read_fields(const std::string& text) {
    const bool utc = text.size() == 13;
    if ((!utc && text.size() != 15) || text.back() != 'Z')
        throw ASNModuleException("Time text \"" + text + "\" is neither UTCTime nor GeneralizedTime");
    Fields f{};
    const size_t year_digits = utc ? 2 : 4;
    const size_t at = year_digits;
    if (!digits(text, 0, year_digits, f.year) || !digits(text, at, 2, f.month) || !digits(text, at + 2, 2, f.day) ||
        !digits(text, at + 4, 2, f.hour) || !digits(text, at + 6, 2, f.minute) || !digits(text, at + 8, 2, f.second))
        throw ASNModuleException("Time text \"" + text + "\" holds a non-digit");
    // 49 becomes 2049 and 50 becomes 1950.
    if (utc) f.year += f.year >= 50 ? 1900 : 2000;
    // The month is tested before days_in_month uses it as an array index. Second 60 is let through
    // for leap seconds.
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > days_in_month(f.year, f.month) || f.hour > 23 ||
        f.minute > 59 || f.second > 60)
        throw ASNModuleException("Time text \"" + text + "\" is out of range");
    return f;
}

}  // namespace

int64_t asn1_time_seconds(const std::string& text) {
    const Fields f = read_fields(text);
    return days_from_civil(f.year, f.month, f.day) * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
}

std::string asn1_time_iso(const std::string& text) {
    // Through the second count, so that a leap second reads as the next minute.
    const int64_t seconds = asn1_time_seconds(text);
    const int64_t days = seconds / 86400;  // certificate years are never before 1950
    const int64_t rest = seconds - days * 86400;
    int64_t year = 0;
    int month = 0, day = 0;
    // Division truncates toward zero, so a time before 1970 can leave a negative rest, which
    // borrows a day: 691231235959Z is second -1, with days 0 and rest -1, and is read as day -1
    // and second 86399 of it.
    civil_from_days(days - (rest < 0), year, month, day);
    const int64_t of_day = rest < 0 ? rest + 86400 : rest;
    char out[40];
    std::snprintf(out, sizeof out, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(year), month, day,
                  static_cast<int>(of_day / 3600), static_cast<int>(of_day / 60 % 60), static_cast<int>(of_day % 60));
    return out;
}

}  // namespace x509cert
