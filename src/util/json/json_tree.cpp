// Nodes, hash-indexed objects and arrays of the JSON tree.

#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
// ASan is detected through GCC's predefined macro or Clang's __has_feature.
#define MORWENT_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORWENT_ARENA_ASAN 1
#endif
#endif
#ifdef MORWENT_ARENA_ASAN
#include <sanitizer/asan_interface.h>
// Freed blocks stay poisoned until reused, so a use after free is reported.
// The first word holds the free-list link and stays readable.
#define MORWENT_POISON(p, n) ASAN_POISON_MEMORY_REGION(static_cast<char*>(p) + sizeof(void*), (n) - sizeof(void*))
#define MORWENT_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
// Without ASan the macros still evaluate their arguments as void, so callers need no conditional
// code.
#define MORWENT_POISON(p, n) ((void)(p), (void)(n))
#define MORWENT_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#include "util/json/json_internal.h"

namespace morwent::json {
namespace {

// Both grow to 2n + 1, so objects go through 11, 23 and 47 buckets and lists through 8, 17 and 35
// slots.
constexpr uint32_t kDefaultBuckets = 11;
constexpr uint32_t kDefaultCapacity = 8;

// A 75% load, truncated: 11 buckets give 8, and 23 give 17.
uint32_t threshold_of(uint32_t buckets) { return static_cast<uint32_t>(buckets * 0.75); }

// Zeroed, so every empty bucket or slot reads as null.
JsonValue** new_slots(Tree* tree, uint32_t n) {
  auto** slots = static_cast<JsonValue**>(tree->allocate(sizeof(JsonValue*) * n));
  std::memset(slots, 0, sizeof(JsonValue*) * n);
  return slots;
}

void init_list(Tree* tree, Array& list, uint32_t capacity) {
  list.capacity = capacity ? capacity : kDefaultCapacity;
  list.count = 0;
  list.items = new_slots(tree, list.capacity);
}

// Room for one more: capacity grows to 2n + 1.
void reserve_one(Tree* tree, Array& list) {
  if (list.count < list.capacity) return;
  uint32_t grown = list.capacity * 2 + 1;
  JsonValue** items = new_slots(tree, grown);
  if (list.count) std::memcpy(items, list.items, sizeof(JsonValue*) * list.count);
  // The old block is freed with the size it was allocated with, because the arena picks its size
  // class from that size.
  tree->deallocate(list.items, sizeof(JsonValue*) * list.capacity);
  list.items = items;
  list.capacity = grown;
}

void list_insert(Tree* tree, Array& list, uint32_t index, JsonValue* node) {
  reserve_one(tree, list);
  // An index past the end appends.
  if (index > list.count) index = list.count;
  std::memmove(list.items + index + 1, list.items + index, sizeof(JsonValue*) * (list.count - index));
  list.items[index] = node;
  ++list.count;
}

void list_erase(Array& list, uint32_t index) {
  // Requires index < count.
  std::memmove(list.items + index, list.items + index + 1, sizeof(JsonValue*) * (list.count - index - 1));
  --list.count;
}

uint32_t list_find(const Array& list, const JsonValue* node) {
  for (uint32_t i = 0; i < list.count; ++i)
    if (list.items[i] == node) return i;
  // Returns count when the node is absent.
  return list.count;
}

uint32_t bucket_of(uint32_t hash, uint32_t buckets) { return (hash & 0x7FFFFFFFu) % buckets; }

void rehash(Tree* tree, Object& o) {
  // Nodes are relinked into the new table by their stored hash, so no key is hashed again and
  // nothing is allocated per node. The order within a chain may change.
  uint32_t grown = o.bucket_count * 2 + 1;
  JsonValue** buckets = new_slots(tree, grown);
  for (uint32_t b = 0; b < o.bucket_count; ++b) {
    JsonValue* n = o.buckets[b];
    while (n) {
      JsonValue* next = n->next;
      uint32_t nb = bucket_of(n->key_hash, grown);
      n->next = buckets[nb];
      buckets[nb] = n;
      n = next;
    }
  }
  tree->deallocate(o.buckets, sizeof(JsonValue*) * o.bucket_count);
  o.buckets = buckets;
  o.bucket_count = grown;
  o.threshold = threshold_of(grown);
}

void free_text(JsonValue* n) {
  // Only owned text is freed, with text_len + 1 bytes to match copy_text. Borrowed source text is
  // only forgotten.
  if (n->flags & kOwnsText) n->tree->deallocate(const_cast<char*>(n->text), n->text_len + 1, 1);
  n->text = nullptr;
  n->text_len = 0;
  n->flags &= static_cast<uint8_t>(~(kOwnsText | kHasSource | kSingleQuoted | kHasValue));
}

// Key with escapes: [raw pointer][raw length][decoded key][0][raw key].
struct RawKeyHead {
  const char* raw;
  std::size_t raw_len;
};

void free_key(JsonValue* n) {
  if (n->flags & kOwnsKey) {
    if (n->flags & kKeyRaw) {
      // The block starts at the head in front of the key. Its size is rebuilt from key_len and
      // raw_len, matching the allocation in set_key_with_raw.
      char* head = const_cast<char*>(n->key) - sizeof(RawKeyHead);
      std::size_t raw_len = reinterpret_cast<RawKeyHead*>(head)->raw_len;
      n->tree->deallocate(head, sizeof(RawKeyHead) + n->key_len + 1 + raw_len);
    } else {
      n->tree->deallocate(const_cast<char*>(n->key), n->key_len + 1, 1);
    }
  }
  // A key without kOwnsKey, such as a slice of the source, is only cleared.
  n->key = nullptr;
  n->key_len = 0;
  n->flags &= static_cast<uint8_t>(~(kOwnsKey | kKeyRaw | kKeySource));
}

}  // namespace

namespace {

// Set once the thread's cache is gone (a tree destroyed later, e.g. by a
// static object, frees its blocks directly).
thread_local bool block_cache_gone = false;

// A per-thread cache of released chunks and copy blocks, capped at 64 MiB. Its destructor frees
// them all and raises block_cache_gone.
struct BlockCache {
  static constexpr std::size_t kCap = std::size_t{64} << 20;
  std::vector<std::pair<char*, std::size_t>> blocks;
  std::size_t bytes = 0;
  ~BlockCache() {
    for (auto& b : blocks) std::free(b.first);
    block_cache_gone = true;
  }
};
thread_local BlockCache block_cache;

}  // namespace

// Best fit: the smallest cached block of at least min_size, removed by moving the last entry into
// its place, so size may come back larger than asked. Without such a block, or once the cache is
// gone, a block of exactly min_size is malloc'd, and a failed malloc throws bad_alloc.
char* take_block(std::size_t min_size, std::size_t& size) {
  if (block_cache_gone) {
    auto* p = static_cast<char*>(std::malloc(min_size));
    if (!p) throw std::bad_alloc();
    size = min_size;
    return p;
  }
  auto& blocks = block_cache.blocks;
  std::size_t best = blocks.size();
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i].second >= min_size && (best == blocks.size() || blocks[i].second < blocks[best].second)) best = i;
  if (best < blocks.size()) {
    auto b = blocks[best];
    blocks[best] = blocks.back();
    blocks.pop_back();
    block_cache.bytes -= b.second;
    size = b.second;
    return b.first;
  }
  auto* p = static_cast<char*>(std::malloc(min_size));
  if (!p) throw std::bad_alloc();
  size = min_size;
  return p;
}

