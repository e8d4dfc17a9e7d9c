/*
 * Serves HTTP, or HTTPS when a certificate or key file is named, for a MakerService, using
 * Boost.Beast over Asio. Start builds an optional TLS context, binds one acceptor, starts
 * accepting and runs the io_context on one or more threads. Each accepted socket becomes a Session
 * that reads a head, checks it, may send 100 Continue, reads the body, hands a ServerRequest to
 * the service, writes the reply and then reads the next head on a kept-alive connection. A session
 * lives only as long as its pending handlers hold shared_from_this. All sessions of one listener
 * share one Shared record, whose counter is checked against maxConnections. Stop stops io, joins
 * the threads and destroys everything.
 */
#include "server/maker_server.h"

#include "platform/ascii.h"

// clang-format off
// Asio 1.74 uses std::exchange without including <utility> itself.
#include <utility>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <optional>
#include <thread>

namespace brisklet::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using beast::error_code;

constexpr auto kWriteDeadline = std::chrono::seconds(30);
// After a refusal the rest of what the client sends is read and dropped for a while, so the
// refusal is not lost to a reset of a connection closed with unread data.
constexpr auto kDrainDeadline = std::chrono::seconds(1);
// A drain ends as soon as more than this many bytes were read, even before kDrainDeadline.
constexpr std::size_t kDrainBytes = 1024 * 1024;
// Passed to flat_buffer's constructor, this is the buffer's upper size, not a starting size: a
// head that does not fit fails with buffer_overflow, which OnHead answers with 431.
constexpr std::size_t kReadBufferBytes = 64 * 1024;

// UTC time for log lines, 20 characters in the form given to strftime. gmtime_r is used because
// several io threads may log at once.
std::string Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Copies nothing, so the result points into the request and is valid only while the request lives.
std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }

// What every connection of one listener shares.
struct Shared {
  std::shared_ptr<MakerService> service;
  MakerServer::LogSink log;
  ListenOptions options;
  std::string ownHost;             // "HOST:PORT" as bound
  std::vector<std::string> names;  // options.hostNames, lower case
  // Atomic because sessions on different io threads are created and destroyed concurrently.
  std::atomic<std::size_t> connections{0};

  // With no names, the Host must equal ownHost exactly, port included and case kept. With names,
  // it is lowered and a port is stripped only when the colon is the last one and no ']' follows
  // it, and either the text starts with '[' or that colon is the only one: "Example.org:443" gives
  // "example.org", "[::1]:80" gives "[::1]", and a bare "::1" stays whole.
  bool HostAccepted(std::string_view host) const {
    if (options.anyHost) return true;
    if (names.empty()) return host == ownHost;
    std::string name = platform::LowerAscii(host);
    // Strip a port: "name:port" or "[v6]:port".
    if (const auto colon = name.rfind(':'); colon != std::string::npos &&
                                            name.find(']', colon) == std::string::npos &&
                                            (name.front() == '[' || name.find(':') == colon))
      name.resize(colon);
    return std::find(names.begin(), names.end(), name) != names.end();
  }
};

