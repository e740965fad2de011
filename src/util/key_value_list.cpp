/*
 * Keeps ordered text pairs in two containers that share the helpers below. item_at and remove_from
 * turn a 1-based position into a vector index, and give an empty pair or 0 for any position
 * outside 1..count. PairList only appends. KeyValueList sends add through set, which overwrites
 * the value of a pair with an equal key in place. The exception is "header", which set always
 * appends. to_pair_list copies the pairs in their order, and merge feeds another list's pairs
 * through set one by one.
 */
#include "util/key_value_list.h"

#include <utility>

namespace morwent {
namespace {

// The one key that may occur any number of times.
constexpr std::string_view kRepeatableKey = "header";

// Position 0, negative positions and count+1 all fail; with 3 pairs, only 1, 2 and 3 pass.
bool valid(int position, std::size_t count) { return position >= 1 && static_cast<std::size_t>(position) <= count; }

KeyValuePair item_at(const std::vector<KeyValuePair>& pairs, int position) {
  if (!valid(position, pairs.size())) return {};
  return pairs[static_cast<std::size_t>(position - 1)];
}

int remove_from(std::vector<KeyValuePair>& pairs, int position) {
  if (!valid(position, pairs.size())) return 0;
  pairs.erase(pairs.begin() + (position - 1));
  return 1;
}

}  // namespace

void PairList::assign(const std::vector<KeyValuePair>& pairs) { pairs_ = pairs; }
KeyValuePair PairList::item(int position) const { return item_at(pairs_, position); }
int PairList::count() const { return static_cast<int>(pairs_.size()); }
void PairList::add(std::string key, std::string value) { pairs_.push_back({std::move(key), std::move(value)}); }
int PairList::remove_at(int position) { return remove_from(pairs_, position); }
void PairList::clear() { pairs_.clear(); }

KeyValuePair KeyValueList::item(int position) const { return item_at(pairs_, position); }
int KeyValueList::count() const { return static_cast<int>(pairs_.size()); }
void KeyValueList::add(std::string key, std::string value) { set(std::move(key), std::move(value)); }

// Keys compare byte for byte and case-sensitively. Because every pair enters through set, a
// non-"header" key occurs at most once, so the first match is the only one; e.g. set("a","2") on
// [a=1,b=3] gives [a=2,b=3], keeping a's position.
void KeyValueList::set(std::string key, std::string value) {
  if (key != kRepeatableKey) {
    for (auto& pair : pairs_) {
      if (pair.key == key) {
        pair.value = std::move(value);
        return;
      }
    }
  }
  // New keys and every "header" pair land at the end, so insertion order is kept.
  pairs_.push_back({std::move(key), std::move(value)});
}

PairList KeyValueList::to_pair_list() const {
  PairList list;
  list.assign(pairs_);
  return list;
}

int KeyValueList::merge(const KeyValueList& other) {
  // Copy first: merging a list into itself must not walk a growing list.
  const std::vector<KeyValuePair> incoming = other.pairs_;
  for (const auto& pair : incoming) set(pair.key, pair.value);
  // Counts all incoming pairs, replaced ones included, not how much this list grew.
  return static_cast<int>(incoming.size());
}

int KeyValueList::remove_at(int position) { return remove_from(pairs_, position); }
void KeyValueList::clear() { pairs_.clear(); }

}  // namespace morwent