void give_block(char* block, std::size_t size) {
  MORWENT_UNPOISON(block, size);  // freed nodes inside it were poisoned
  // A block that would push the cache past its cap, or that arrives after the cache is gone, is
  // freed at once.
  if (block_cache_gone || block_cache.bytes + size > BlockCache::kCap) {
    std::free(block);
    return;
  }
  block_cache.blocks.emplace_back(block, size);
  block_cache.bytes += size;
}

// Chunks go back to the thread's cache. Large allocations were malloc'd one by one and are freed
// directly.
Arena::~Arena() {
  for (auto& c : chunks_) give_block(c.first, c.second);
  while (big_) {
    Big* next = big_->next;
    std::free(big_);
    big_ = next;
  }
}

void* Arena::allocate(std::size_t bytes) {
  // Requests round up to a multiple of kGrain, and zero takes one grain. deallocate repeats this
  // rounding, so callers must free with the same byte count they allocated.
  std::size_t size = (bytes + kGrain - 1) / kGrain * kGrain;
  if (size == 0) size = kGrain;
  // Sizes above kMaxSmall get their own malloc with a Big header in front. The headers are linked
  // both ways so deallocate can unlink one in constant time, and the caller gets the memory right
  // after the header.
  if (size > kMaxSmall) {
    auto* b = static_cast<Big*>(std::malloc(sizeof(Big) + size));
    if (!b) throw std::bad_alloc();
    b->prev = nullptr;
    b->next = big_;
    if (big_) big_->prev = b;
    big_ = b;
    return b + 1;
  }
  // Each small size has its own free list, threaded through the first word of the freed blocks.
  void*& head = free_[size / kGrain];
  if (head) {
    void* p = head;
    MORWENT_UNPOISON(p, size);
    head = *static_cast<void**>(p);
    return p;
  }
  // When the current chunk is too small, a new one is started and the rest of the old chunk stays
  // unused.
  if (static_cast<std::size_t>(end_ - cursor_) < size) return refill(size);
  void* p = cursor_;
  cursor_ += size;
  return p;
}

