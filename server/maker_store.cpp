/*
 * Keeps the online clients and the pictures behind the MakerStore interface, in two ways.
 * MemoryStore guards everything with one mutex: each client address maps to its last sighting and
 * drops out after a minute, and each picture kind keeps an id map plus an insertion queue that
 * evicts the oldest. RedisStore gathers sightings in a local set; a background thread flushes that
 * set every 250 ms into HyperLogLog buckets of ten seconds, and the count comes from the six
 * finished buckets. Its pictures are keys with an expiry. All Redis traffic goes through Impl::Run
 * on one lazily opened connection, which is dropped on failure and retried at most once a second.
 */
#include "server/maker_store.h"

#include <hiredis/hiredis.h>

#include <charconv>
#include <condition_variable>
#include <ctime>
#include <set>
#include <thread>
#include <vector>

namespace brisklet::server {

// --- MemoryStore ---

void MemoryStore::SeeClient(const std::string& remote) {
  if (remote.empty()) return;
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  // At the cap only a new address triggers pruning; addresses already present are always
  // refreshed.
  if (clients_.size() >= kMaxClientsTracked && !clients_.contains(remote)) {
    std::erase_if(clients_,
                  [&](const auto& c) { return now - c.second > std::chrono::minutes(1); });
    if (clients_.size() >= kMaxClientsTracked) return;  // a flood is not counted further
  }
  clients_[remote] = now;
}

std::optional<std::size_t> MemoryStore::OnlineCount() {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  std::erase_if(clients_, [&](const auto& c) { return now - c.second > std::chrono::minutes(1); });
  return clients_.size();
}

bool MemoryStore::PutPicture(PictureKind kind, const std::string& id, const Bytes& data) {
  std::lock_guard lock(mutex_);
  Pictures& p = kind == PictureKind::kLogo ? logos_ : codes_;
  // A duplicate id keeps the first data and its place in the eviction order, yet still reports
  // success.
  if (!p.byId.emplace(id, data).second) return true;
  p.order.push_back(id);
  // Eviction follows insertion order, so once kMaxStored is reached each new picture removes the
  // oldest of its kind.
  while (p.order.size() > kMaxStored) {
    p.byId.erase(p.order.front());
    p.order.pop_front();
  }
  return true;
}

PictureLookup MemoryStore::GetPicture(PictureKind kind, const std::string& id) {
  std::lock_guard lock(mutex_);
  const Pictures& p = kind == PictureKind::kLogo ? logos_ : codes_;
  auto it = p.byId.find(id);
  if (it == p.byId.end()) return {};
  return {true, it->second};
}

std::size_t MemoryStore::StoredPictures(PictureKind kind) {
  std::lock_guard lock(mutex_);
  return (kind == PictureKind::kLogo ? logos_ : codes_).byId.size();
}

// --- RedisStore ---

std::optional<RedisAddress> ParseRedisUrl(std::string_view url) {
  constexpr std::string_view kScheme = "redis://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  RedisAddress address;
  const auto number = [](std::string_view text, int& out, int low, int high) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && out >= low && out <= high;
  };
  if (const auto slash = url.find('/'); slash != std::string_view::npos) {
    if (slash + 1 < url.size() && !number(url.substr(slash + 1), address.database, 0, 65535))
      return std::nullopt;
    url = url.substr(0, slash);
  }
  // Brackets let an IPv6 host hold colons; without them the first colon splits host from port.
  if (url.starts_with("[")) {
    const auto close = url.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    address.host = std::string(url.substr(1, close - 1));
    url.remove_prefix(close + 1);
    if (!url.empty()) {
      if (url.front() != ':' || !number(url.substr(1), address.port, 1, 65535)) return std::nullopt;
    }
  } else if (const auto colon = url.find(':'); colon != std::string_view::npos) {
    address.host = std::string(url.substr(0, colon));
    if (!number(url.substr(colon + 1), address.port, 1, 65535)) return std::nullopt;
  } else {
    address.host = std::string(url);
  }
  if (address.host.empty()) return std::nullopt;
  return address;
}

namespace {

using Clock = std::chrono::steady_clock;
// A bucket is counted until 70 s after it opens, and each flush renews its 90 s expiry, so no
// counted bucket expires early.
constexpr std::int64_t kBucketSeconds = 10;
constexpr int kBucketsCounted = 6;
constexpr int kBucketExpiry = 90;
constexpr auto kRetryAfter = std::chrono::seconds(1);
constexpr auto kFlushEvery = std::chrono::milliseconds(250);

timeval Milliseconds(long ms) { return timeval{ms / 1000, (ms % 1000) * 1000}; }

std::string PictureKey(PictureKind kind, const std::string& id) {
  return (kind == PictureKind::kLogo ? "brisklet:logo:" : "brisklet:qr:") + id;
}

std::string BucketKey(std::int64_t bucket) { return "brisklet:online:" + std::to_string(bucket); }

// Wall-clock time gives every instance the same bucket number for the same moment; e.g. 1234567 s
// falls in bucket 123456.
std::int64_t BucketNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) / kBucketSeconds;
}

