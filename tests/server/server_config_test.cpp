#include "server/server_config.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"

namespace brisklet::server {
namespace {

TEST(ServerConfig, ReadsEveryKey) {
  std::string error;
  auto config = ParseServerConfig(
      "[server]\nlisten = 0.0.0.0:80\nlisten_tls = [::]:443\ntls_cert = /c.pem\ntls_key = /k.pem\n"
      "announcement = 欢迎 ; comment\nversion = V1.9\nsupport_contact = 10001\n"
      "update_file = /srv/Brisklet.exe\n",
      error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->content.announcement, platform::Gbk("欢迎"));
  EXPECT_EQ(config->content.version, "V1.9");
  EXPECT_EQ(config->content.updateFile, "/srv/Brisklet.exe");
  ASSERT_TRUE(config->plain && config->tls);
  EXPECT_EQ(config->plain->host, "0.0.0.0");
  EXPECT_EQ(config->plain->port, 80);
  EXPECT_EQ(config->tls->host, "::");
  EXPECT_EQ(config->tls->certFile, "/c.pem");
}

TEST(ServerConfig, RefusesWhatCannotServe) {
  const char* bad[] = {
      "[server]\nversion = V1.8\n",                              // nowhere to listen
      "[server]\nlisten = 127.0.0.1:80\n",                       // no version
      "[server]\nversion = V1.8\nlisten = 127.0.0.1\n",          // no port
      "[server]\nversion = V1.8\nlisten = 127.0.0.1:70000\n",    // port out of range
      "[server]\nversion = V1.8\nlisten = ::1:80\n",             // v6 without brackets
      "[server]\nversion = V1.8\nlisten_tls = 127.0.0.1:443\n",  // TLS without certificate
  };
  for (const char* text : bad) {
    std::string error;
    EXPECT_FALSE(ParseServerConfig(text, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

}  // namespace
}  // namespace brisklet::server