void* Arena::refill(std::size_t size) {
  std::size_t chunk = 0;
  char* c = take_block(next_chunk_, chunk);
  // Chunk sizes double while they are below 4 MiB.
  if (next_chunk_ < (std::size_t{1} << 22)) next_chunk_ *= 2;
  chunks_.emplace_back(c, chunk);
  // The request is served from the start of the new chunk.
  cursor_ = c + size;
  end_ = c + chunk;
  return c;
}

void Arena::deallocate(void* p, std::size_t bytes) {
  if (!p) return;
  std::size_t size = (bytes + kGrain - 1) / kGrain * kGrain;
  if (size == 0) size = kGrain;
  if (size > kMaxSmall) {
    Big* b = static_cast<Big*>(p) - 1;
    if (b->prev) b->prev->next = b->next;
    else big_ = b->next;
    if (b->next) b->next->prev = b->prev;
    std::free(b);
    return;
  }
  // The link is written before the block is poisoned, and poisoning spares that first word.
  void*& head = free_[size / kGrain];
  *static_cast<void**>(p) = head;
  head = p;
  MORWENT_POISON(p, size);
}

// Every string_view into the kept sources or copies dangles after this, and kept_ returns to zero.
void Tree::drop_sources() {
  sources.clear();
  for (auto& c : copies) give_block(c.first, c.second);
  copies.clear();
  kept_ = 0;
}

// Copies into a cached block with a terminating zero. kept_ counts only the text bytes.
std::string_view Tree::keep_copy(std::string_view text) {
  std::size_t size = 0;
  char* block = take_block(text.size() + 1, size);
  if (!text.empty()) std::memcpy(block, text.data(), text.size());
  block[text.size()] = 0;
  copies.emplace_back(block, size);
  kept_ += text.size();
  return {block, text.size()};
}

JsonValue* Tree::new_value(int type) {
  auto* n = static_cast<JsonValue*>(allocate(sizeof(JsonValue)));
  new (n) JsonValue;
  n->tree = this;
  if (type == kJsonArray || type == kJsonObject) make_container(n, type);
  else n->type = static_cast<int8_t>(type);
  return n;
}

