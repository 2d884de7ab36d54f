/*
 * Turns the year, month and day numbers of an account answer into a calendar day, decides whether
 * that day has passed for the player, and writes the line that tells them. The conversion carries
 * out-of-range months and days into their neighbours. Expiry is judged on local calendar days,
 * while the text is formatted by ICU in UTC, with a plain day/month/year form when ICU fails.
 */
#include "Tarnwick/Login/AccountExpiry.h"

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cstdio>
#include <ctime>
#include <memory>

using namespace std::chrono;

namespace {
// The range std::chrono::year can hold, kept a little inside so the arithmetic below stays valid.
constexpr std::int64_t kMinYear = -32000;
constexpr std::int64_t kMaxYear = 32000;

bool inRange(std::int64_t year) { return year >= kMinYear && year <= kMaxYear; }
}  // namespace

year_month_day accountExpiryDate(std::int64_t yearValue, std::int64_t monthValue, std::int64_t dayValue) {
    const year_month_day start{year{1}, month{1}, day{1}};

    // Step 1: whole years.
    if (yearValue < kMinYear || yearValue > kMaxYear) return start;
    const year_month_day afterYears{year{static_cast<int>(yearValue)}, month{1}, day{1}};

    // Step 2: months, carried into years.
    if (monthValue < kMinYear * 12 || monthValue > kMaxYear * 12) return afterYears;
    // The checks above keep both numbers small enough that this cannot overflow. Month 0 of 2024
    // gives 24287, which is year 2023 and month 12.
    const std::int64_t monthIndex = (yearValue * 12) + (monthValue - 1);  // months since year 0
    // Rounds down for negative values too, where plain division would round toward zero: index -1
    // gives year -1 and month 12, not year 0 and month 0.
    std::int64_t newYear = monthIndex >= 0 ? monthIndex / 12 : -((-monthIndex + 11) / 12);
    const std::int64_t newMonth = monthIndex - newYear * 12 + 1;
    if (!inRange(newYear)) return afterYears;
    const year_month_day afterMonths{year{static_cast<int>(newYear)}, month{static_cast<unsigned>(newMonth)}, day{1}};

    // Step 3: days.
    constexpr std::int64_t kMaxDays = 366LL * (kMaxYear - kMinYear);
    if (dayValue < -kMaxDays || dayValue > kMaxDays) return afterMonths;
    // Counting in sys_days takes care of month lengths and leap years: day 0 of March 2024 is 1
    // March minus one day, 29 February.
    const sys_days result = sys_days{afterMonths} + days{dayValue - 1};
    const year_month_day resultDay{result};
    if (!inRange(static_cast<int>(resultDay.year()))) return afterMonths;
    return resultDay;
}

bool accountHasExpired(const year_month_day& expires, system_clock::time_point now) {
    // POSIX does not require localtime_r to read TZ itself.
    tzset();  // a changed TZ takes effect at once
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const year_month_day today{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                               day{static_cast<unsigned>(local.tm_mday)}};
    // Strictly later: with an expiry of 10 May, 10 May itself still counts as paid and 11 May does
    // not.
    return sys_days{today} > sys_days{expires};
}

std::string accountExpirationText(const year_month_day& expires, system_clock::time_point now,
                                  const std::string& localeName) {
    const icu::Locale locale = localeName.empty() ? icu::Locale::getDefault() : icu::Locale(localeName.c_str());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    icu::UnicodeString pattern =
        U_SUCCESS(status) ? generator->getBestPattern(u"ddMMyy", status) : icu::UnicodeString(u"dd/MM/yy");
    if (U_FAILURE(status)) {
        // ICU calls do nothing when handed a failed status, so without this reset the formatter
        // below would fail as well.
        status = U_ZERO_ERROR;
        pattern = u"dd/MM/yy";
    }
    // The day is formatted at its noon in UTC by a UTC formatter: no zone can move it.
    icu::SimpleDateFormat formatter(pattern, locale, status);
    std::string dateText;
    if (U_SUCCESS(status)) {
        // The formatter takes ownership of the zone, so it is not deleted here.
        formatter.adoptTimeZone(icu::TimeZone::createTimeZone(u"UTC"));
        const auto noon = sys_days{expires} + hours{12};
        const UDate when = static_cast<UDate>(duration_cast<milliseconds>(noon.time_since_epoch()).count());
        icu::UnicodeString formatted;
        formatter.format(when, formatted);
        formatted.toUTF8String(dateText);
    } else {
        // Reached when no formatter could be made; 3 July 2031 becomes 03/07/31.
        char fallback[16];
        std::snprintf(fallback, sizeof fallback, "%02u/%02u/%02d", static_cast<unsigned>(expires.day()),
                      static_cast<unsigned>(expires.month()), static_cast<int>(expires.year()) % 100);
        dateText = fallback;
    }
    std::string text = "Patron through " + dateText;
    if (accountHasExpired(expires, now)) text += " (expired)";
    return text;
}