struct ReplyDeleter {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyDeleter>;

}  // namespace

struct RedisStore::Impl {
  RedisAddress address;
  std::chrono::seconds ttl;
  LogSink log;
  std::string name;  // redis://host:port/db, for log lines

  std::mutex mutex;  // the connection and its state
  redisContext* context = nullptr;
  bool down = false;  // logged as gone
  Clock::time_point nextAttempt{};
  // The last count and the bucket it was made in: it holds for the whole bucket, so Redis
  // merges the buckets once per bucket and instance, not once per request.
  std::size_t count = 0;
  // -1 never equals a real bucket, so the first OnlineCount always asks Redis.
  std::int64_t countBucket = -1;

  // seenMutex is separate from mutex, so SeeClient never waits on a Redis round trip.
  std::mutex seenMutex;
  std::condition_variable wake;
  std::set<std::string> seen;  // clients seen since the last flush
  bool stopping = false;
  std::thread flusher;

  void Log(const std::string& line) {
    if (log) log(line);
  }

  // A connection, or null while Redis is unreachable (one attempt a second at most). Called
  // under `mutex`.
  redisContext* Connection() {
    if (context) return context;
    if (Clock::now() < nextAttempt) return nullptr;
    redisContext* c =
        redisConnectWithTimeout(address.host.c_str(), address.port, Milliseconds(300));
    std::string error = c ? c->errstr : "out of memory";
    if (c && !c->err) {
      redisSetTimeout(c, Milliseconds(500));
      // A connection is kept only once SELECT has succeeded on it.
      Reply r(static_cast<redisReply*>(redisCommand(c, "SELECT %d", address.database)));
      if (r && r->type != REDIS_REPLY_ERROR) {
        context = c;
        if (down) Log("store: " + name + " is back");
        down = false;
        return context;
      }
      error = r ? std::string(r->str, r->len) : c->errstr;
    }
    if (c) redisFree(c);
    Fail(error);
    return nullptr;
  }

  // Drops the connection after a failed command. Called under `mutex`.
  void Fail(const std::string& error) {
    if (context) {
      redisFree(context);
      context = nullptr;
    }
    nextAttempt = Clock::now() + kRetryAfter;
    // Only the change to down is logged, and Connection logs the return, so an outage gives two
    // lines.
    if (!down)
      Log("store: " + name + " unavailable (" + error + "); answering 503 until it is back");
    down = true;
  }

  // Runs `commands` (argv lists) pipelined; their replies, or nullopt when any failed to come.
  std::optional<std::vector<Reply>> Run(const std::vector<std::vector<std::string>>& commands) {
    // The lock spans the whole pipeline, so commands and replies from different threads cannot
    // interleave on the one connection.
    std::lock_guard lock(mutex);
    redisContext* c = Connection();
    if (!c) return std::nullopt;
    for (const auto& argv : commands) {
      std::vector<const char*> args;
      std::vector<std::size_t> lengths;
      for (const auto& a : argv) {
        args.push_back(a.data());
        lengths.push_back(a.size());
      }
      // Explicit lengths let binary picture data, zero bytes included, pass intact.
      redisAppendCommandArgv(c, static_cast<int>(args.size()), args.data(), lengths.data());
    }
    std::vector<Reply> replies;
    for (std::size_t i = 0; i < commands.size(); ++i) {
      void* r = nullptr;
      if (redisGetReply(c, &r) != REDIS_OK || !r) {
        Fail(c->errstr[0] ? c->errstr : "no reply");
        return std::nullopt;
      }
      replies.emplace_back(static_cast<redisReply*>(r));
      if (replies.back()->type == REDIS_REPLY_ERROR) {
        // A refused command (out of memory, read-only replica): the connection stays usable.
        const std::string error(replies.back()->str, replies.back()->len);
        // The remaining replies are read and discarded, so the next Run finds the connection in
        // step.
        for (++i; i < commands.size(); ++i) {
          void* rest = nullptr;
          if (redisGetReply(c, &rest) != REDIS_OK) break;
          freeReplyObject(rest);
        }
        if (!down) Log("store: " + name + " refused a command (" + error + ")");
        return std::nullopt;
      }
    }
    return replies;
  }