template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  // Any Stream other than the plain tcp_stream counts as TLS.
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

  template <class... Args>
  Session(std::shared_ptr<Shared> shared, std::string remote, Args&&... args)
      : stream_(std::forward<Args>(args)...),
        shared_(std::move(shared)),
        remote_(std::move(remote)),
        buffer_(kReadBufferBytes) {
    ++shared_->connections;
  }
  ~Session() { --shared_->connections; }

  // The handshake runs under the head deadline; if it fails, the connection is closed without a
  // reply.
  void Run() {
    if constexpr (kTls) {
      Lowest().expires_after(shared_->options.headDeadline);
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](error_code ec) {
                                if (ec) return self->Close();
                                self->ReadHead();
                              });
    } else {
      ReadHead();
    }
  }

 private:
  // Timeouts and socket calls go to the underlying tcp_stream, which works for both stream types.
  beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream_); }

  // A Beast parser handles one message only, so each request gets a fresh one. buffer_ is kept, so
  // bytes already read past the previous request are not lost. The log fields are reset so that a
  // refusal before a head was parsed logs "-".
  void ReadHead() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(shared_->options.maxHeaderBytes));
    parser_->body_limit(MakerService::kMaxBodyBytes);
    target_ = "-";
    method_ = "-";
    client_ = remote_;
    // One deadline for the whole head (and for the wait before it on a kept-alive connection).
    Lowest().expires_after(shared_->options.headDeadline);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](error_code ec, std::size_t) { self->OnHead(ec); });
  }

  void OnHead(error_code ec) {
    // The order matters: size errors are mapped before the general parse-error test below, which
    // would otherwise answer them with 400.
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
      return Refuse(431, "request header too large");
    // A Content-Length over the body limit is found with the head.
    if (ec == http::error::body_limit) return Refuse(413, "request body too large");
    // A parse error gets 400; a closed, reset or timed-out connection is just closed.
    if (ec && ec != http::error::end_of_stream && ec != http::error::partial_message &&
        ec.category() == http::make_error_code(http::error::header_limit).category())
      return Refuse(400, "bad request");
    if (ec) return Close();
    const auto& req = parser_->get();
    method_ = std::string(req.method_string());
    target_ = std::string(req.target());
    client_ = ClientOf(req);
    // The field count is checked only after the whole head was parsed, so the byte limit applies
    // first.
    const auto fields = static_cast<std::size_t>(std::distance(req.begin(), req.end()));
    if (fields > shared_->options.maxHeaderFields) return Refuse(431, "too many header fields");
    // An absent Host reads as empty and is held to the same test.
    if (!shared_->HostAccepted(View(req[http::field::host]))) return Refuse(421, "unknown Host");
    if (const auto coding = req[http::field::content_encoding];
        !coding.empty() && platform::LowerAscii(View(coding)) != "identity")
      return Refuse(415, "encoded request bodies are not accepted");
    // The body limit may also report this through the parser; both paths answer 413.
    if (const auto length = parser_->content_length();
        length && *length > MakerService::kMaxBodyBytes)
      return Refuse(413, "request body too large");
    // A request without a body, such as a GET with no length, is answered at once.
    if (parser_->is_done()) return Answer();
    // 100 Continue is sent only when a body is still to be read and the Expect value is exactly
    // 100-continue in any case.
    if (platform::LowerAscii(View(req[http::field::expect])) == "100-continue") {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      Lowest().expires_after(kWriteDeadline);
      return asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                               [self = this->shared_from_this()](error_code ec, std::size_t) {
                                 if (ec) return self->Close();
                                 self->ReadBody();
                               });
    }
    ReadBody();
  }

  // The client: our peer, or the address a trusted proxy in front names in X-Real-IP.
  template <class Request>
  std::string ClientOf(const Request& req) const {
    // The peer is compared as text, so trusted proxies must be listed in the form address
    // to_string gives. A missing or unparsable X-Real-IP falls back to the peer, and a valid one
    // comes back normalised.
    const auto& proxies = shared_->options.trustedProxies;
    if (std::find(proxies.begin(), proxies.end(), remote_) == proxies.end()) return remote_;
    error_code ec;
    const auto real = asio::ip::make_address(std::string(View(req["X-Real-IP"])), ec);
    return ec ? remote_ : real.to_string();
  }

  // The body has its own deadline, set once for the whole body rather than per read.
  void ReadBody() {
    Lowest().expires_after(shared_->options.bodyDeadline);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](error_code ec, std::size_t) {
                       if (ec == http::error::body_limit)
                         return self->Refuse(413, "request body too large");
                       if (ec) return self->Close();
                       self->Answer();
                     });
  }

  void Answer() {
    auto& req = parser_->get();
    ServerRequest request;
    request.method = method_;
    request.target = target_;
    request.host = std::string(req[http::field::host]);
    request.remote = client_;
    request.contentType = std::string(req[http::field::content_type]);
    // The body is moved out, because the parser is replaced before the next request.
    request.body = std::move(req.body());
    ServerReply reply = shared_->service->Handle(request);
    const bool keep = req.keep_alive();
    const bool head = req.method() == http::verb::head;
    if (!reply.file.empty()) {
      http::file_body::value_type file;
      error_code ec;
      // If the file cannot be opened, the reply becomes a plain 404 instead of whatever the
      // service chose.
      file.open(reply.file.c_str(), beast::file_mode::scan, ec);
      if (!ec) {
        const auto size = static_cast<std::size_t>(file.size());
        // HEAD gets the length that a GET would have been sent, but no body.
        if (head) return SendHead(reply.status, reply.contentType, size, keep);
        auto res = std::make_shared<http::response<http::file_body>>(
            static_cast<http::status>(reply.status), 11);
        res->set(http::field::content_type, reply.contentType);
        res->body() = std::move(file);
        res->prepare_payload();
        return Send(res, keep, size);
      }
      reply = ServerReply{404, "text/plain; charset=utf-8", "no update file\n", {}};
    }
    if (head) return SendHead(reply.status, reply.contentType, reply.body.size(), keep);
    SendText(reply.status, reply.contentType, std::move(reply.body), keep);
  }

  void SendText(int status, const std::string& type, std::string body, bool keep) {
    auto res =
        std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
    res->set(http::field::content_type, type);
    // The size is taken before the move, for the log line.
    const std::size_t size = body.size();
    res->body() = std::move(body);
    res->prepare_payload();
    Send(res, keep, size);
  }

  void SendHead(int status, const std::string& type, std::size_t size, bool keep) {
    auto res =
        std::make_shared<http::response<http::empty_body>>(static_cast<http::status>(status), 11);
    res->set(http::field::content_type, type);
    res->content_length(size);
    // The logged byte count is 0, because no body goes out.
    Send(res, keep, 0);
  }

  // Answers with `status` and closes the connection (after dropping what the client still
  // sends for a while).
  void Refuse(int status, std::string text) {
    // The flag is set before the write, so Send's completion drains the connection instead of
    // reading another head. keep is false, so the reply announces the close.
    refused_ = true;
    SendText(status, "text/plain; charset=utf-8", std::move(text) + "\n", false);
  }

  template <class Response>
  void Send(std::shared_ptr<Response> res, bool keep, std::size_t bytes) {
    res->keep_alive(keep);
    if (shared_->log)
      shared_->log(Now() + " " + client_ + " " + EscapeForLog(method_) + " " +
                   EscapeForLog(target_) + " " + std::to_string(res->result_int()) + " " +
                   std::to_string(bytes));
    Lowest().expires_after(kWriteDeadline);
    http::async_write(stream_, *res,
                      [self = this->shared_from_this(), res, keep](error_code ec, std::size_t) {
                        if (ec) return self->Close();
                        if (self->refused_) return self->Drain();
                        if (!keep) return self->Close();
                        self->ReadHead();
                      });
  }

  void Drain() {
    error_code ec;
    // The sending side is half-closed, so the client sees the end of the reply while its remaining
    // input is still read.
    Lowest().socket().shutdown(tcp::socket::shutdown_send, ec);
    Lowest().expires_after(kDrainDeadline);
    DrainSome();
  }

  void DrainSome() {
    Lowest().async_read_some(asio::buffer(scratch_),
                             [self = this->shared_from_this()](error_code ec, std::size_t n) {
                               // n is counted even on error; any error, including end of stream
                               // and the deadline, closes the connection.
                               self->drained_ += n;
                               if (ec || self->drained_ > kDrainBytes) return self->Close();
                               self->DrainSome();
                             });
  }

  // Errors are ignored. The session is freed once the last handler holding it has finished.
  void Close() {
    error_code ec;
    Lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
    Lowest().socket().close(ec);
  }

  Stream stream_;
  std::shared_ptr<Shared> shared_;
  std::string remote_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string method_, target_, client_;
  bool refused_ = false;
  std::size_t drained_ = 0;
  char scratch_[4096];
};

}  // namespace

