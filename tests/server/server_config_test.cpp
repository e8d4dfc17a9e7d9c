/*
 * Tests that ParseServerConfig turns a "[server]" key-value text into the served content, a plain
 * and a TLS listener and an optional Redis store, and that it refuses texts it cannot serve. Each
 * call takes the text and an error string: on success the result exposes content, plain, tls,
 * redis and pictureTtl, and on refusal it is empty and the error is filled. ParseRedisUrl is also
 * checked on its own, for its default port, bracketed hosts and malformed addresses.
 */
#include "server/server_config.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"

namespace brisklet::server {
namespace {

TEST(ServerConfig, ReadsEveryKey) {
  std::string error;
  // The announcement line carries " ; comment": the expected value is only the GBK form of the two
  // characters, so the semicolon part and the space before it are dropped.
  auto config = ParseServerConfig(
      "[server]\nlisten = 0.0.0.0:80\nlisten_tls = [::]:443\ntls_cert = /c.pem\ntls_key = /k.pem\n"
      "announcement = 欢迎 ; comment\nversion = V1.9\nsupport_contact = 10001\n"
      "update_file = /srv/Brisklet.exe\n",
      error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->content.announcement, platform::Gbk("欢迎"));
  EXPECT_EQ(config->content.version, "V1.9");
  EXPECT_EQ(config->content.updateFile, "/srv/Brisklet.exe");
  // Both listeners must exist before they are read: listen fills plain and listen_tls fills tls,
  // and the bracketed "[::]:443" is stored as the bare host "::".
  ASSERT_TRUE(config->plain && config->tls);
  EXPECT_EQ(config->plain->host, "0.0.0.0");
  EXPECT_EQ(config->plain->port, 80);
  EXPECT_EQ(config->tls->host, "::");
  EXPECT_EQ(config->tls->certFile, "/c.pem");
  EXPECT_TRUE(config->plain->anyHost);  // no server_names: any Host
}

TEST(ServerConfig, ThreadsConnectionsAndHostNames) {
  std::string error;
  // server_names is split at commas and trusted_proxies at spaces, as the two list checks below
  // show.
  auto config = ParseServerConfig(
      "[server]\nlisten = 0.0.0.0:80\nversion = V1\nthreads = 3\nmax_connections = 100\n"
      "server_names = dl.example.com, 203.0.113.7\ntrusted_proxies = 127.0.0.1 ::1\n",
      error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->plain->threads, 3);
  EXPECT_EQ(config->plain->maxConnections, 100u);
  // Naming any server_names turns anyHost off, unlike ReadsEveryKey, which names none.
  EXPECT_FALSE(config->plain->anyHost);
  EXPECT_EQ(config->plain->hostNames, (std::vector<std::string>{"dl.example.com", "203.0.113.7"}));
  EXPECT_EQ(config->plain->trustedProxies, (std::vector<std::string>{"127.0.0.1", "::1"}));
  EXPECT_FALSE(config->redis);  // in memory unless a store is named
}

TEST(ServerConfig, RedisStoreAddresses) {
  std::string error;
  auto config = ParseServerConfig(
      "[server]\nlisten = 0.0.0.0:80\nversion = V1\nstore = redis://10.0.0.5:6380/2\n"
      "picture_ttl = 600\n",
      error);
  ASSERT_TRUE(config && config->redis) << error;
  EXPECT_EQ(config->redis->host, "10.0.0.5");
  EXPECT_EQ(config->redis->port, 6380);
  EXPECT_EQ(config->redis->database, 2);
  EXPECT_EQ(config->pictureTtl.count(), 600);
  // Without a port the default 6379 is used, and a bracketed IPv6 host loses its brackets even
  // with a trailing slash and no database.
  EXPECT_EQ(ParseRedisUrl("redis://r")->port, 6379);
  EXPECT_EQ(ParseRedisUrl("redis://[::1]:7000/")->host, "::1");
  // In turn: no host, port 0, a non-numeric port, a non-numeric database, another scheme and an
  // unclosed bracket.
  for (const char* bad :
       {"redis://", "redis://h:0", "redis://h:x/1", "redis://h/db", "http://h:1", "redis://[::1"})
    EXPECT_FALSE(ParseRedisUrl(bad)) << bad;
}

TEST(ServerConfig, RefusesWhatCannotServe) {
  // The last four entries are zero threads, non-numeric threads, a negative max_connections and a
  // store address without "//".
  const char* bad[] = {
      "[server]\nversion = V1.8\n",                              // nowhere to listen
      "[server]\nlisten = 127.0.0.1:80\n",                       // no version
      "[server]\nversion = V1.8\nlisten = 127.0.0.1\n",          // no port
      "[server]\nversion = V1.8\nlisten = 127.0.0.1:70000\n",    // port out of range
      "[server]\nversion = V1.8\nlisten = ::1:80\n",             // v6 without brackets
      "[server]\nversion = V1.8\nlisten_tls = 127.0.0.1:443\n",  // TLS without certificate
      "[server]\nversion = V1.8\nlisten = 127.0.0.1:80\nthreads = 0\n",
      "[server]\nversion = V1.8\nlisten = 127.0.0.1:80\nthreads = many\n",
      "[server]\nversion = V1.8\nlisten = 127.0.0.1:80\nmax_connections = -1\n",
      "[server]\nversion = V1.8\nlisten = 127.0.0.1:80\nstore = redis:/x\n",
  };
  // Each refusal must also leave a message in error, not just an empty result.
  for (const char* text : bad) {
    std::string error;
    EXPECT_FALSE(ParseServerConfig(text, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

}  // namespace
}  // namespace brisklet::server
