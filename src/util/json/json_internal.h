#pragma once
// The node tree behind JsonDocument, shared by the document operations and
// ScriptJson. Inside the tree every text is UTF-8 (lone UTF-16 surrogates
// kept as their 3-byte forms, so UTF-16 texts survive a round trip).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/json_document.h"

namespace morwent::json {

struct Tree;

struct Array {
  JsonValue** items = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;
};

struct Object {
  JsonValue** buckets = nullptr;
  uint32_t bucket_count = 0;
  uint32_t member_count = 0;
  uint32_t threshold = 0;
  Array order;  // members in insertion order
};

// Node flags.
enum : uint8_t {
  kHasSource = 1,     // text is the source slice of a parsed scalar
  kOwnsText = 2,      // text was allocated from the tree's pool
  kOwnsKey = 4,       // key was allocated from the tree's pool
  kKeyRaw = 8,        // the key came with escapes: its raw form precedes it (see key_raw)
  kSingleQuoted = 16, // a string parsed from a single-quoted token
  kUndefined = 32,    // a null standing for a script "undefined" (ScriptJson)
  kHasValue = 64,     // a string holding a value (set or parsed)
  kKeySource = 128,   // the key is written as it came in ("..." in the source)
};

}  // namespace morwent::json

namespace morwent {

struct JsonValue {
  json::Tree* tree = nullptr;
  JsonValue* parent = nullptr;
  JsonValue* next = nullptr;  // next in the same hash bucket
  const char* key = nullptr;
  uint32_t key_len = 0;
  uint32_t key_hash = 0;
  const char* text = nullptr;  // source slice or owned string value
  uint32_t text_len = 0;
  int8_t type = kJsonNull;
  uint8_t flags = 0;
  union {
    double real;
    int64_t integer;
    bool boolean;
    json::Array* array;
    json::Object* object;
  } v{};

  std::string_view key_view() const { return {key, key_len}; }
  std::string_view text_view() const { return {text, text_len}; }
};

}  // namespace morwent

namespace morwent::json {

// Memory of one tree: blocks come from chunks that grow geometrically;
// freed blocks go to a free list per size and are reused; blocks too large
// for the lists come from malloc. Everything is released with the arena.
class Arena {
 public:
  Arena() = default;
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  void* allocate(std::size_t bytes);
  void deallocate(void* p, std::size_t bytes);

 private:
  static constexpr std::size_t kGrain = 8;
  static constexpr std::size_t kMaxSmall = 1024;
  struct Big {
    Big* prev;
    Big* next;
  };
  void* refill(std::size_t bytes);

  void* free_[kMaxSmall / kGrain + 1] = {};
  char* cursor_ = nullptr;
  char* end_ = nullptr;
  std::size_t next_chunk_ = 8192;
  std::vector<std::pair<char*, std::size_t>> chunks_;
  Big* big_ = nullptr;
};

// Large blocks come from a small per-thread cache of earlier trees' memory,
// so parsing one large reply after another does not go back to the system
// each time. The cache holds at most a few tens of megabytes.
char* take_block(std::size_t min_size, std::size_t& size);
void give_block(char* block, std::size_t size);

// One tree: its nodes, containers and texts come from one arena, released
// as a whole with the tree.
struct Tree {
  Tree() = default;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  void* allocate(std::size_t bytes, std::size_t = 0) { return arena.allocate(bytes); }
  void deallocate(void* p, std::size_t bytes, std::size_t = 0) { arena.deallocate(p, bytes); }
  JsonValue* new_value(int type);
  ~Tree() { drop_sources(); }
  // Keeps a parsed text alive as long as the tree (its scalars point into it).
  std::string_view keep(std::string&& text);
  std::string_view keep_copy(std::string_view text);
  std::size_t kept_bytes() const { return kept_; }
  void drop_sources();

