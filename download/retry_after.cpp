/*
 * Reads a Retry-After value as a wait. All digits are delta seconds; anything else must match one
 * of three fixed-width date layouts, picked by a comma, the length and the separators' positions.
 * A matched date is checked as a calendar date and measured against the caller's clock. Every
 * result stays at or below one day.
 */
#include "download/retry_after.h"

#include <array>
#include <charconv>

namespace brisklet::download {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr seconds kLongestWait = std::chrono::hours(24);

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

bool AllDigits(std::string_view text) {
  // Empty counts as not digits, so an empty or blank value goes to the date parser and fails
  // there.
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// A fixed-width decimal field; -1 when it is not `width` digits.
int Field(std::string_view text, std::size_t at, std::size_t width) {
  // The digits are checked first, so from_chars always parses the whole field; four digits at most
  // fit an int.
  if (at + width > text.size() || !AllDigits(text.substr(at, width))) return -1;
  int v = 0;
  std::from_chars(text.data() + at, text.data() + at + width, v);
  return v;
}

// 1..12 for "Jan".."Dec" (exact case, as the grammar has it); 0 otherwise.
unsigned MonthOf(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (unsigned i = 0; i < kMonths.size(); ++i)
    if (name == kMonths[i]) return i + 1;
  return 0;
}

struct Civil {
  int year = -1, month = 0, day = -1, hour = -1, minute = -1, second = -1;
};

// "HH:MM:SS" at `at`.
bool ReadTime(std::string_view text, std::size_t at, Civil& c) {
  // Only the colons are checked here; Field returns -1 for a non-digit, and the bounds are checked
  // in ParseDate.
  if (at + 8 > text.size() || text[at + 2] != ':' || text[at + 5] != ':') return false;
  c.hour = Field(text, at, 2);
  c.minute = Field(text, at + 3, 2);
  c.second = Field(text, at + 6, 2);
  return c.hour >= 0 && c.minute >= 0 && c.second >= 0;
}

// The part after the weekday and its separator, in each of the three forms.
std::optional<Civil> ParseDate(std::string_view text) {
  Civil c;
  const std::size_t comma = text.find(',');
  // A comma marks the two forms that open with a weekday name; the weekday itself is not checked.
  if (comma != std::string_view::npos) {
    std::string_view rest = Trim(text.substr(comma + 1));
    if (rest.size() == 24 && rest[2] == ' ' && rest[6] == ' ' && rest[11] == ' ' &&
        rest.substr(20) == " GMT") {  // "06 Nov 1994 08:49:37 GMT"
      c.day = Field(rest, 0, 2);
      c.month = static_cast<int>(MonthOf(rest.substr(3, 3)));
      c.year = Field(rest, 7, 4);
      if (!ReadTime(rest, 12, c)) return std::nullopt;
    } else if (rest.size() == 22 && rest[2] == '-' && rest[6] == '-' && rest[9] == ' ' &&
               rest.substr(18) == " GMT") {  // "06-Nov-94 08:49:37 GMT"
      c.day = Field(rest, 0, 2);
      c.month = static_cast<int>(MonthOf(rest.substr(3, 3)));
      const int yy = Field(rest, 7, 2);
      // Two-digit years of this obsolete form: 00-69 are 20xx, 70-99 19xx.
      c.year = yy < 0 ? -1 : (yy < 70 ? 2000 + yy : 1900 + yy);
      if (!ReadTime(rest, 10, c)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  } else if (text.size() == 24 && text[3] == ' ' && text[7] == ' ' && text[10] == ' ' &&
             text[19] == ' ') {  // "Sun Nov  6 08:49:37 1994"
    c.month = static_cast<int>(MonthOf(text.substr(4, 3)));
    // This form pads a one-digit day with a space: "Nov  6" has a space at 8 and the digit at 9.
    c.day = text[8] == ' ' ? Field(text, 9, 1) : Field(text, 8, 2);
    if (!ReadTime(text, 11, c)) return std::nullopt;
    c.year = Field(text, 20, 4);
  } else {
    return std::nullopt;
  }
  // A second of 60 passes for a leap second; a day above the month's length is left to date.ok().
  if (c.year < 0 || c.month == 0 || c.day < 1 || c.hour > 23 || c.minute > 59 || c.second > 60)
    return std::nullopt;
  return c;
}

}  // namespace

std::optional<milliseconds> RetryAfterDelay(std::string_view value,
                                            std::chrono::system_clock::time_point now) {
  value = Trim(value);
  if (AllDigits(value)) {
    // Leading zeros do not count toward the length that could overflow.
    while (value.size() > 1 && value.front() == '0') value.remove_prefix(1);
    long long delta = 0;
    if (value.size() > 9) return kLongestWait;
    std::from_chars(value.data(), value.data() + value.size(), delta);
    return std::min<milliseconds>(seconds(delta), kLongestWait);
  }
  const std::optional<Civil> c = ParseDate(value);
  if (!c) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(c->year),
                                         std::chrono::month(static_cast<unsigned>(c->month)),
                                         std::chrono::day(static_cast<unsigned>(c->day))};
  // Rejects dates the fields allow but the calendar does not, such as 31 Feb.
  if (!date.ok()) return std::nullopt;
  const auto when = std::chrono::sys_days(date) + std::chrono::hours(c->hour) +
                    std::chrono::minutes(c->minute) + seconds(c->second);
  // Compared in seconds: a date centuries ahead does not fit the clock's nanoseconds.
  const std::chrono::sys_seconds nowSeconds = std::chrono::floor<seconds>(now);
  // `now` is floored, so a date in its own second asks for no wait. With now at 10.4 s and the
  // date at 11 s, the difference is 1 s, and the wait is ceil(11 - 10.4) = 600 ms.
  if (when <= nowSeconds) return milliseconds(0);
  if (when - nowSeconds > kLongestWait) return kLongestWait;
  return std::min<milliseconds>(std::chrono::ceil<milliseconds>(when - now), kLongestWait);
}

}  // namespace brisklet::download