std::string EscapeForLog(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Spaces, control bytes, backslash and every byte from 0x7f up become \xHH: "a b" gives
    // "a\x20b" and a backslash gives "\x5c", so the output has no spaces and can be read back
    // unambiguously.
    if (b >= 0x21 && b < 0x7f && b != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

struct MakerServer::Impl {
  // Before io: the sessions that io's pending handlers hold still use it while io goes.
  std::optional<asio::ssl::context> tls;
  asio::io_context io;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> retry;
  std::shared_ptr<Shared> shared;
  std::vector<std::thread> threads;
  bool running = false;

  void Accept() {
    // Each connection gets its own strand, so the handlers of one session never run concurrently
    // even with several io threads.
    acceptor->async_accept(asio::make_strand(io), [this](error_code ec, tcp::socket socket) {
      // Cancelled by Stop or by closing the acceptor: the loop ends without re-arming.
      if (ec == asio::error::operation_aborted) return;
      if (ec) {
        // Out of descriptors or memory: try again a little later instead of spinning.
        retry->expires_after(std::chrono::milliseconds(50));
        retry->async_wait([this](error_code wait) {
          // A cancelled wait ends the loop as well.
          if (!wait) Accept();
        });
        return;
      }
      Serve(std::move(socket));
      Accept();
    });
  }

  void Serve(tcp::socket socket) {
    error_code ec;
    // At the limit, the socket is closed without any reply.
    if (shared->connections >= shared->options.maxConnections) {
      socket.close(ec);
      return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    // If the peer has already gone, the socket is simply dropped.
    const auto peer = socket.remote_endpoint(ec);
    if (ec) return;
    std::string remote = peer.address().to_string();
    if (tls)
      std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(shared, std::move(remote),
                                                                      std::move(socket), *tls)
          ->Run();
    else
      std::make_shared<Session<beast::tcp_stream>>(shared, std::move(remote), std::move(socket))
          ->Run();
  }
};

MakerServer::MakerServer(std::shared_ptr<MakerService> service, LogSink log)
    : service_(std::move(service)), log_(std::move(log)) {}

MakerServer::~MakerServer() { Stop(); }

// Returns false when already started or when any setup step fails; a failed Impl is destroyed, so
// nothing is left running.
bool MakerServer::Start(const ListenOptions& options) {
  if (impl_) return false;
  auto impl = std::make_unique<Impl>();
  // Naming either file turns TLS on. The options below leave TLS 1.2 and later.
  tls_ = !options.certFile.empty() || !options.keyFile.empty();
  error_code ec;
  if (tls_) {
    impl->tls.emplace(asio::ssl::context::tls_server);
    impl->tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                           asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                           asio::ssl::context::no_tlsv1_1);
    impl->tls->use_certificate_chain_file(options.certFile, ec);
    if (ec) return false;
    impl->tls->use_private_key_file(options.keyFile, asio::ssl::context::pem, ec);
    if (ec) return false;
  }
  // An address, or a name such as localhost: its first address.
  tcp::endpoint endpoint;
  // A literal address is used as is; otherwise a synchronous lookup takes the first result.
  if (const auto address = asio::ip::make_address(options.host, ec); !ec) {
    endpoint = tcp::endpoint(address, options.port);
  } else {
    tcp::resolver resolver(impl->io);
    const auto found = resolver.resolve(options.host, std::to_string(options.port), ec);
    if (ec || found.empty()) return false;
    endpoint = found.begin()->endpoint();
  }
  tcp::acceptor& acceptor = impl->acceptor.emplace(impl->io);
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return false;
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (ec) return false;
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return false;
  // Read back from the socket, so a requested port of 0 yields the port actually chosen.
  port_ = acceptor.local_endpoint().port();
  host_ = options.host;
  impl->retry.emplace(impl->io);
  impl->shared = std::make_shared<Shared>();
  Shared& shared = *impl->shared;
  shared.service = service_;
  shared.log = log_;
  shared.options = options;
  // Only a literal IPv6 host contains a colon, so a name that resolves to IPv6 gets no brackets.
  const bool v6 = host_.find(':') != std::string::npos;
  shared.ownHost = (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
  for (const auto& name : options.hostNames) shared.names.push_back(platform::LowerAscii(name));
  // The accept must be pending before the threads start, or io.run would find no work and return
  // at once.
  impl->Accept();
  const int threads = std::max(1, options.threads);
  for (int i = 0; i < threads; ++i) impl->threads.emplace_back([io = &impl->io] { io->run(); });
  // Set last, so a failed Start leaves the server unstarted.
  impl_ = std::move(impl);
  return true;
}

// Uses the host as given, not as resolved, together with the bound port.
std::string MakerServer::Origin() const {
  const bool v6 = host_.find(':') != std::string::npos;
  return std::string(tls_ ? "https://" : "http://") + (v6 ? "[" + host_ + "]" : host_) + ":" +
         std::to_string(port_);
}

void MakerServer::Stop() {
  if (!impl_) return;
  // Every io.run returns without running the pending handlers. Destroying Impl then destroys those
  // handlers and the sessions they hold. Because impl_ ends up null, Start may be called again.
  impl_->io.stop();
  for (auto& thread : impl_->threads) thread.join();
  impl_.reset();
}

}  // namespace brisklet::server