  Arena arena;
  std::vector<std::unique_ptr<std::string>> sources;
  std::vector<std::pair<char*, std::size_t>> copies;
  std::size_t kept_ = 0;
  JsonValue* root = nullptr;
};

// Nodes and containers.
void free_content(JsonValue* node);  // node becomes null; keeps key and links
void free_value(JsonValue* node);    // content, key and the node itself
void make_container(JsonValue* node, int type, int size = 0);
const char* copy_text(Tree* tree, std::string_view text);
void set_string(JsonValue* node, std::string_view value);  // owned value, no source
void set_key(JsonValue* node, std::string_view key);
std::string_view key_raw(const JsonValue* node);  // the key as written in the source

uint32_t key_hash(std::string_view key);
JsonValue* object_find(const JsonValue* object, std::string_view key);
// Stores node under key: replaces an existing member in place, otherwise
// appends (position < 0) or inserts at position of the member order.
JsonValue* object_put(JsonValue* object, std::string_view key, JsonValue* node, int position = -1);
bool object_remove(JsonValue* object, std::string_view key);
void array_insert(JsonValue* array, uint32_t index, JsonValue* node);
void array_push(JsonValue* array, JsonValue* node);
JsonValue* array_replace(JsonValue* array, uint32_t index, JsonValue* node);  // returns the old node
bool array_remove(JsonValue* array, uint32_t index);
inline uint32_t child_count(const JsonValue* n) {
  if (!n) return 0;
  if (n->type == kJsonArray) return n->v.array->count;
  if (n->type == kJsonObject) return n->v.object->member_count;
  return 0;
}
inline JsonValue* const* child_items(const JsonValue* n) {
  if (n->type == kJsonArray) return n->v.array->items;
  return n->v.object->order.items;
}
// Replaces node (a member or element) by replacement at its place; frees node.
void replace_in_parent(JsonValue* node, JsonValue* replacement);
// Detaches node from its parent and frees it.
void remove_from_parent(JsonValue* node);

// Copies node's content (and below) into a new detached node of tree.
JsonValue* deep_copy(Tree* tree, const JsonValue* node);
// Moves the content of from into to (both of the same tree); from becomes null.
void move_content(JsonValue* to, JsonValue* from);

// Paths.
JsonValue* lookup(JsonValue* node, std::string_view path);
JsonValue* make_path(JsonValue* node, std::string_view path);

// Parsing: source must stay alive as long as the tree (see Tree::keep).
struct ParseStatus {
  int code = kParseOk;
  int error_pos = 0;  // bytes in the UTF-16 form
  int error_len = 0;
};
ParseStatus parse_into(JsonValue* node, std::string_view source, unsigned options);

// Serializing and reading.
std::string serialize(const JsonValue* node, bool indent, bool escape, int buffer_size);
std::string value_text(const JsonValue* node, bool decode, bool unicode);
std::string decode_string(std::string_view source, bool unicode);
bool value_bool(const JsonValue* node);
double value_real(const JsonValue* node);
int64_t value_int64(const JsonValue* node);
int32_t value_int32(const JsonValue* node);
double text_to_double(std::string_view text);    // as atof
int64_t text_to_int64(std::string_view text);    // as _wtoi64, saturating
int32_t text_to_int32(std::string_view text);    // as StrToIntW, saturating
std::string format_real(double value);           // %.13g; null when not finite

// Encodings.
std::string utf16_to_utf8(std::u16string_view text);
std::u16string utf8_to_utf16(std::string_view text);
std::string gbk_to_utf8(std::string_view gbk);
std::string utf8_to_gbk(std::string_view utf8);
std::size_t utf16_units(std::string_view utf8);  // UTF-16 length of a UTF-8 text
void append_utf8(std::string& out, uint32_t code_point);

}  // namespace morwent::json

namespace morwent {

// Record types declared with JsonDocument::set_declarations.
struct JsonDocument::Declarations {
  std::vector<std::pair<std::string, std::vector<JsonRecordMember>>> types;  // GBK names
};

}  // namespace morwent