std::string_view Tree::keep(std::string&& text) {
  kept_ += text.size();
  // Held through unique_ptr so the string object, and with it the returned view, does not move
  // when sources grows.
  sources.push_back(std::make_unique<std::string>(std::move(text)));
  return *sources.back();
}

const char* copy_text(Tree* tree, std::string_view text) {
  char* p = static_cast<char*>(tree->allocate(text.size() + 1, 1));
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  p[text.size()] = 0;
  return p;
}

void free_content(JsonValue* n) {
  // Children are freed recursively, then the slot arrays with the capacity and bucket count they
  // were allocated with.
  if (n->type == kJsonArray) {
    Array* a = n->v.array;
    for (uint32_t i = 0; i < a->count; ++i) free_value(a->items[i]);
    n->tree->deallocate(a->items, sizeof(JsonValue*) * a->capacity);
    n->tree->deallocate(a, sizeof(Array));
  } else if (n->type == kJsonObject) {
    Object* o = n->v.object;
    for (uint32_t i = 0; i < o->order.count; ++i) free_value(o->order.items[i]);
    n->tree->deallocate(o->order.items, sizeof(JsonValue*) * o->order.capacity);
    n->tree->deallocate(o->buckets, sizeof(JsonValue*) * o->bucket_count);
    n->tree->deallocate(o, sizeof(Object));
  }
  free_text(n);
  // The node becomes null but keeps its key, its parent and its place in the parent.
  n->v.integer = 0;
  n->type = kJsonNull;
  n->flags &= static_cast<uint8_t>(~kUndefined);
}

// The node is not unlinked from its parent, so callers take it out of the bucket chain or list
// first.
void free_value(JsonValue* n) {
  if (!n) return;
  free_content(n);
  free_key(n);
  n->tree->deallocate(n, sizeof(JsonValue));
}

// The previous content is overwritten, not freed, so callers run free_content first. A positive
// size sets the array capacity or the bucket count, while the member order list always starts at
// the default capacity.
void make_container(JsonValue* n, int type, int size) {
  Tree* tree = n->tree;
  if (type == kJsonArray) {
    auto* a = new (tree->allocate(sizeof(Array))) Array;
    uint32_t capacity = size > 0 ? static_cast<uint32_t>(size) : kDefaultCapacity;
    init_list(tree, *a, capacity);
    n->v.array = a;
  } else {
    auto* o = new (tree->allocate(sizeof(Object))) Object;
    o->bucket_count = size > 0 ? static_cast<uint32_t>(size) : kDefaultBuckets;
    o->buckets = new_slots(tree, o->bucket_count);
    o->threshold = threshold_of(o->bucket_count);
    init_list(tree, o->order, kDefaultCapacity);
    n->v.object = o;
  }
  n->type = static_cast<int8_t>(type);
}

// The value is copied into the arena with a terminating zero.
void set_string(JsonValue* n, std::string_view value) {
  free_content(n);
  n->type = kJsonString;
  n->text = copy_text(n->tree, value);
  n->text_len = static_cast<uint32_t>(value.size());
  n->flags |= kOwnsText | kHasValue;
}

void set_key(JsonValue* n, std::string_view key) {
  free_key(n);
  n->key = copy_text(n->tree, key);
  n->key_len = static_cast<uint32_t>(key.size());
  n->key_hash = key_hash(key);
  n->flags |= kOwnsKey;
}

std::string_view key_raw(const JsonValue* n) {
  if (n->flags & kKeyRaw) {
    // The head sits just before the decoded key, where set_key_with_raw placed it.
    const auto* head = reinterpret_cast<const RawKeyHead*>(n->key - sizeof(RawKeyHead));
    return {head->raw, head->raw_len};
  }
  return n->key_view();
}

