#include "download/range_fetch.h"

#include <charconv>

#include "platform/ascii.h"

namespace brisklet::download {
namespace {

std::int64_t Decimal(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
  // Digits only: from_chars would take a sign ("-0").
  if (text.empty() || text.front() < '0' || text.front() > '9') return -1;
  std::int64_t v = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return -1;
  return v;
}

// True when the reply names a version other than the probed one: an ETag (or, when the probe
// had no strong ETag, a Last-Modified) that differs from the probe's validator.
bool OtherVersion(const platform::http::TransferResult& head, const std::string& validator) {
  if (validator.empty()) return false;
  // A strong ETag is quoted; anything else the probe kept is a Last-Modified date.
  const std::string theirs = head.Header(validator.front() == '"' ? "ETag" : "Last-Modified");
  return !theirs.empty() && theirs != validator;
}

}  // namespace

bool IsIdentityCoding(std::string_view coding) {
  while (!coding.empty() && coding.front() == ' ') coding.remove_prefix(1);
  while (!coding.empty() && coding.back() == ' ') coding.remove_suffix(1);
  return coding.empty() || platform::EqualsIgnoreAsciiCase(coding, "identity");
}

std::int64_t ContentRangeStart(std::string_view value) {
  std::size_t unit = value.find("bytes");
  if (unit == std::string_view::npos) return -1;
  value.remove_prefix(unit + 5);
  std::size_t dash = value.find('-');
  return dash == std::string_view::npos ? -1 : Decimal(value.substr(0, dash));
}

std::int64_t ContentRangeSize(std::string_view value) {
  std::size_t slash = value.rfind('/');
  return slash == std::string_view::npos ? -1 : Decimal(value.substr(slash + 1));
}

RangeResult FetchRange(
    const RangeFetch& fetch,
    const std::function<bool(std::int64_t, const std::uint8_t*, std::size_t)>& writer,
    const std::function<void(std::int64_t)>& onBytes, const std::atomic<bool>* stop) {
  namespace http = platform::http;
  const http::TransferOptions& options = fetch.request;

  RangeResult out;
  bool accepted = false;
  bool writeFailed = false;
  bool changed = false;
  bool shrunkWhole = false;  // the admit hook said the (shrunk) range is whole
  auto onHeaders = [&](const http::TransferResult& head) {
    out.status = head.status;
    out.retryAfter = head.Header("Retry-After");
    // A range with no byte in it is complete whatever the server says about it (an empty
    // 206, a 416 range not satisfiable, or anything else): the file needs nothing from it.
    if (fetch.expected == 0) {
      accepted = head.status > 0;
      return false;
    }
    if (!IsIdentityCoding(head.Header("Content-Encoding"))) return false;
    if ((head.status == 206 || head.status == 200) && OtherVersion(head, fetch.validator)) {
      changed = true;
      return false;
    }
    if (head.status == 206) {
      const std::string range = head.Header("Content-Range");
      const std::int64_t total = ContentRangeSize(range);
      // A 206 that names no total (a broken proxy or cache) cannot be checked: a broken reply,
      // tried again. Only a total that is another size means another file.
      if (total < 0) return false;
      if (total != fetch.fileSize) {
        changed = true;  // the bytes would belong to a file of another size
        return false;
      }
      accepted = ContentRangeStart(range) == fetch.start;
    } else if (head.status == 200) {
      accepted = fetch.start == 0 && fetch.expected == fetch.fileSize;  // the whole file asked
    }
    return accepted;
  };
  auto onBody = [&](const std::uint8_t* data, std::size_t n) {
    if (!accepted || out.received + static_cast<std::int64_t>(n) > fetch.expected) return false;
    RangeFetch::Admitted admitted{n, false};
    if (fetch.admit) admitted = fetch.admit(n);
    if (admitted.bytes > 0 && !writer(out.received, data, admitted.bytes)) {
      writeFailed = true;
      return false;
    }
    out.received += static_cast<std::int64_t>(admitted.bytes);
    if (onBytes && admitted.bytes > 0) onBytes(static_cast<std::int64_t>(admitted.bytes));
    shrunkWhole = admitted.whole && out.received < fetch.expected;
    return !shrunkWhole;
  };
  const http::TransferResult r = http::Transfer(options, onBody, onHeaders, stop);

  if (writeFailed) {
    out.outcome = RangeOutcome::WriteFailed;
  } else if (changed) {
    out.outcome = RangeOutcome::Changed;
  } else if (accepted && (out.received == fetch.expected || shrunkWhole)) {
    out.outcome = RangeOutcome::Complete;
  } else if (stop && stop->load()) {
    out.outcome = RangeOutcome::Stopped;
  } else {
    out.outcome = RangeOutcome::Failed;
    out.problem = TransferProblem(r);
    if (out.problem.empty() && !accepted)
      out.problem = "HTTP " + std::to_string(r.status) + " " + r.statusText +
                    " does not answer the range asked";
    if (out.problem.empty())
      out.problem = "the connection ended after " + std::to_string(out.received) + " of " +
                    std::to_string(fetch.expected) + " bytes";
  }
  return out;
}

std::string TransferProblem(const platform::http::TransferResult& r) {
  namespace http = platform::http;
  if (r.status >= 300 || (r.status > 0 && r.status < 200))
    return "HTTP " + std::to_string(r.status) + (r.statusText.empty() ? "" : " " + r.statusText);
  if (r.error != http::TransferError::None && r.error != http::TransferError::Aborted)
    return r.errorText.empty() ? std::string("the connection failed") : r.errorText;
  return {};
}

}  // namespace brisklet::download
