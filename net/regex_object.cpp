/*
 * Wraps one compiled pattern and the match collection of its last run. Execute compiles, matches
 * and keeps the pattern and subject; the readers then answer from that state, counting matches and
 * groups from 1 and giving an empty text for any number out of range.
 */
#include "net/regex_object.h"

#include "platform/codepage.h"
#include "text/text_search.h"

namespace brisklet::net {

bool RegexObject::Execute(std::string_view pattern, std::string_view subject, bool caseSensitive,
                          bool multiLine, bool global, bool quoteMarker) {
  engine_.reset();
  matches_.clear();
  // With quoteMarker set, each occurrence of the marker text in the pattern becomes a double quote
  // before compiling.
  pattern_ =
      quoteMarker ? text::ReplaceText(pattern, platform::Gbk("#引号"), "\"") : std::string(pattern);
  subject_ = std::string(subject);
  engine_ = platform::regex::Regex::Compile(
      pattern_, {.ignoreCase = !caseSensitive, .multiLine = multiLine, .global = global});
  if (!engine_) return false;
  auto matches = engine_->Execute(subject_);
  if (!matches) return false;  // the engine gave up: no collection, as for an invalid pattern
  matches_ = std::move(*matches);
  return true;
}

std::string RegexObject::Pattern() const { return engine_ ? pattern_ : std::string(); }

std::string RegexObject::Replace(std::string_view replacement) const {
  if (!engine_) return {};
  return engine_->Replace(subject_, replacement).value_or(std::string());
}

int RegexObject::MatchCount() const { return static_cast<int>(matches_.size()); }

std::string RegexObject::MatchText(int match, int* position) const {
  // -2 marks a position that was not found; it stays so for a match number outside 1 to
  // MatchCount().
  if (position) *position = -2;
  if (match < 1 || match > MatchCount()) return {};
  const auto& m = matches_[static_cast<std::size_t>(match - 1)];
  if (position) *position = static_cast<int>(m.offset);
  return m.text;
}

std::string RegexObject::SubMatchText(int match, int subMatch, int* position) const {
  if (position) *position = -2;
  if (match < 1 || match > MatchCount()) return {};
  const auto& groups = matches_[static_cast<std::size_t>(match - 1)].groups;
  if (subMatch < 1 || subMatch > static_cast<int>(groups.size())) return {};
  const auto& g = groups[static_cast<std::size_t>(subMatch - 1)];
  // A group that took no part in the match leaves the position at -2.
  if (position && g.matched) *position = static_cast<int>(g.offset);
  return g.text;
}

int RegexObject::SubMatchCount() const {
  // Taken from the first match; 0 when there is none.
  return matches_.empty() ? 0 : static_cast<int>(matches_.front().groups.size());
}

}  // namespace brisklet::net
