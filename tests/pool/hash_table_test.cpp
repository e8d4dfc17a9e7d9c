// HashTable: hash, buckets and growth, the three kinds, the shared body, the serialised form.
#include "pool/hash_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace brisklet::pool {
namespace {

using Entries = std::vector<std::pair<HashValue, HashValue>>;

// The entries of a table in enumeration order.
Entries EntriesOf(const HashTable& table) {
  // Keys and Values are paired by position, which relies on both enumerating the table in the same
  // order.
  std::vector<HashValue> keys, values;
  table.Keys(keys);
  table.Values(values);
  Entries entries;
  for (size_t i = 0; i < keys.size(); ++i) entries.emplace_back(keys[i], values[i]);
  return entries;
}

// The same entries regardless of order.
bool SameEntries(Entries a, Entries b) {
  // Orders entries by kind, integer, text and bytes of the key, then of the value, so two vectors
  // with the same entries sort to the same sequence whatever their enumeration order.
  auto less = [](const auto& x, const auto& y) {
    auto tie = [](const HashValue& v) { return std::tie(v.kind, v.integer, v.text, v.bytes); };
    return std::make_pair(tie(x.first), tie(x.second)) <
           std::make_pair(tie(y.first), tie(y.second));
  };
  std::sort(a.begin(), a.end(), less);
  std::sort(b.begin(), b.end(), less);
  return a == b;
}

void AppendInt32(Bytes& out, std::int32_t value) {
  // Writes the value as four bytes, lowest first, the byte order the hand-built buffers use for
  // every 32-bit field.
  auto u = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

// A serialised table written by hand: header, the given slot fields, then the payload bytes.
Bytes Serialised(std::int32_t keyKind, std::int32_t valueKind, std::int32_t count,
                 const std::vector<std::int32_t>& slots, const Bytes& payload = {}) {
  // Layout: the four letters, then key kind, value kind and count as 32-bit fields (16 bytes),
  // then two 32-bit fields per entry, then the payload those fields point into.
  Bytes out = ToBytes("hash");
  AppendInt32(out, keyKind);
  AppendInt32(out, valueKind);
  AppendInt32(out, count);
  for (std::int32_t field : slots) AppendInt32(out, field);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

TEST(HashTableTest, HashIsTheFixedRule) {
  // The hash multiplies by 31 and adds each character: 97, then 97*31+98 = 3105, then 3105*31+99 =
  // 96354 for "abc"; text and the same bytes hash alike, and an integer hashes to itself.
  EXPECT_EQ(HashTable::HashOf("abc"), 96354);
  EXPECT_EQ(HashTable::HashOf(ToBytes("abc")), 96354);
  EXPECT_EQ(HashTable::HashOf("Hello World"), -862545276);  // wraps at 32 bits
  EXPECT_EQ(HashTable::HashOf(Bytes{0xFF}), 255);           // bytes count unsigned
  EXPECT_EQ(HashTable::HashOf(-7), -7);
  EXPECT_EQ(HashTable::HashOf(Bytes{}), 0);
}

TEST(HashTableTest, DefaultTableGrowsWhenANewKeyMeetsTheThreshold) {
  HashTable table;
  // A table created without arguments starts with 11 buckets and a threshold of 8; the thresholds
  // 8, 17 and 35 below are 0.75 of 11, 23 and 47, rounded down.
  ASSERT_EQ(table.Create(), 1);
  EXPECT_EQ(table.Capacity(), 11);
  EXPECT_EQ(table.Threshold(), 8);
  for (int key = 0; key < 8; ++key) EXPECT_EQ(table.Put(key, key * 10), 0);
  EXPECT_EQ(table.Capacity(), 11);
  EXPECT_EQ(table.Put(3, 99), 1);  // replacing never grows
  EXPECT_EQ(table.Capacity(), 11);
  // Key 8 is new and arrives with the count already at the threshold of 8, so the table grows
  // first: 11 becomes 23, twice plus one.
  EXPECT_EQ(table.Put(8, 80), 0);
  EXPECT_EQ(table.Capacity(), 23);
  EXPECT_EQ(table.Threshold(), 17);
  // Key 17 arrives with the count at 17, the new threshold, and the table grows again to 47.
  for (int key = 9; key < 18; ++key) table.Put(key, key * 10);
  EXPECT_EQ(table.Capacity(), 47);
  EXPECT_EQ(table.Threshold(), 35);
  EXPECT_EQ(table.Count(), 18);
  // Every key survives both rehashes with its value, including the replaced key 3.
  for (int key = 0; key < 18; ++key)
    EXPECT_EQ(table.Get(key), HashValue(key == 3 ? 99 : key * 10)) << key;
}

TEST(HashTableTest, KeysSharingABucketAreFoundAndRemovedApart) {
  HashTable table;
  ASSERT_EQ(table.Create(), 1);
  // The bucket is the key's low 31 bits modulo the capacity, so 5 and 16 both land in bucket 5 of
  // 11.
  table.Put(5, 1);
  table.Put(16, 2);  // bucket 5 too, now at the head of its chain
  table.Put(-1, 3);  // low 31 bits: 2147483647 % 11 = bucket 1
  table.Put(3, 4);
  std::vector<HashValue> keys;
  EXPECT_EQ(table.Keys(keys), 4);
  // Enumeration walks the buckets upward and each chain from its head: bucket 1 (-1), bucket 3
  // (3), then bucket 5 with 16 before 5, because a new key goes in at the head.
  EXPECT_EQ(keys, (std::vector<HashValue>{-1, 3, 16, 5}));
  // Removing the head must relink the chain so that 5 behind it stays reachable; Remove answers 1
  // when it found the key and 0 when not.
  EXPECT_EQ(table.Remove(16), 1);
  EXPECT_EQ(table.Get(5), HashValue(1));
  EXPECT_EQ(table.ContainsKey(16), 0);
  table.Put(16, 2);
  EXPECT_EQ(table.Remove(5), 1);  // the tail of the chain this time
  EXPECT_EQ(table.Get(16), HashValue(2));
  EXPECT_EQ(table.Remove(5), 0);
  // Three rather than four: 16 was put back after its removal, and 5 was removed once.
  EXPECT_EQ(table.Count(), 3);
}

TEST(HashTableTest, EachKindComparesByItsOwnEquality) {
  HashTable texts;
  ASSERT_EQ(texts.Create(Kind::Text, Kind::Text), 1);
  // Put answers 0 for a new key and 1 for a replaced one.
  EXPECT_EQ(texts.Put("Key", "upper"), 0);
  EXPECT_EQ(texts.Put("key", "lower"), 0);  // case matters
  EXPECT_EQ(texts.Get("Key"), HashValue("upper"));
  EXPECT_EQ(texts.ContainsValue("lower"), 1);
  EXPECT_EQ(texts.ContainsValue("LOWER"), 0);
  EXPECT_EQ(texts.Put(std::string("key\0tail", 8), "same key"), 1);  // a text ends at its zero byte

  HashTable bytes;
  ASSERT_EQ(bytes.Create(Kind::Bytes, Kind::Integer), 1);
  // Byte keys compare by length and content, zero bytes included, so an empty string is a valid
  // key and a trailing zero makes a different key.
  EXPECT_EQ(bytes.Put(Bytes{}, 1), 0);
  EXPECT_EQ(bytes.Put(Bytes{1, 2}, 2), 0);
  EXPECT_EQ(bytes.Put(Bytes{1, 2, 0}, 3), 0);  // longer: another key
  EXPECT_EQ(bytes.Put(Bytes{}, 4), 1);         // empty byte strings are equal
  EXPECT_EQ(bytes.Get(Bytes{1, 2}), HashValue(2));
  EXPECT_EQ(bytes.Count(), 3);
}

TEST(HashTableTest, AbsentKeysGiveTheEmptyValueOfTheValueKind) {
  struct Case {
    Kind valueKind;
    HashValue empty;
  };
  // A missing key does not fail: Get returns the empty value of the value kind, and that value
  // carries the kind.
  for (const Case& c : {Case{Kind::Integer, HashValue(0)}, Case{Kind::Text, HashValue("")},
                        Case{Kind::Bytes, HashValue(Bytes{})}}) {
    HashTable table;
    ASSERT_EQ(table.Create(Kind::Integer, c.valueKind), 1);
    HashValue got = table.Get(42);
    EXPECT_EQ(got, c.empty);
    EXPECT_EQ(got.kind, c.valueKind);
  }
}

TEST(HashTableTest, ATableWithoutABodyAnswersAsEmpty) {
  // A default-constructed table has no body until Create or FromBytes; every query answers as for
  // an empty table, and Put answers -1.
  HashTable table;
  EXPECT_EQ(table.Count(), 0);
  EXPECT_EQ(table.Put(1, 1), -1);
  EXPECT_EQ(table.Get(1), HashValue(0));
  EXPECT_EQ(table.ContainsKey(1), 0);
  EXPECT_EQ(table.ContainsValue(1), 0);
  EXPECT_EQ(table.Remove(1), 0);
  std::vector<HashValue> keys{7};
  EXPECT_EQ(table.Keys(keys), 0);
  EXPECT_EQ(keys, std::vector<HashValue>{7});  // left as it was
  EXPECT_TRUE(table.ToBytes().empty());
  table.Clear();
  // Clear on a body-less table creates no body, so the reference count stays 0.
  EXPECT_EQ(table.ReferenceCount(), 0);
}

TEST(HashTableTest, CreateRejectsBadArgumentsAndKeepsTheOldBody) {
  HashTable table;
  ASSERT_EQ(table.Create(), 1);
  table.Put(1, 2);
  struct Case {
    Kind keyKind;
    std::int32_t capacity;
    float loadFactor;
  };
  // Each case breaks one rule, namely a negative capacity, a load factor too small or negative, or
  // a key kind outside the three; the rejected Create answers 0 and the old body keeps its entry.
  for (Case c : {Case{Kind::Integer, -1, 0}, Case{Kind::Integer, 5, 0.00000001f},
                 Case{Kind::Integer, 5, -1}, Case{static_cast<Kind>(4), 5, 0}}) {
    EXPECT_EQ(table.Create(c.keyKind, Kind::Integer, c.capacity, c.loadFactor), 0) << c.capacity;
    EXPECT_EQ(table.Get(1), HashValue(2));
  }
  // A load factor of 1 makes the threshold equal to the capacity, and a successful Create replaces
  // the body, dropping the old entry.
  ASSERT_EQ(table.Create(Kind::Integer, Kind::Integer, 5, 1.0f), 1);
  EXPECT_EQ(table.Count(), 0);
  EXPECT_EQ(table.Capacity(), 5);
  EXPECT_EQ(table.Threshold(), 5);
}

TEST(HashTableTest, CopiesShareOneBody) {
  HashTable table;
  ASSERT_EQ(table.Create(Kind::Integer, Kind::Text), 1);
  // Copying shares the body and counts one more holder instead of copying the entries, so a Put
  // through the copy is seen through the original.
  HashTable copy = table;
  EXPECT_EQ(table.ReferenceCount(), 2);
  copy.Put(1, "one");
  EXPECT_EQ(table.Get(1), HashValue("one"));
  // Release detaches only this holder; the copy is left without a body and answers as empty.
  copy.Release();
  EXPECT_EQ(table.ReferenceCount(), 1);
  EXPECT_EQ(copy.Count(), 0);
  // Copies dropped on several threads at once; the body survives in the last holder.
  std::vector<std::thread> threads;
  // Each thread holds its own copy, dropped when the thread's closure ends; the eight concurrent
  // drops must bring the count back to exactly 1.
  for (int t = 0; t < 8; ++t) threads.emplace_back([held = table] { EXPECT_EQ(held.Count(), 1); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(table.ReferenceCount(), 1);
  EXPECT_EQ(table.Get(1), HashValue("one"));
}

TEST(HashTableTest, ClearEmptiesButKeepsTheCapacity) {
  HashTable table;
  ASSERT_EQ(table.Create(Kind::Text, Kind::Bytes), 1);
  // Thirty keys push the table through several growths, so the capacity kept after Clear is above
  // the starting 11.
  for (int i = 0; i < 30; ++i) table.Put(std::to_string(i), Bytes(i, 7));
  std::int32_t capacity = table.Capacity();
  table.Clear();
  EXPECT_EQ(table.Count(), 0);
  EXPECT_EQ(table.Capacity(), capacity);
  EXPECT_EQ(table.ContainsKey("3"), 0);
  EXPECT_EQ(table.Put("3", Bytes{3}), 0);
  EXPECT_EQ(table.Get("3"), HashValue(Bytes{3}));
}

TEST(HashTableTest, SerialisedFormIsLaidOutByteForByte) {
  HashTable table;
  ASSERT_EQ(table.Create(Kind::Text, Kind::Bytes), 1);
  table.Put("ab", Bytes{9});
  // Expected payload: the key "ab" with its zero at offset 24, right after the 16-byte header and
  // the one 8-byte pair of slot fields, then the value block at 24 + 3 = 27: two 32-bit fields,
  // the second being the length 1, then the byte 9.
  Bytes payload = ToBytes(std::string("ab\0", 3));
  AppendInt32(payload, 1);
  AppendInt32(payload, 1);
  payload.push_back(9);
  // As this table was created with text keys and byte values, the header carries 10 and 11 as
  // those kinds.
  EXPECT_EQ(table.ToBytes(), Serialised(10, 11, 1, {24, 27}, payload));

  HashTable integers;
  ASSERT_EQ(integers.Create(), 1);
  for (int i = 0; i < 5; ++i) integers.Put(i, -i);
  // Integer keys and values sit directly in their slot fields, so five entries take the 16-byte
  // header plus 8 bytes each and no payload.
  EXPECT_EQ(integers.ToBytes().size(), 16u + 8 * 5);
}

TEST(HashTableTest, FromBytesRebuildsEveryKindCombination) {
  const Kind kinds[] = {Kind::Integer, Kind::Text, Kind::Bytes};
  auto sample = [](Kind kind, int i) -> HashValue {
    switch (kind) {
      case Kind::Integer:
        return i * 1000 - 3;
      case Kind::Text:
        return i == 0 ? std::string() : "t" + std::to_string(i);
      case Kind::Bytes:
        return Bytes(static_cast<size_t>(i % 4), static_cast<std::uint8_t>(i));  // zeros too
    }
    return {};
  };
  for (Kind keyKind : kinds) {
    for (Kind valueKind : kinds) {
      HashTable table;
      ASSERT_EQ(table.Create(keyKind, valueKind), 1);
      // Byte samples repeat every four indices, so only four distinct byte keys exist, and more
      // puts would replace rather than add.
      int n = keyKind == Kind::Bytes ? 4 : 20;  // distinct byte keys: lengths 0..3
      for (int i = 0; i < n; ++i) table.Put(sample(keyKind, i), sample(valueKind, i));
      HashTable loaded;
      // Round trip through ToBytes and FromBytes for each of the nine pairs of key and value
      // kinds.
      ASSERT_EQ(loaded.FromBytes(table.ToBytes()), 1);
      EXPECT_TRUE(SameEntries(EntriesOf(loaded), EntriesOf(table)))
          << static_cast<int>(keyKind) << "/" << static_cast<int>(valueKind);
      EXPECT_EQ(loaded.KeyKind(), keyKind);
      EXPECT_EQ(loaded.ValueKind(), valueKind);
      // The rebuilt capacity is the entry count plus 11: 15 for four entries, 31 for twenty.
      EXPECT_EQ(loaded.Capacity(), n + 11);
    }
  }
}

TEST(HashTableTest, FromBytesLetsALaterDuplicateWin) {
  HashTable table;
  // Integer slot pairs 1,10 then 2,20 then 1,30: the third replaces the first, leaving two entries
  // with 1 mapped to 30.
  ASSERT_EQ(table.FromBytes(Serialised(3, 3, 3, {1, 10, 2, 20, 1, 30})), 1);
  EXPECT_TRUE(SameEntries(EntriesOf(table), {{1, 30}, {2, 20}}));
  EXPECT_EQ(table.Count(), 2);
}

TEST(HashTableTest, FromBytesRejectsMalformedInputAndKeepsTheTable) {
  Bytes textTail = ToBytes("abc");  // no terminating zero
  Bytes block;                      // a byte-string block claiming 100 bytes
  AppendInt32(block, 1);
  AppendInt32(block, 100);
  Bytes negative;
  AppendInt32(negative, 1);
  AppendInt32(negative, -5);
  // Built valid, then spoiled by one change: a capital first letter here, a missing last byte
  // below.
  Bytes wrongLetters = Serialised(3, 3, 0, {});
  wrongLetters[0] = 'H';
  Bytes fifteen = Serialised(3, 3, 0, {});
  fifteen.pop_back();
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // Offsets count from the start of the whole buffer, and each case breaks one bound. The huge
  // count must be rejected without reading past the two slot fields present. In the cut-short
  // case, only four bytes remain from offset 22 (the end of the slot field and the two payload
  // bytes), fewer than the block's two 32-bit fields.
  const Case cases[] = {
      {"15 bytes", fifteen},
      {"starts with Hash", wrongLetters},
      {"key kind 4", Serialised(4, 3, 0, {})},
      {"value kind 12", Serialised(3, 12, 0, {})},
      {"negative count", Serialised(3, 3, -1, {})},
      {"count beyond the slots", Serialised(3, 3, 2, {1, 2})},
      {"huge count", Serialised(3, 3, 0x7FFFFFFF, {1, 2})},
      {"text offset past the end", Serialised(10, 3, 1, {500, 0})},
      {"negative text offset", Serialised(10, 3, 1, {-4, 0})},
      {"text without its zero", Serialised(10, 3, 1, {24, 0}, textTail)},
      {"bytes length past the end", Serialised(3, 11, 1, {0, 24}, block)},
      {"negative bytes length", Serialised(3, 11, 1, {0, 24}, negative)},
      {"bytes block cut short", Serialised(3, 11, 1, {0, 22}, Bytes{1, 0})},
  };
  HashTable table;
  ASSERT_EQ(table.Create(), 1);
  table.Put(7, 70);
  const Bytes before = table.ToBytes();
  // A rejected FromBytes answers 0 and leaves the body byte for byte as it was.
  for (const Case& c : cases) {
    EXPECT_EQ(table.FromBytes(c.bytes), 0) << c.what;
    EXPECT_EQ(table.ToBytes(), before) << c.what;
  }
  HashTable empty;
  // On a table without a body, a rejected load creates no body either.
  EXPECT_EQ(empty.FromBytes(Serialised(10, 3, 1, {500, 0})), 0);
  EXPECT_EQ(empty.ReferenceCount(), 0);
}

}  // namespace
}  // namespace brisklet::pool
