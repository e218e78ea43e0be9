/*
 * A new text is copied into pooled blocks and a view of the copy joins a list; its id is its index
 * there, and the hash table leads from a text's hash back to that id.
 */
#include "core/intern_table.h"

namespace varko {
namespace {

constexpr std::size_t kPoolBlock = 64 * 1024;

}  // namespace

TextPool::TextPool() {
  texts_.emplace_back();
  ids_.reserve(8);
  ids_.insert(hash({}), 0);
}

std::uint32_t TextPool::intern(std::string_view text, std::uint32_t hash) {
  if (text.empty()) return 0;
  if (texts_.empty()) *this = TextPool();  // moved from
  const auto fresh = static_cast<std::uint32_t>(texts_.size());
  // The next index is offered as the id. Getting it back means the slot is now taken for a new
  // text, so its bytes and view must follow.
  const std::uint32_t id = ids_.insert(hash, fresh, [&](std::uint32_t kept) { return texts_[kept] == text; });
  if (id != fresh) return id;
  char* at;
  if (text.size() > kPoolBlock / 4) {
    // A long text gets a block of its own, so blocks are not left mostly empty.
    blocks_.push_back(std::make_unique<char[]>(text.size()));
    at = blocks_.back().get();
  } else {
    // With 100 bytes left, a 200-byte text abandons them and leaves 65336 in a new block.
    if (blockLeft_ < text.size()) {
      blocks_.push_back(std::make_unique<char[]>(kPoolBlock));
      blockAt_ = blocks_.back().get();
      blockLeft_ = kPoolBlock;
    }
    at = blockAt_;
    blockAt_ += text.size();
    blockLeft_ -= text.size();
  }
  std::memcpy(at, text.data(), text.size());
  texts_.emplace_back(at, text.size());
  return id;
}

std::optional<std::uint32_t> TextPool::find(std::string_view text) const {
  const std::uint32_t id = ids_.find(hash(text), [&](std::uint32_t kept) { return texts_[kept] == text; });
  if (id == ids_.kNone) return std::nullopt;
  return id;
}

}  // namespace varko
