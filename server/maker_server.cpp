#include "server/maker_server.h"

#include <httplib.h>

#include <ctime>
#include <fstream>

namespace brisklet::server {
namespace {

constexpr std::size_t kFileChunk = 64 * 1024;
constexpr const char* kOriginalType = "X-Brisklet-Original-Content-Type";

std::string Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Streams a file in pieces, so a large update file is never held whole.
void SendFile(httplib::Response& res, const std::string& path) {
  auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
  if (!*in) {
    res.status = 404;
    res.set_content("no update file\n", "text/plain; charset=utf-8");
    return;
  }
  in->seekg(0, std::ios::end);
  const auto size = static_cast<std::size_t>(in->tellg());
  in->seekg(0);
  res.set_content_provider(size, "application/octet-stream",
                           [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             std::string buffer(std::min(length, kFileChunk), '\0');
                             in->seekg(static_cast<std::streamoff>(offset));
                             in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                             const auto got = static_cast<std::size_t>(in->gcount());
                             return got > 0 && sink.write(buffer.data(), got);
                           });
}

}  // namespace

struct MakerServer::Impl {
  std::unique_ptr<httplib::Server> http;
};

MakerServer::MakerServer(std::shared_ptr<MakerService> service, LogSink log)
    : service_(std::move(service)), log_(std::move(log)), impl_(std::make_unique<Impl>()) {}

MakerServer::~MakerServer() { Stop(); }

bool MakerServer::Start(const ListenOptions& options) {
  if (impl_->http) return false;
  tls_ = !options.certFile.empty() || !options.keyFile.empty();
  if (tls_) {
    auto tls =
        std::make_unique<httplib::SSLServer>(options.certFile.c_str(), options.keyFile.c_str());
    if (!tls->is_valid()) return false;
    impl_->http = std::move(tls);
  } else {
    impl_->http = std::make_unique<httplib::Server>();
  }
  httplib::Server& http = *impl_->http;
  if (options.threads > 0) {
    const auto threads = static_cast<std::size_t>(options.threads);
    http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  }
  http.set_payload_max_length(MakerService::kMaxBodyBytes);
  http.set_read_timeout(10, 0);
  http.set_write_timeout(30, 0);
  http.set_keep_alive_max_count(100);
  // An idle kept-alive connection holds a pool thread; let it go soon (and let Stop end soon).
  http.set_keep_alive_timeout(2);
  auto service = service_;
  auto handler = [service](const httplib::Request& req, httplib::Response& res) {
    ServerRequest request;
    request.method = req.method;
    request.target = req.target;
    request.host = req.get_header_value("Host");
    request.remote = req.remote_addr;
    request.contentType = req.get_header_value(kOriginalType);
    if (request.contentType.empty()) request.contentType = req.get_header_value("Content-Type");
    request.body = req.body;
    ServerReply reply = service->Handle(request);
    res.status = reply.status;
    if (!reply.file.empty())
      SendFile(res, reply.file);
    else
      res.set_content(std::move(reply.body), reply.contentType.c_str());
  };
  // The program's upload ends without a line break after its closing boundary, which
  // httplib's own multipart parser refuses; so a multipart body is read whole, as an opaque
  // body, and the service parses it.
  http.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    auto& request = const_cast<httplib::Request&>(req);
    auto type = request.headers.find("Content-Type");
    if (type != request.headers.end() && type->second.rfind("multipart/", 0) == 0) {
      request.headers.emplace(kOriginalType, type->second);
      type->second = "application/octet-stream";
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  http.Get(".*", handler);
  http.Post(".*", handler);
  http.Put(".*", handler);
  http.Delete(".*", handler);
  http.Options(".*", handler);
  if (log_) {
    auto log = log_;
    http.set_logger([log](const httplib::Request& req, const httplib::Response& res) {
      log(Now() + " " + req.remote_addr + " " + req.method + " " + req.target + " " +
          std::to_string(res.status) + " " + std::to_string(res.body.size()));
    });
  }
  const int port = options.port == 0
                       ? http.bind_to_any_port(options.host)
                       : (http.bind_to_port(options.host, options.port) ? options.port : -1);
  if (port <= 0) {
    impl_->http.reset();
    return false;
  }
  port_ = static_cast<std::uint16_t>(port);
  host_ = options.host;
  thread_ = std::thread([&http] { http.listen_after_bind(); });
  return true;
}

std::string MakerServer::Origin() const {
  const bool v6 = host_.find(':') != std::string::npos;
  return std::string(tls_ ? "https://" : "http://") + (v6 ? "[" + host_ + "]" : host_) + ":" +
         std::to_string(port_);
}

void MakerServer::Stop() {
  if (!impl_->http) return;
  impl_->http->stop();
  if (thread_.joinable()) thread_.join();
  impl_->http.reset();
}

}  // namespace brisklet::server
