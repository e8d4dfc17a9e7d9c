#pragma once
// Local stand-ins of the three share parse services and of the maker's online count, on the
// test server.
#include <chrono>
#include <string>
#include <vector>

#include "services/online_count.h"
#include "tests/app/app_fixture.h"
#include "tests/support/test_server.h"

namespace brisklet::test {

inline std::string Host(const TestServer& server) {
  return "127.0.0.1:" + std::to_string(server.Port());
}

inline std::string BaiduPage(const std::string& href) {
  return "<table><tbody><tr><td>file</td><td><a target=\"_blank\" href=\"" + href +
         "\">\xE7\x82\xB9\xE6\x88\x91\xE4\xB8\x8B\xE8\xBD\xBD</a></td></tr>  </tbody></table>";
}

// The three parse services' stand-ins (Baidu over plain HTTP, Lanzou and Tianyi over TLS),
// configured in AppState; each answers with the address it was told to give.
class ShareStandIns : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    baidu_.Route("/", [this](const Request&) { return Answer(BaiduPage(baiduHref_)); });
    lanzou_.Route("/api/lanzou", [this](const Request&) {
      return Answer(R"({"code":200,"download":")" + lanzouValue_ + R"("})");
    });
    tianyi_.Route("/189/api.php", [this](const Request&) {
      return Answer(R"({"res_code":0,"longDownloadUrl":")" + tianyiValue_ + R"(","mediaType":1})");
    });
    maker_.Route("/PHP/ZXRS.php", [](const Request&) {
      Reply reply;
      reply.body = "42";
      return reply;
    });
    state().config.maker = Host(maker_);
    state().config.baiduParse = Host(baidu_);
    state().config.lanzouApi = Host(lanzou_);
    state().config.tianyiApi = Host(tianyi_);
  }

  // The parser window's online count may still be fetching: no fetch may talk TLS while the
  // process ends.
  void TearDown() override {
    ui_.RunUntil([] { return !services::OnlineCounter::InFlight(); }, std::chrono::seconds(20));
    AppFixture::TearDown();
  }

  Reply Answer(std::string body) {
    Reply reply;
    reply.body = std::move(body);
    reply.stallMs = stallMs_;
    return reply;
  }

  // Every download window that opens is recorded and closed at once.
  void RecordWindows() {
    ui_.OnShow([this](platform::Window& w) {
      opened_.push_back(state().downloadAddress);
      w.Destroy();
    });
  }

  std::string baiduHref_ = "http://files.test/b.zip";
  std::string lanzouValue_ = R"(https:\/\/files.test\/l.zip)";
  std::string tianyiValue_ = "https://files.test/t%20v.mp4";
  int stallMs_ = 0;
  TestServer baidu_;
  TestServer lanzou_{TestServer::Options{.tls = true}};
  TestServer tianyi_{TestServer::Options{.tls = true}};
  TestServer maker_{TestServer::Options{.tls = true}};  // the online count
  std::vector<std::string> opened_;
};

}  // namespace brisklet::test
