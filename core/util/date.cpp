/*
 * Turns an RFC 3339 text into Unix seconds by plain arithmetic, so the machine's time zone plays
 * no part. The date and time fields are read at fixed positions and range-checked. The fraction
 * and offset after them are followed with a moving position, since the fraction's length varies.
 */
#include "core/util/date.hpp"

namespace torv::util {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end of the year; January and
  // February belong to the year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: April,
  // month 1, gives 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 moves day 0 to 1970-01-01: that date has era 4 and doe
  // 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Reads `n` decimal digits at `pos`.
std::optional<int> digits(std::string_view t, std::size_t pos, std::size_t n) {
  if (pos + n > t.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    v = v * 10 + (t[i] - '0');
  }
  return v;
}

bool at(std::string_view t, std::size_t pos, char c) { return pos < t.size() && t[pos] == c; }

}  // namespace

std::optional<std::int64_t> parse_rfc3339_secs(std::string_view t) {
  auto year = digits(t, 0, 4), month = digits(t, 5, 2), day = digits(t, 8, 2);
  auto hour = digits(t, 11, 2), minute = digits(t, 14, 2), second = digits(t, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (!at(t, 4, '-') || !at(t, 7, '-') || !(at(t, 10, 'T') || at(t, 10, 't') || at(t, 10, ' ')) || !at(t, 13, ':') ||
      !at(t, 16, ':'))
    return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked first because it indexes kDays on the next line.
  if (*month < 1 || *month > 12 || *day < 1) return std::nullopt;
  if (*day > kDays[*month - 1] + (*month == 2 && leap(*year) ? 1 : 0)) return std::nullopt;
  // Second 60 admits a leap second; it yields the same value as second 0 of the next minute.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  std::size_t pos = 19;
  if (at(t, pos, '.')) {
    std::size_t start = ++pos;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') ++pos;
    if (pos == start) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (at(t, pos, 'Z') || at(t, pos, 'z')) {
    ++pos;
  } else if (at(t, pos, '+') || at(t, pos, '-')) {
    auto oh = digits(t, pos + 1, 2), om = digits(t, pos + 4, 2);
    if (!oh || !om || !at(t, pos + 3, ':') || *oh > 23 || *om > 59) return std::nullopt;
    offset = (*oh * 3600 + *om * 60) * (t[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Text left over after the offset makes the whole input invalid.
  if (pos != t.size()) return std::nullopt;
  const std::int64_t days = days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  // Local time minus its offset is UTC: 1970-01-01T00:00:00+01:00 gives -3600.
  return days * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
}

}  // namespace torv::util
