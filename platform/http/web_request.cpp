/*
 * WebRequest keeps the next request's settings in options_ and the caller's sink in sink_. Send
 * copies both, and Exchange runs Transfer with either that sink or a buffer that keeps the body.
 * The finish step then stores the outcome under mutex_. An asynchronous Send runs Exchange on
 * worker_, marking running_ and signalling done_ when it ends. WaitForResponse, Abort, Open, the
 * next Send and the destructor all join that thread before going on. abort_ is handed to Transfer
 * as its stop flag and is cleared only by Open.
 */
#include "platform/http/web_request.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

#include "platform/ascii.h"
#include "platform/codepage.h"
#include "platform/http/charset.h"
#include "platform/http/request_text.h"

namespace brisklet::platform::http {
namespace {

// Normalises the method, e.g. "post" becomes "POST".
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

WebRequest::~WebRequest() {
  abort_ = true;
  // The join is required: destroying a joinable std::thread terminates the process. Setting abort_
  // first makes the join short.
  JoinRunning();
}

void WebRequest::JoinRunning() {
  if (worker_.joinable()) worker_.join();
}

void WebRequest::Open(std::string method, std::string url, bool async) {
  // Joining first keeps an older exchange's finish from writing its response over the state reset
  // below. Timeouts, proxy, credentials, options and the sink carry over to the new request.
  JoinRunning();
  abort_ = false;
  options_.method = Upper(method.empty() ? "GET" : std::move(method));
  options_.url = std::move(url);
  options_.headers.clear();
  options_.hasBody = false;
  options_.body.clear();
  async_ = async;
  std::lock_guard lock(mutex_);
  response_ = {};
  body_.clear();
  lastSendError_ = TransferError::None;
}

bool WebRequest::SetRequestHeader(const std::string& name, const std::string& value) {
  // Unlike a refused header, an empty name leaves lastError_ as it was.
  if (name.empty()) return false;  // nothing to set (an empty header text)
  if (!IsValidHeaderName(name) || !IsValidHeaderValue(value)) {
    std::lock_guard lock(mutex_);
    lastError_ = "invalid request header: a line break, a NUL or an invalid name";
    return false;
  }
  auto& headers = options_.headers;
  auto same = std::find_if(headers.begin(), headers.end(),
                           [&](const Header& h) { return EqualsIgnoreAsciiCase(h.name, name); });
  // A duplicate keeps its first position and first spelling of the name; only its value changes.
  if (same != headers.end())
    same->value = value;
  else
    headers.push_back({name, value});
  return true;
}

TransferResult WebRequest::Exchange(TransferOptions options, BodySink sink) {
  Bytes received;
  HeadersSink onHead;
  if (!sink) {
    // A kept body: capped, and the exchange as a whole bounded.
    options.maxBodyBytes = kPageBodyLimit;
    // The deadline is derived from the time-outs, so a kept body cannot trickle in forever.
    options.totalTimeoutMs = KeptBodyDeadlineMs(options);
    onHead = [&received](const TransferResult& head) {
      // Room for the whole body at once when its length is known and allowed.
      std::int64_t length = std::atoll(head.Header("Content-Length").c_str());
      if (length > 0 && length <= kPageBodyLimit)
        received.reserve(static_cast<std::size_t>(length));
      return true;
    };
    sink = [&received](const std::uint8_t* data, std::size_t size) {
      received.insert(received.end(), data, data + size);
      return true;
    };
  }
  // The lambdas capture received by reference, which holds only because Transfer blocks until
  // done. mutex_ is not held here, so getters still answer while the transfer runs.
  TransferResult result = Transfer(options, sink, onHead, &abort_);
  std::lock_guard lock(mutex_);
  // A failed exchange has no response: a body cut short must not pass for a whole one.
  if (result.ok())
    body_ = std::move(received);
  else
    body_.clear();
  return result;
}

bool WebRequest::Send() { return SendBody(nullptr); }

bool WebRequest::Send(const Bytes& body) { return SendBody(&body); }

bool WebRequest::SendBody(const Bytes* body) {
  // A previous asynchronous send must end first, because worker_ is assigned below and assigning
  // to a joinable thread terminates the process.
  JoinRunning();
  // The exchange gets copies made here, on the caller's thread: setters called while an
  // asynchronous send runs change the next request, not this one.
  TransferOptions options = options_;
  options.hasBody = body != nullptr;
  if (body) options.body = *body;
  BodySink sink = sink_;
  auto finish = [this](TransferResult result) {
    std::lock_guard lock(mutex_);
    lastSendError_ = result.error;
    if (result.ok()) {
      response_ = std::move(result);
    } else {
      // On success lastError_ is left alone, so it keeps the text of the most recent failure.
      lastError_ = result.errorText;
      response_ = {};
    }
    running_ = false;
    done_.notify_all();
  };
  if (!async_) {
    finish(Exchange(std::move(options), std::move(sink)));
    // Send reports true whatever the outcome; failure is read from LastSendError or Status.
    return true;
  }
  {
    std::lock_guard lock(mutex_);
    // Set before the thread starts, so that an immediate WaitForResponse cannot see the request as
    // finished before the worker has run.
    running_ = true;
  }
  worker_ =
      std::thread([this, finish, options = std::move(options), sink = std::move(sink)]() mutable {
        finish(Exchange(std::move(options), std::move(sink)));
      });
  return true;
}

// After a synchronous Send running_ is already false, so this returns true at once. On a time-out
// the worker keeps running and false is returned.
bool WebRequest::WaitForResponse(int seconds) {
  std::unique_lock lock(mutex_);
  auto finished = [this] { return !running_; };
  if (seconds < 0)
    done_.wait(lock, finished);
  else if (!done_.wait_for(lock, std::chrono::seconds(seconds), finished))
    return false;
  lock.unlock();
  // The lock is released first because the worker's finish needs mutex_.
  JoinRunning();
  return true;
}

void WebRequest::Abort() {
  // Transfer sees the flag and stops, and finish records Aborted. The flag stays set, so a later
  // Send without Open also stops at once.
  abort_ = true;
  JoinRunning();
}

int WebRequest::Status() const {
  std::lock_guard lock(mutex_);
  return response_.status;
}

std::string WebRequest::StatusText() const {
  std::lock_guard lock(mutex_);
  return response_.statusText;
}

std::string WebRequest::GetAllResponseHeaders() const {
  std::lock_guard lock(mutex_);
  return response_.rawHeaders;
}

std::string WebRequest::GetResponseHeader(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return response_.Header(name);
}

Bytes WebRequest::ResponseBody() const {
  std::lock_guard lock(mutex_);
  return body_;
}

Bytes WebRequest::TakeResponseBody() {
  std::lock_guard lock(mutex_);
  return std::move(body_);
}

std::string WebRequest::ResponseText() const {
  std::lock_guard lock(mutex_);
  std::string charset = CharsetOfContentType(response_.Header("Content-Type"));
  // Example: "Content-Type: text/html" names no charset, so the body is decoded as UTF-8.
  if (charset.empty()) charset = "utf-8";
  std::string_view bytes(reinterpret_cast<const char*>(body_.data()), body_.size());
  auto text = PageTextToGbk(bytes, charset);
  // A body that fails the named charset gets a second try as UTF-8, and an empty text if that
  // fails too.
  if (!text) text = PageTextToGbk(bytes, "utf-8");
  return text.value_or(std::string());
}

TransferError WebRequest::LastSendError() const {
  std::lock_guard lock(mutex_);
  return lastSendError_;
}

std::string WebRequest::LastError() const {
  std::lock_guard lock(mutex_);
  return lastError_;
}

void WebRequest::SetResponseSink(BodySink sink) { sink_ = std::move(sink); }

void WebRequest::SetTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs) {
  // Negative values are clamped to 0, which means no limit; e.g. -1 becomes unlimited.
  options_.resolveTimeoutMs = std::max(resolveMs, 0);
  options_.connectTimeoutMs = std::max(connectMs, 0);
  options_.sendTimeoutMs = std::max(sendMs, 0);
  options_.receiveTimeoutMs = std::max(receiveMs, 0);
}

void WebRequest::SetProxy(int setting, const std::string& server) {
  // Any setting other than kProxySettingNamed clears the proxy, and with environmentProxy false
  // that means a direct connection.
  options_.proxy = setting == kProxySettingNamed ? server : std::string();
}

void WebRequest::SetCredentials(const std::string& user, const std::string& password, int flags) {
  // Any flags other than kCredentialsForProxy set the server's credentials.
  if (flags == kCredentialsForProxy) {
    options_.proxyUser = user;
    options_.proxyPassword = password;
  } else {
    options_.serverUser = user;
    options_.serverPassword = password;
  }
}

void WebRequest::SetClientCertificate(const std::string& certificate) {
  clientCertificate_ = certificate;
}

void WebRequest::SetAutoLogonPolicy(int policy) { autoLogonPolicy_ = policy; }

void WebRequest::SetOption(int option, long value) {
  if (option == kOptionSslErrorIgnoreFlags)
    options_.ignoredCertErrors = static_cast<int>(value);
  else if (option == kOptionEnableRedirects)
    options_.followRedirects = value != 0;
  else
    otherOptions_[option] = value;
}

long WebRequest::GetOption(int option) const {
  if (option == kOptionSslErrorIgnoreFlags) return options_.ignoredCertErrors;
  if (option == kOptionEnableRedirects) return options_.followRedirects ? 1 : 0;
  auto it = otherOptions_.find(option);
  return it == otherOptions_.end() ? 0 : it->second;
}

}  // namespace brisklet::platform::http