  // Adds the clients seen since the last flush to the current bucket.
  void Flush() {
    std::set<std::string> batch;
    {
      std::lock_guard lock(seenMutex);
      // The set is swapped out under seenMutex and sent without holding it, so sightings keep
      // arriving during the round trip.
      batch.swap(seen);
    }
    if (batch.empty()) return;
    const std::string key = BucketKey(BucketNow());
    std::vector<std::string> add = {"PFADD", key};
    add.insert(add.end(), batch.begin(), batch.end());
    Run({add, {"EXPIRE", key, std::to_string(kBucketExpiry)}});
  }

  void FlushLoop() {
    std::unique_lock lock(seenMutex);
    while (!stopping) {
      wake.wait_for(lock, kFlushEvery);
      if (stopping) break;
      // The lock is released because Flush takes seenMutex itself.
      lock.unlock();
      Flush();
      lock.lock();
    }
  }
};

RedisStore::RedisStore(RedisAddress address, std::chrono::seconds pictureTtl, LogSink log)
    : impl_(std::make_unique<Impl>()) {
  impl_->address = std::move(address);
  impl_->ttl = pictureTtl;
  impl_->log = std::move(log);
  const bool v6 = impl_->address.host.find(':') != std::string::npos;
  impl_->name = "redis://" + (v6 ? "[" + impl_->address.host + "]" : impl_->address.host) + ":" +
                std::to_string(impl_->address.port) + "/" + std::to_string(impl_->address.database);
  // The thread starts only after every field is set, since FlushLoop uses them.
  impl_->flusher = std::thread([impl = impl_.get()] { impl->FlushLoop(); });
}

RedisStore::~RedisStore() {
  {
    std::lock_guard lock(impl_->seenMutex);
    // stopping is set under seenMutex, so the flusher cannot miss it between its check and its
    // wait.
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  // The join comes before the context is freed, since a flush may still be using it.
  impl_->flusher.join();
  if (impl_->context) redisFree(impl_->context);
}

void RedisStore::SeeClient(const std::string& remote) {
  if (remote.empty()) return;
  std::lock_guard lock(impl_->seenMutex);
  // The set drops repeated addresses. Once the cap is reached, new addresses are lost until the
  // next flush empties it.
  if (impl_->seen.size() < MemoryStore::kMaxClientsTracked) impl_->seen.insert(remote);
}

std::optional<std::size_t> RedisStore::OnlineCount() {
  impl_->Flush();  // a Redis gone shows here (the asker was just seen)
  const std::int64_t now = BucketNow();
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->context && impl_->countBucket == now) return impl_->count;
  }
  // The six buckets before the current one: none of them changes any more, so every instance
  // counts the same clients.
  std::vector<std::string> count = {"PFCOUNT"};
  // At bucket 123456 the keys of 123450 to 123455 are counted; PFCOUNT over several keys estimates
  // the distinct members of their union.
  for (int i = 1; i <= kBucketsCounted; ++i) count.push_back(BucketKey(now - i));
  auto replies = impl_->Run({count});
  if (!replies || (*replies)[0]->type != REDIS_REPLY_INTEGER) return std::nullopt;
  std::lock_guard lock(impl_->mutex);
  impl_->count = static_cast<std::size_t>((*replies)[0]->integer);
  impl_->countBucket = now;
  return impl_->count;
}

bool RedisStore::PutPicture(PictureKind kind, const std::string& id, const Bytes& data) {
  return impl_
      ->Run({{"SET", PictureKey(kind, id), std::string(data.begin(), data.end()), "EX",
              std::to_string(impl_->ttl.count())}})
      .has_value();
}

PictureLookup RedisStore::GetPicture(PictureKind kind, const std::string& id) {
  auto replies = impl_->Run({{"GET", PictureKey(kind, id)}});
  if (!replies) return {false, std::nullopt};
  const redisReply* r = (*replies)[0].get();
  // A missing key comes back as nil rather than a string and counts as not found.
  if (r->type != REDIS_REPLY_STRING) return {};
  return {true, Bytes(r->str, r->str + r->len)};
}

std::size_t RedisStore::StoredPictures(PictureKind kind) {
  const std::string pattern = PictureKey(kind, "*");
  std::size_t count = 0;
  std::string cursor = "0";
  // SCAN continues from each returned cursor until Redis hands back "0"; if a step fails, the
  // partial count is returned.
  do {
    auto replies = impl_->Run({{"SCAN", cursor, "MATCH", pattern, "COUNT", "1000"}});
    if (!replies) return count;
    const redisReply* r = (*replies)[0].get();
    if (r->type != REDIS_REPLY_ARRAY || r->elements != 2) return count;
    cursor.assign(r->element[0]->str, r->element[0]->len);
    count += r->element[1]->elements;
  } while (cursor != "0");
  return count;
}

}  // namespace brisklet::server