// Keeps the decoded key and, for the serializer, the key as it was written.
void set_key_with_raw(JsonValue* n, std::string_view key, std::string_view raw) {
  free_key(n);
  // One block holds the head, the decoded key with its zero, and the raw key. head->raw points
  // inside the same block, so free_key releases all of it at once.
  char* p = static_cast<char*>(n->tree->allocate(sizeof(RawKeyHead) + key.size() + 1 + raw.size()));
  auto* head = reinterpret_cast<RawKeyHead*>(p);
  char* k = p + sizeof(RawKeyHead);
  if (!key.empty()) std::memcpy(k, key.data(), key.size());
  k[key.size()] = 0;
  if (!raw.empty()) std::memcpy(k + key.size() + 1, raw.data(), raw.size());
  head->raw = k + key.size() + 1;
  head->raw_len = raw.size();
  n->key = k;
  n->key_len = static_cast<uint32_t>(key.size());
  n->key_hash = key_hash(key);
  n->flags |= kOwnsKey | kKeyRaw;
}

// Hash of the key's UTF-16LE bytes taken from the last byte to the first:
// h = h * 31 + byte, i.e. the sum of byte[i] * 31^i.
uint32_t key_hash(std::string_view key) {
  // An ASCII byte is a UTF-16 unit whose high byte is zero, so it adds c * power and advances
  // power by 31 squared. "ab" hashes to 97 + 98 * 961 = 94275. All arithmetic wraps modulo 2^32.
  uint32_t hash = 0, power = 1;
  auto add_unit = [&](uint32_t unit) {
    hash += (unit & 0xFF) * power;
    power *= 31;
    hash += (unit >> 8) * power;
    power *= 31;
  };
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  const auto* end = p + key.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      hash += c * power;
      power *= 961;
      ++p;
      continue;
    }
    uint32_t cp;
    int len;
    // A bad lead byte, or a sequence cut off by the end, counts as U+FFFD and consumes one byte.
    // Continuation bytes are only masked, not checked.
    if (c >= 0xF0 && end - p >= 4) cp = c & 0x07, len = 4;
    else if (c >= 0xE0 && end - p >= 3) cp = c & 0x0F, len = 3;
    else if (c >= 0xC0 && end - p >= 2) cp = c & 0x1F, len = 2;
    else cp = 0xFFFD, len = 1;
    for (int i = 1; i < len; ++i) cp = (cp << 6) | (p[i] & 0x3F);
    p += len;
    // Code points above U+FFFF are hashed as their surrogate pair, as UTF-16 would store them.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      add_unit(0xD800 + (cp >> 10));
      add_unit(0xDC00 + (cp & 0x3FF));
    } else {
      add_unit(cp);
    }
  }
  return hash;
}

// object must be an object node. The stored hash is compared before the key bytes.
JsonValue* object_find(const JsonValue* object, std::string_view key) {
  const Object* o = object->v.object;
  uint32_t hash = key_hash(key);
  for (JsonValue* n = o->buckets[bucket_of(hash, o->bucket_count)]; n; n = n->next)
    if (n->key_hash == hash && n->key_view() == key) return n;
  return nullptr;
}

