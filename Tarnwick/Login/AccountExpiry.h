#pragma once
// The paid-through date of an account answer and the line the account window shows for it.
//
// The server sends a calendar day (year, month, day). It is kept as that day, not as an instant,
// so that the day the player reads is the day the server sent wherever the player lives: an
// instant at midnight UTC would show the day before west of UTC.

#include <chrono>
#include <cstdint>
#include <string>

// The day (year, month, day) counted from 0001-01-01 as the server means it: year − 1 years, then
// month − 1 months, then day − 1 days, so month 0 is December of the year before and day 0 the
// last day of the month before. A step that leaves the representable range keeps the result of
// the step before.
std::chrono::year_month_day accountExpiryDate(std::int64_t year, std::int64_t month, std::int64_t day);

// Whether the paid period is over at `now`: the whole expiry day still counts as paid, in the
// player's own time zone (TZ).
bool accountHasExpired(const std::chrono::year_month_day& expires,
                       std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// "Patron through " + the day in the locale's short form of day, month and two-digit year
// (e.g. 10/05/24 for en_GB), with " (expired)" once the day is over. An empty `locale` means the
// process's default locale.
std::string accountExpirationText(const std::chrono::year_month_day& expires,
                                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
                                  const std::string& locale = {});
