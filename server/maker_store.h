#pragma once
// MakerStore: what the maker's service keeps between requests — the clients seen online and the
// pictures (logos and QR codes). MemoryStore keeps them in this process (the built-in server and
// a single standalone instance); RedisStore keeps them in Redis, so any number of instances
// answer alike: the same online count, and a picture made by one is served by another.
//
// A store that cannot be reached says so (Unavailable), never blocks for long and never throws;
// the service answers 503 on the paths that need it.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bytes.h"

namespace brisklet::server {

enum class PictureKind { kLogo, kCode };

struct PictureLookup {
  bool available = true;      // false: the store cannot be reached
  std::optional<Bytes> data;  // nullopt: no such picture (or not available)
};

class MakerStore {
 public:
  virtual ~MakerStore() = default;
  // Notes a client seen now (by address). Best effort: lost while the store is unavailable.
  virtual void SeeClient(const std::string& remote) = 0;
  // Distinct clients seen in the last minute; nullopt when the store is unavailable.
  virtual std::optional<std::size_t> OnlineCount() = 0;
  // Keeps a picture under a new id; false when the store is unavailable.
  virtual bool PutPicture(PictureKind kind, const std::string& id, const Bytes& data) = 0;
  virtual PictureLookup GetPicture(PictureKind kind, const std::string& id) = 0;
  // Pictures of one kind kept now (for tests and logs).
  virtual std::size_t StoredPictures(PictureKind kind) = 0;
};

// In this process: the newest kMaxStored pictures of each kind, up to kMaxClientsTracked clients.
class MemoryStore final : public MakerStore {
 public:
  static constexpr std::size_t kMaxStored = 512;
  static constexpr std::size_t kMaxClientsTracked = 100000;

  void SeeClient(const std::string& remote) override;
  std::optional<std::size_t> OnlineCount() override;
  bool PutPicture(PictureKind kind, const std::string& id, const Bytes& data) override;
  PictureLookup GetPicture(PictureKind kind, const std::string& id) override;
  std::size_t StoredPictures(PictureKind kind) override;

 private:
  using Clock = std::chrono::steady_clock;
  struct Pictures {
    std::map<std::string, Bytes> byId;
    std::deque<std::string> order;
  };
  std::mutex mutex_;
  Pictures logos_, codes_;
  std::map<std::string, Clock::time_point> clients_;
};

// Where a RedisStore connects: "redis://HOST:PORT/DB" (PORT defaults to 6379, DB to 0).
struct RedisAddress {
  std::string host;
  int port = 6379;
  int database = 0;
};
std::optional<RedisAddress> ParseRedisUrl(std::string_view url);

// In Redis (hiredis, one connection per store under a lock):
// - presence: one HyperLogLog per 10-second bucket, "brisklet:online:BUCKET", expiring after
//   90 s; the count is the union of the six buckets before the current one (the minute before
//   it began), buckets no instance writes any more: every instance gives the same count, and
//   each asks Redis for it once per bucket. Clients seen are collected here and added in one
//   PFADD to the current bucket every 250 ms by a thread of the store;
// - pictures: "brisklet:logo:ID" and "brisklet:qr:ID", with a time to live.
// A failed command drops the connection; the next attempt is made no sooner than a second
// later, so an unreachable Redis costs other requests nothing. Going away and coming back are
// logged once each.
class RedisStore final : public MakerStore {
 public:
  using LogSink = std::function<void(std::string_view line)>;
  RedisStore(RedisAddress address, std::chrono::seconds pictureTtl, LogSink log = {});
  ~RedisStore() override;
  RedisStore(const RedisStore&) = delete;
  RedisStore& operator=(const RedisStore&) = delete;

  void SeeClient(const std::string& remote) override;
  std::optional<std::size_t> OnlineCount() override;
  bool PutPicture(PictureKind kind, const std::string& id, const Bytes& data) override;
  PictureLookup GetPicture(PictureKind kind, const std::string& id) override;
  std::size_t StoredPictures(PictureKind kind) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brisklet::server