namespace {

JsonValue* put_hashed(JsonValue* object, std::string_view key, std::string_view raw, uint32_t hash, JsonValue* node,
                      int position) {
  Object* o = object->v.object;
  Tree* tree = object->tree;
  uint32_t b = bucket_of(hash, o->bucket_count);
  for (JsonValue** link = &o->buckets[b]; *link; link = &(*link)->next) {
    JsonValue* old = *link;
    if (old->key_hash != hash || old->key_view() != key) continue;
    // Replace in place: the new node takes over the old key and position.
    node->key = old->key;
    node->key_len = old->key_len;
    node->key_hash = old->key_hash;
    constexpr uint8_t kKeyFlags = kOwnsKey | kKeyRaw | kKeySource;
    node->flags = static_cast<uint8_t>((node->flags & ~kKeyFlags) | (old->flags & kKeyFlags));
    // On a matching key, node takes over old's key storage, ownership flags, chain link and order
    // slot, and position is ignored. old loses its key flags and pointer, so free_value(old)
    // leaves the key that node now holds.
    old->flags &= static_cast<uint8_t>(~kKeyFlags);
    old->key = nullptr;
    node->next = old->next;
    node->parent = object;
    *link = node;
    o->order.items[list_find(o->order, old)] = node;
    free_value(old);
    return node;
  }
  // A position past the end fails before anything is linked, so node stays unattached and remains
  // the caller's.
  if (position >= 0 && static_cast<uint32_t>(position) > o->member_count) return nullptr;
  // The table grows before the insert once member_count reaches the threshold.
  if (o->member_count >= o->threshold) {
    rehash(tree, *o);
    b = bucket_of(hash, o->bucket_count);
  }
  // A raw spelling that differs from key stores both in one block. A raw at the same address as
  // key borrows the source slice without kOwnsKey, so free_key leaves it alone. Otherwise the key
  // is copied.
  if (raw.data() && raw.data() != key.data()) set_key_with_raw(node, key, raw);
  else if (raw.data() == key.data() && raw.data()) {
    // The key is a slice of the parsed source: no copy needed.
    node->key = key.data();
    node->key_len = static_cast<uint32_t>(key.size());
    node->key_hash = hash;
  } else {
    set_key(node, key);
  }
  node->key_hash = hash;
  node->parent = object;
  // New members go to the front of their bucket chain. order keeps document order, either appended
  // or inserted at position.
  node->next = o->buckets[b];
  o->buckets[b] = node;
  if (position < 0) {
    reserve_one(tree, o->order);
    o->order.items[o->order.count++] = node;
  } else {
    list_insert(tree, o->order, static_cast<uint32_t>(position), node);
  }
  ++o->member_count;
  return node;
}

}  // namespace

// With no raw spelling, the key is always copied into the arena.
JsonValue* object_put(JsonValue* object, std::string_view key, JsonValue* node, int position) {
  return put_hashed(object, key, {}, key_hash(key), node, position);
}

// Used by the parser: raw is the key as written; when it equals key (same
// pointer) the key stays a slice of the kept source text.
JsonValue* object_put_parsed(JsonValue* object, std::string_view key, std::string_view raw, JsonValue* node) {
  return put_hashed(object, key, raw, key_hash(key), node, -1);
}

bool object_remove(JsonValue* object, std::string_view key) {
  Object* o = object->v.object;
  uint32_t hash = key_hash(key);
  // Unlinks the member from the bucket chain and the order list before freeing it. Returns false
  // when the key is absent.
  for (JsonValue** link = &o->buckets[bucket_of(hash, o->bucket_count)]; *link; link = &(*link)->next) {
    JsonValue* n = *link;
    if (n->key_hash != hash || n->key_view() != key) continue;
    *link = n->next;
    list_erase(o->order, list_find(o->order, n));
    --o->member_count;
    free_value(n);
    return true;
  }
  return false;
}

void array_insert(JsonValue* array, uint32_t index, JsonValue* node) {
  // An index past the end appends, because list_insert clamps it.
  node->parent = array;
  list_insert(array->tree, *array->v.array, index, node);
}

void array_push(JsonValue* array, JsonValue* node) {
  Array& a = *array->v.array;
  node->parent = array;
  reserve_one(array->tree, a);
  a.items[a.count++] = node;
}

// index must be in range. The old node is returned unfreed and becomes the caller's.
JsonValue* array_replace(JsonValue* array, uint32_t index, JsonValue* node) {
  Array& a = *array->v.array;
  JsonValue* old = a.items[index];
  a.items[index] = node;
  node->parent = array;
  return old;
}

