// Interning: each distinct key kept once under a small dense id, so that a long run of
// events can hold 32-bit ids instead of texts and count by them without a text lookup.
//
// InternTable is the one table behind it: a flat power-of-two array of slots, at most
// half full, probed linearly. A lookup is one hash and, nearly always, one comparison,
// with no node to chase. TextPool interns texts with it; HookLogEvents interns pairs of
// ids with it directly.
//
// Thread-safety: none; a table is used by one thread at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace varko {

namespace intern {

// The high and low halves of a full 64 x 64-bit product folded together: a cheap mix
// whose every output bit depends on every input bit.
inline std::uint64_t fold(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 m = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(m >> 64);
}

inline constexpr std::uint64_t kSeed0 = 0xa0761d6478bd642full, kSeed1 = 0xe7037ed1a0b428dbull;

// Every id passes: for tags that are the keys themselves.
struct AnyId {
  constexpr bool operator()(std::uint32_t) const { return true; }
};

// A tag that is already a hash.
struct HashIsTag {
  std::size_t operator()(std::uint32_t hash) const { return hash; }
};

// A 64-bit key, mixed.
struct MixKey {
  std::size_t operator()(std::uint64_t key) const { return static_cast<std::size_t>(fold(key ^ kSeed0, kSeed1)); }
};

}  // namespace intern

// Ids by key. A slot keeps a Tag of its key and the key's id; HashTag gives the slot a
// tag starts probing from. A tag is either the key itself (a small key: equal tags mean
// equal keys) or the key's hash, and then a lookup confirms a slot with equal tags by
// same(id), which compares the key with the one kept under that id.
template <class Tag, class HashTag>
class InternTable {
 public:
  static constexpr std::uint32_t kNone = 0xffffffff;

  // The id kept for the key, or kNone.
  template <class Same = intern::AnyId>
  std::uint32_t find(Tag tag, Same same = {}) const {
    return table_.empty() ? kNone : table_[slotOf(tag, same)].id;
  }
  // The id kept for the key; when there is none, `fresh` is kept for it and returned.
  template <class Same = intern::AnyId>
  std::uint32_t insert(Tag tag, std::uint32_t fresh, Same same = {}) {
    if (2 * (used_ + 1) > table_.size()) reserve(std::max<std::size_t>(used_ + 1, table_.size()));
    Slot& s = table_[slotOf(tag, same)];
    if (s.id != kNone) return s.id;
    s = Slot{tag, fresh};
    ++used_;
    return fresh;
  }
  // Room for `count` keys without growing.
  void reserve(std::size_t count) {
    std::size_t size = 16;
    while (size < 2 * count) size *= 2;
    if (size <= table_.size()) return;
    std::vector<Slot> old(size, Slot{Tag{}, kNone});
    old.swap(table_);
    const std::size_t mask = table_.size() - 1;
    for (const Slot& s : old) {
      if (s.id == kNone) continue;
      std::size_t i = HashTag{}(s.tag) & mask;
      while (table_[i].id != kNone) i = (i + 1) & mask;
      table_[i] = s;
    }
  }
  // Starts loading the memory a lookup of `tag` reads first.
  void prefetch(Tag tag) const {
    if (!table_.empty()) __builtin_prefetch(&table_[HashTag{}(tag) & (table_.size() - 1)]);
  }

 private:
  struct Slot {
    Tag tag;
    std::uint32_t id;  // kNone when the slot is free
  };
  std::vector<Slot> table_;
  std::size_t used_ = 0;

  template <class Same>
  std::size_t slotOf(Tag tag, Same& same) const {
    const std::size_t mask = table_.size() - 1;
    for (std::size_t i = HashTag{}(tag) & mask;; i = (i + 1) & mask) {
      const Slot& s = table_[i];
      if (s.id == kNone || (s.tag == tag && same(s.id))) return i;
    }
  }
};

// Ids by a key of two 32-bit ids.
using IdTable = InternTable<std::uint64_t, intern::MixKey>;

// Texts kept once each: equal texts share one id. Id 0 is the empty text.
class TextPool {
 public:
  TextPool();
  TextPool(TextPool&&) noexcept = default;
  TextPool& operator=(TextPool&&) noexcept = default;

  std::uint32_t intern(std::string_view text) { return intern(text, hash(text)); }
  // The same with the text's hash(), worked out ahead; prefetch(hash) before it lets the
  // table's memory load while other work goes on.
  static std::uint32_t hash(std::string_view text);  // inline below: it runs for every text read
  std::uint32_t intern(std::string_view text, std::uint32_t hash);
  void prefetch(std::uint32_t hash) const { ids_.prefetch(hash); }
  // The id of a text already kept, or nullopt.
  std::optional<std::uint32_t> find(std::string_view text) const;
  std::string_view text(std::uint32_t id) const { return texts_[id]; }
  std::size_t size() const { return texts_.size(); }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;  // the bytes; never move once written
  std::size_t blockLeft_ = 0;
  char* blockAt_ = nullptr;
  std::vector<std::string_view> texts_;
  InternTable<std::uint32_t, intern::HashIsTag> ids_;  // tagged by the text's hash
};

// The texts are names, paths and commands of a few dozen bytes: eight at a time.
inline std::uint32_t TextPool::hash(std::string_view text) {
  using intern::fold, intern::kSeed0, intern::kSeed1;
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t h = kSeed0 ^ n;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    h = fold(h ^ v, kSeed1);
  }
  if (n > 0) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, n);
    h = fold(h ^ v, kSeed1);
  }
  return static_cast<std::uint32_t>(fold(h, kSeed0));
}

}  // namespace varko
