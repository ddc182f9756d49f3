// UTCTime and GeneralizedTime. Plain calendar arithmetic in UTC, so no time-zone setting of the
// process can shift a certificate's dates.
#include "der_core.h"

#include <cstdio>

using namespace derkit;

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Shifts the year so it starts in March, which puts February's leap day at the end of the
    // counted year; January and February count as months 11 and 12 of the previous year.
    y -= m <= 2;
    // Floor division into 400-year eras of 146097 days each, so negative years round down instead
    // of toward zero.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year, where 153 days span five months; for 1 January, m + 9 = 10
    // gives (1530 + 2) / 5 = 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01: era 4, yoe 369, doy
    // 306, doe 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
    int64_t year;
    unsigned month, day, hour, minute, second;
};

// Inverse of daysFromCivil plus the time of day. It is only called with t >= 0 because writeTime
// rejects negatives, so the truncating / and % act as floor. Example: t = 11017 * 86400 gives days
// 730485, era 5, doe 0, doy 0, mp 0, which is 2000-03-01 00:00:00.
Civil civilFromTime(int64_t t) {
    int64_t days = t / kSecondsPerDay;
    int64_t secs = t % kSecondsPerDay;
    days += 719468;
    const int64_t era = days / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    // Year of era from day of era, correcting for the leap days that fall every 4, 100 and 400
    // years.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    Civil c{};
    c.day = doy - (153 * mp + 2) / 5 + 1;
    c.month = mp < 10 ? mp + 3 : mp - 9;
    // In the March-based count, months 1 and 2 belong to the next calendar year.
    c.year = static_cast<int64_t>(yoe) + era * 400 + (c.month <= 2);
    c.hour = static_cast<unsigned>(secs / 3600);
    c.minute = static_cast<unsigned>(secs / 60 % 60);
    c.second = static_cast<unsigned>(secs % 60);
    return c;
}

bool isLeap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned daysInMonth(int64_t y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Needs at + count <= text.size(), which readTime's exact-length check ensures. On a non-digit,
// out is left unchanged.
bool digits(View text, size_t at, size_t count, unsigned &out) {
    unsigned v = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    out = v;
    return true;
}

// Reads YY or YYYY, then MMDDHHMMSS and 'Z' at fixed positions.
int32_t readTime(const Anybuf *element, uint32_t wantTag, size_t yearDigits, int64_t *out) {
    if (!element || !out) return ASN1_ERR_NULL_ARG;
    if (element->tag != wantTag) return ASN1_ERR_TAG;
    Tlv t;
    const int32_t rc = parseExact(viewOf(element), t);
    if (rc != 0) return rc;
    const View text = t.content;
    // UTCTime YYMMDDHHMMSSZ puts its 'Z' at index 12 (13 octets); GeneralizedTime YYYYMMDDHHMMSSZ
    // puts it at index 14 (15 octets).
    const size_t zAt = yearDigits + 10;
    // Fractions and offsets move or replace the 'Z'; a short text has none where it belongs.
    if (text.size() != zAt + 1 || text[zAt] != 'Z') return ASN1_ERR_TIME_TEXT;
    unsigned year, month, day, hour, minute, second;
    if (!digits(text, 0, yearDigits, year) || !digits(text, yearDigits, 2, month) ||
        !digits(text, yearDigits + 2, 2, day) || !digits(text, yearDigits + 4, 2, hour) ||
        !digits(text, yearDigits + 6, 2, minute) || !digits(text, yearDigits + 8, 2, second))
        return ASN1_ERR_CONVERT;
    // Two-digit years pivot at 70: 69 reads as 2069 and 70 as 1970.
    if (yearDigits == 2) year += year < 70 ? 2000 : 1900;
    // The day is checked after the year is expanded, so 29 February passes only in leap years,
    // e.g. 2000 but not 1900.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 59)
        return ASN1_ERR_CONVERT;
    *out = daysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
    return 0;
}

int32_t writeTime(const int64_t *timeValue, bool utc, Anybuf **out) {
    if (!timeValue || !out) return ASN1_ERR_NULL_ARG;
    if (*timeValue < 0) return ASN1_ERR_TIME_NEGATIVE;
    const Civil c = civilFromTime(*timeValue);
    // Two year digits cover 1900..2099 only; four cover up to 9999.
    if ((utc && c.year > 2099) || c.year > 9999) return ASN1_ERR_TIME_NEGATIVE;
    // The four-digit form is 15 characters, so with its terminator it fills the 16 octets exactly;
    // the UTC form uses 13.
    char text[16];
    // The UTC form keeps only the last two year digits, e.g. 2024 gives 24.
    const unsigned year = static_cast<unsigned>(utc ? c.year % 100 : c.year);
    const int n =
        std::snprintf(text, sizeof text, utc ? "%02u%02u%02u%02u%02u%02uZ" : "%04u%02u%02u%02u%02u%02uZ",
                      year, c.month, c.day, c.hour, c.minute, c.second);
    // 0x17 and 0x18 are the UTCTime and GeneralizedTime identifiers; n is the formatted length
    // without the terminator.
    NodePtr node = newElementNode(utc ? 0x17 : 0x18, nullptr,
                                  View(reinterpret_cast<const uint8_t *>(text), static_cast<size_t>(n)));
    if (!node) return ASN1_ERR_CONVERT;
    *out = node.release();
    return 0;
}

}  // namespace

extern "C" {

int32_t ASN1_WriteUtcTime(const int64_t *t, Anybuf **out) {
    return writeTime(t, true, out);
}
int32_t ASN1_WriteGeneralizedTime(const int64_t *t, Anybuf **out) {
    return writeTime(t, false, out);
}
int32_t ASN1_ReadUtcTime(const Anybuf *e, int64_t *out) {
    // 23 and 24 are the tag numbers readTime compares with element->tag.
    return readTime(e, 23, 2, out);
}
int32_t ASN1_ReadGeneralizedTime(const Anybuf *e, int64_t *out) {
    return readTime(e, 24, 4, out);
}

}  // extern "C"