bool array_remove(JsonValue* array, uint32_t index) {
  Array& a = *array->v.array;
  if (index >= a.count) return false;
  JsonValue* old = a.items[index];
  list_erase(a, index);
  free_value(old);
  return true;
}

void replace_in_parent(JsonValue* node, JsonValue* replacement) {
  // node must have a parent. In an object, the replacement takes node's key and slot through
  // put_hashed, which frees node. In an array, node's slot is reused and node is freed.
  JsonValue* parent = node->parent;
  if (parent->type == kJsonObject) {
    // The key is copied out first, because node is freed inside put_hashed.
    std::string key(node->key_view());
    put_hashed(parent, key, {}, node->key_hash, replacement, -1);
  } else {
    Array& a = *parent->v.array;
    free_value(array_replace(parent, list_find(a, node), replacement));
  }
}

// node must have a parent, and it is freed.
void remove_from_parent(JsonValue* node) {
  JsonValue* parent = node->parent;
  if (parent->type == kJsonObject) {
    std::string key(node->key_view());
    object_remove(parent, key);
  } else {
    array_remove(parent, list_find(*parent->v.array, node));
  }
}

// Scalars keep their source text in the copy, so a copied "1.50" or
// "\u4e2d" is written back exactly as it came in.
JsonValue* deep_copy(Tree* tree, const JsonValue* from) {
  JsonValue* n = tree->new_value(kJsonNull);
  // Content flags are copied here. Key flags come from put_hashed, and kOwnsText is set only where
  // text is copied.
  n->flags = from->flags & (kHasSource | kSingleQuoted | kUndefined | kHasValue);
  switch (from->type) {
    case kJsonArray: {
      // The source's capacity and bucket count are reused as size hints.
      make_container(n, kJsonArray, static_cast<int>(from->v.array->capacity));
      const Array& a = *from->v.array;
      for (uint32_t i = 0; i < a.count; ++i) array_push(n, deep_copy(tree, a.items[i]));
      break;
    }
    case kJsonObject: {
      make_container(n, kJsonObject, static_cast<int>(from->v.object->bucket_count));
      const Array& order = from->v.object->order;
      for (uint32_t i = 0; i < order.count; ++i) {
        const JsonValue* m = order.items[i];
        JsonValue* c = deep_copy(tree, m);
        // Only raw keys pass a raw spelling, so the copy stores both spellings. Other keys are
        // copied and never borrowed from a source.
        std::string_view raw = (m->flags & kKeyRaw) ? key_raw(m) : std::string_view{};
        put_hashed(n, m->key_view(), raw, m->key_hash, c, -1);
        c->flags |= m->flags & kKeySource;
      }
      break;
    }
    default:
      n->type = from->type;
      // The value union is copied bitwise, and any text is duplicated into the target tree.
      n->v = from->v;
      if (from->text) {
        n->text = copy_text(tree, from->text_view());
        n->text_len = from->text_len;
        n->flags |= kOwnsText;
      }
  }
  return n;
}

void move_content(JsonValue* to, JsonValue* from) {
  // to's old content is freed, and from's storage is taken over without copying. The keys and
  // parents of both nodes stay as they were.
  free_content(to);
  to->type = from->type;
  to->v = from->v;
  to->text = from->text;
  to->text_len = from->text_len;
  constexpr uint8_t kContent = kHasSource | kOwnsText | kSingleQuoted | kUndefined | kHasValue;
  to->flags = static_cast<uint8_t>((to->flags & ~kContent) | (from->flags & kContent));
  // Moved children must point at their new parent.
  for (uint32_t i = 0, n = child_count(to); i < n; ++i) child_items(to)[i]->parent = to;
  // from is left as null with its content flags cleared, so freeing it later does not touch the
  // moved storage.
  from->type = kJsonNull;
  from->text = nullptr;
  from->text_len = 0;
  from->v.integer = 0;
  from->flags &= static_cast<uint8_t>(~kContent);
}

}  // namespace morwent::json
