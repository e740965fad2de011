// The operations of JsonDocument and JsonNode over the node tree.

#include "util/json/json_document.h"

#include <algorithm>
#include <cmath>

#include "util/json/json_internal.h"

namespace morwent {

using json::Tree;

// Adds nothing to json::Tree, so a document's tree_ can be passed wherever a json::Tree* is
// expected, as new_node does with new_typed.
struct JsonDocument::Tree : json::Tree {};

namespace {

// True only when every byte is below 0x80 and none is zero. JsonText then views the caller's text
// as is, because ASCII bytes are the same in GBK and UTF-8. Text with an embedded zero goes
// through conversion instead.
bool ascii_only(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80 || c == 0) return false;
  return true;
}

// True when the text holds anything but white space before its end or a zero.
bool has_token(std::string_view s) {
  // White space here is a space or a byte from 0x09 to 0x0D; a zero ends the scan. For example, "
  // \n" and " \0x" give false, while " x" gives true.
  for (char c : s) {
    if (c == 0) return false;
    if (!(c == ' ' || (c >= 0x09 && c <= 0x0D))) return true;
  }
  return false;
}

// Starts at of's parent, so a node is never its own ancestor. swap checks both directions so that
// a node is never exchanged with something inside it.
bool is_ancestor(const JsonValue* a, const JsonValue* of) {
  for (const JsonValue* p = of->parent; p; p = p->parent)
    if (p == a) return true;
  return false;
}

// Any other type is freed and rebuilt as an object container. An existing object keeps its
// members, and null passes through so callers check only once.
JsonValue* as_object(JsonValue* n) {
  if (n && n->type != kJsonObject) {
    json::free_content(n);
    json::make_container(n, kJsonObject);
  }
  return n;
}

// For example, appending under a path that holds the number 5 first drops the 5 and turns the node
// into an array.
JsonValue* as_array(JsonValue* n) {
  if (n && n->type != kJsonArray) {
    json::free_content(n);
    json::make_container(n, kJsonArray);
  }
  return n;
}

// Types outside kJsonNull..kJsonObject give null, which callers return as an empty JsonNode. A new
// string node has kHasValue cleared.
JsonValue* new_typed(Tree* tree, int type) {
  if (type < kJsonNull || type > kJsonObject) return nullptr;
  JsonValue* n = tree->new_value(type);
  if (type == kJsonString) n->flags &= static_cast<uint8_t>(~json::kHasValue);
  return n;
}

// lstrcmpW-like order: letters compare ignoring case first, then lowercase
// before uppercase.
uint32_t fold(uint32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Works on UTF-16 units in two passes, and only ASCII A-Z is folded. The first pass ignores case,
// and a key sorts before a longer key that shares its prefix. For example, "b" vs "A" compares 'b'
// with 'a' and gives 1. Only when that ties and case matters does the second pass decide: "a" vs
// "A" gives -1, lowercase first.
int compare_keys(std::string_view a, std::string_view b, bool case_insensitive) {
  std::u16string ua = json::utf8_to_utf16(a), ub = json::utf8_to_utf16(b);
  std::size_t n = std::min(ua.size(), ub.size());
  for (std::size_t i = 0; i < n; ++i) {
    uint32_t x = fold(ua[i]), y = fold(ub[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // Length decides before case does, so "ab" sorts before "ABC" even when the comparison is
  // case-sensitive.
  if (ua.size() != ub.size()) return ua.size() < ub.size() ? -1 : 1;
  if (case_insensitive) return 0;
  // Units here differ only by case, since they were equal after folding. So a unit outside a-z is
  // the uppercase one.
  for (std::size_t i = 0; i < n; ++i) {
    if (ua[i] == ub[i]) continue;
    bool la = ua[i] >= 'a' && ua[i] <= 'z';
    return la ? -1 : 1;  // lowercase first
  }
  return 0;
}

// Folds only ASCII A-Z, byte by byte on the raw UTF-8. Lengths must match and non-ASCII bytes must
// be identical. match_like uses it to pair object keys.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Declared ahead because counts_as_match and match_like call each other.
JsonValue* match_like(JsonValue* n, const JsonValue* p);

bool counts_as_match(JsonValue* n, const JsonValue* p) { return match_like(n, p) != nullptr; }

// Returns the first node, in depth-first pre-order from n, that matches the pattern p. Scalars
// match when their types are the same and their values are equal, so integer 1 and real 1.0 never
// match. Strings compare byte for byte, with case mattering, unlike keys.
JsonValue* match_like(JsonValue* n, const JsonValue* p) {
  bool n_container = n->type == kJsonArray || n->type == kJsonObject;
  if (n->type == p->type && !n_container) {
    switch (n->type) {
      case kJsonNull: return n;
      case kJsonInteger: return json::value_int64(n) == json::value_int64(p) ? n : nullptr;
      case kJsonBoolean: return n->v.boolean == p->v.boolean ? n : nullptr;
      // The tolerance is absolute: 1e-7 whatever the magnitude of the values.
      case kJsonReal: return std::fabs(json::value_real(n) - json::value_real(p)) <= 0.0000001 ? n : nullptr;
      case kJsonString: return n->text_view() == p->text_view() ? n : nullptr;
    }
    return nullptr;
  }
  if (n_container && n->type == p->type) {
    // Counts every matching (child, pattern child) pair. So one child can cover several pattern
    // items: pattern [1,1] matches [1] because pairs = 2 >= 2. An empty pattern container (pc = 0)
    // matches any container of its type.
    uint32_t pairs = 0;
    uint32_t nc = json::child_count(n), pc = json::child_count(p);
    for (uint32_t i = 0; i < nc; ++i) {
      JsonValue* en = json::child_items(n)[i];
      for (uint32_t j = 0; j < pc; ++j) {
        const JsonValue* ep = json::child_items(p)[j];
        if (n->type == kJsonObject && !equal_ignoring_case(en->key_view(), ep->key_view())) continue;
        // match_like can succeed on a descendant of en, so a pattern item may be satisfied
        // anywhere inside a child, not only by the child itself.
        if (counts_as_match(en, ep)) ++pairs;
      }
    }
    if (pairs >= pc) return n;
  }
  // When this container does not match, each child's subtree is searched in order, and the first
  // hit is returned.
  if (n_container) {
    for (uint32_t i = 0, nc = json::child_count(n); i < nc; ++i)
      if (JsonValue* m = match_like(json::child_items(n)[i], p)) return m;
  }
  return nullptr;
}

// Every reader that returns std::string without a _w or _utf8 suffix passes its UTF-8 result
// through here to give GBK.
std::string gbk_out(std::string_view utf8) { return json::utf8_to_gbk(utf8); }

}  // namespace

// The tree works in UTF-8. ASCII-only input is viewed in place, so the caller's buffer must
// outlive this JsonText. Anything else is converted into owned_, and view_ points into owned_.
JsonText::JsonText(std::string_view gbk) {
  if (ascii_only(gbk)) {
    view_ = gbk;
  } else {
    owned_ = json::gbk_to_utf8(gbk);
    view_ = owned_;
  }
}

JsonText::JsonText(std::u16string_view utf16) : owned_(json::utf16_to_utf8(utf16)), view_(owned_) {}

// --- reading ---

std::string JsonHandle::to_json(const JsonText& path, bool indent, bool escape, int buffer_size) const {
  // A path that resolves to nothing yields an empty string, not "null".
  JsonValue* n = json::lookup(node_, path.utf8());
  return n ? gbk_out(json::serialize(n, indent, escape, buffer_size)) : std::string();
}

std::u16string JsonHandle::to_json_w(const JsonText& path, bool indent, bool escape, int buffer_size) const {
  JsonValue* n = json::lookup(node_, path.utf8());
  return n ? json::utf8_to_utf16(json::serialize(n, indent, escape, buffer_size)) : std::u16string();
}

std::string JsonHandle::to_json_utf8(const JsonText& path, bool indent, bool escape, int buffer_size) const {
  JsonValue* n = json::lookup(node_, path.utf8());
  return n ? json::serialize(n, indent, escape, buffer_size) : std::string();
}

// A missing node reports kJsonMissing rather than any JSON type.
int JsonHandle::type_of(const JsonText& path) const {
  JsonValue* n = json::lookup(node_, path.utf8());
  return n ? static_cast<int>(n->type) : static_cast<int>(kJsonMissing);
}

JsonNode JsonHandle::child(const JsonText& path) const { return JsonNode(json::lookup(node_, path.utf8())); }

int JsonHandle::count(const JsonText& path) const {
  return static_cast<int>(json::child_count(json::lookup(node_, path.utf8())));
}

// The path must name an object; any other node, or none, gives an empty JsonNode.
JsonNode JsonHandle::member(const JsonText& path, const JsonText& key) const {
  JsonValue* n = json::lookup(node_, path.utf8());
  if (!n || n->type != kJsonObject) return {};
  return JsonNode(json::object_find(n, key.utf8()));
}

// Only nodes whose parent is an object have a key. Array elements and a parentless node give an
// empty string.
std::string JsonHandle::key_of(const JsonText& path) const {
  JsonValue* n = json::lookup(node_, path.utf8());
  if (!n || !n->parent || n->parent->type != kJsonObject) return {};
  return gbk_out(n->key_view());
}

std::u16string JsonHandle::key_of_w(const JsonText& path) const {
  JsonValue* n = json::lookup(node_, path.utf8());
  if (!n || !n->parent || n->parent->type != kJsonObject) return {};
  return json::utf8_to_utf16(n->key_view());
}

// Negative indexes are rejected before the unsigned compare. An index equal to the child count,
// such as 3 of 3, is out of range.
JsonNode JsonHandle::element(const JsonText& path, int index) const {
  JsonValue* n = json::lookup(node_, path.utf8());
  if (index < 0 || static_cast<uint32_t>(index) >= json::child_count(n)) return {};
  return JsonNode(json::child_items(n)[index]);
}

// An empty path gives false without any lookup.
bool JsonHandle::exists(const JsonText& path) const {
  return !path.utf8().empty() && json::lookup(node_, path.utf8()) != nullptr;
}

// Only nodes flagged kHasSource report their text; all others give an empty string.
std::string JsonHandle::source_text(const JsonText& path) const {
  JsonValue* n = json::lookup(node_, path.utf8());
  if (!n || !(n->flags & json::kHasSource)) return {};
  return gbk_out(n->text_view());
}

std::u16string JsonHandle::source_text_w(const JsonText& path) const {
  JsonValue* n = json::lookup(node_, path.utf8());
  if (!n || !(n->flags & json::kHasSource)) return {};
  return json::utf8_to_utf16(n->text_view());
}

std::string JsonHandle::get_text(const JsonText& path, bool decode, bool unicode) const {
  return gbk_out(json::value_text(json::lookup(node_, path.utf8()), decode, unicode));
}

std::u16string JsonHandle::get_text_w(const JsonText& path, bool decode, bool unicode) const {
  return json::utf8_to_utf16(json::value_text(json::lookup(node_, path.utf8()), decode, unicode));
}

bool JsonHandle::get_bool(const JsonText& path) const { return json::value_bool(json::lookup(node_, path.utf8())); }
double JsonHandle::get_real(const JsonText& path) const { return json::value_real(json::lookup(node_, path.utf8())); }
int64_t JsonHandle::get_int64(const JsonText& path) const {
  return json::value_int64(json::lookup(node_, path.utf8()));
}
int32_t JsonHandle::get_int(const JsonText& path) const { return json::value_int32(json::lookup(node_, path.utf8())); }

// names is cleared only when the path is an object; otherwise it is left untouched and 0 is
// returned. Names follow the order list, so they reflect any sort_members call.
int JsonHandle::member_names(std::vector<std::string>& names, const JsonText& path) const {
  JsonValue* n = json::lookup(node_, path.utf8());
  if (!n || n->type != kJsonObject) return 0;
  names.clear();
  const json::Array& order = n->v.object->order;
  for (uint32_t i = 0; i < order.count; ++i) names.push_back(gbk_out(order.items[i]->key_view()));
  return static_cast<int>(names.size());
}

int JsonHandle::member_names_w(std::vector<std::u16string>& names, const JsonText& path) const {
  JsonValue* n = json::lookup(node_, path.utf8());
  if (!n || n->type != kJsonObject) return 0;
  names.clear();
  const json::Array& order = n->v.object->order;
  for (uint32_t i = 0; i < order.count; ++i) names.push_back(json::utf8_to_utf16(order.items[i]->key_view()));
  return static_cast<int>(names.size());
}

// Unlike member_names, nodes is cleared even when the path resolves to nothing.
int JsonHandle::children(std::vector<JsonNode>& nodes, const JsonText& path) const {
  JsonValue* n = json::lookup(node_, path.utf8());
  nodes.clear();
  for (uint32_t i = 0, c = json::child_count(n); i < c; ++i) nodes.emplace_back(json::child_items(n)[i]);
  return static_cast<int>(nodes.size());
}

namespace {
// values is cleared first, so a missing or non-array path leaves it empty and returns 0.
template <class T, class Read>
int values_of(JsonValue* n, std::vector<T>& values, Read read) {
  values.clear();
  if (!n || n->type != kJsonArray) return 0;
  const json::Array& a = *n->v.array;
  for (uint32_t i = 0; i < a.count; ++i) values.push_back(read(a.items[i]));
  return static_cast<int>(values.size());
}
}  // namespace

// Elements are read as text with both decode and unicode set.
int JsonHandle::texts_of(const JsonText& path, std::vector<std::string>& values) const {
  return values_of(json::lookup(node_, path.utf8()), values,
                   [](const JsonValue* e) { return gbk_out(json::value_text(e, true, true)); });
}
int JsonHandle::ints_of(const JsonText& path, std::vector<int32_t>& values) const {
  return values_of(json::lookup(node_, path.utf8()), values, json::value_int32);
}
int JsonHandle::int64s_of(const JsonText& path, std::vector<int64_t>& values) const {
  return values_of(json::lookup(node_, path.utf8()), values, json::value_int64);
}
int JsonHandle::reals_of(const JsonText& path, std::vector<double>& values) const {
  return values_of(json::lookup(node_, path.utf8()), values, json::value_real);
}
int JsonHandle::bools_of(const JsonText& path, std::vector<bool>& values) const {
  return values_of(json::lookup(node_, path.utf8()), values, json::value_bool);
}

// Depth-first pre-order, and the start node itself is tested first. Children are pushed in reverse
// so the first child is popped first. The explicit stack avoids recursion on deep trees.
JsonNode JsonHandle::find_if(const JsonText& path, const Predicate& predicate) const {
  JsonValue* start = json::lookup(node_, path.utf8());
  if (!start) return {};
  std::vector<JsonValue*> stack{start};
  while (!stack.empty()) {
    JsonValue* n = stack.back();
    stack.pop_back();
    if (predicate(JsonNode(n))) return JsonNode(n);
    uint32_t c = json::child_count(n);
    for (uint32_t i = c; i-- > 0;) stack.push_back(json::child_items(n)[i]);
  }
  return {};
}

// The pattern is parsed into a local scratch tree that is freed on return. This is safe because
// match_like only returns nodes from this handle's tree. A pattern that fails to parse gives an
// empty JsonNode.
JsonNode JsonHandle::find_like(const JsonText& path, const JsonText& pattern) const {
  JsonValue* start = json::lookup(node_, path.utf8());
  if (!start) return {};
  json::Tree scratch;
  JsonValue* p = scratch.new_value(kJsonObject);
  if (json::parse_into(p, scratch.keep_copy(pattern.utf8()), 0).code != kParseOk) return {};
  return JsonNode(match_like(start, p));
}

// --- writing ---

bool JsonHandle::remove_member(const JsonText& path, const JsonText& key) {
  // Like the other writers, this resolves the path with make_path, while the readers use lookup.
  JsonValue* n = json::make_path(node_, path.utf8());
  return n && n->type == kJsonObject && json::object_remove(n, key.utf8());
}

bool JsonHandle::remove_element(const JsonText& path, int index) {
  JsonValue* n = json::make_path(node_, path.utf8());
  // The index >= 0 check runs before the cast; otherwise -1 would become 4294967295.
  return n && n->type == kJsonArray && index >= 0 && json::array_remove(n, static_cast<uint32_t>(index));
}

bool JsonHandle::clear(const JsonText& path) {
  JsonValue* n = json::make_path(node_, path.utf8());
  if (!n) return false;
  // Releases the node's content. set_null is exactly this call.
  json::free_content(n);
  return true;
}

// Builds a detached document with its own tree, whose root is a new node of the given type. An
// invalid type gives an empty document with no tree and a null node.
JsonDocument JsonHandle::new_node(int type) {
  JsonDocument doc;
  if (type < kJsonNull || type > kJsonObject) return doc;
  doc.tree_ = std::make_unique<JsonDocument::Tree>();
  doc.node_ = doc.tree_->root = new_typed(doc.tree_.get(), type);
  return doc;
}

JsonNode JsonHandle::add_member(const JsonText& path, const JsonText& key, int type) {
  // as_object runs before new_typed validates the type. So an invalid type still turns a
  // non-object at the path into an object and then returns empty.
  JsonValue* n = as_object(json::make_path(node_, path.utf8()));
  if (!n) return {};
  JsonValue* m = new_typed(n->tree, type);
  if (!m) return {};
  return JsonNode(json::object_put(n, key.utf8(), m));
}

bool JsonHandle::put_member_copy(const JsonText& path, const JsonText& key, const JsonHandle& other) {
  if (!other.node_ || !node_) return false;
  // The copy is made before make_path and as_object. This matters when other lies at or under the
  // target path, because as_object could free its content first.
  JsonValue* copy = json::deep_copy(node_->tree, other.node_);
  JsonValue* n = as_object(json::make_path(node_, path.utf8()));
  // The comma expression frees the unattached copy, then returns false.
  if (!n) return json::free_value(copy), false;
  json::object_put(n, key.utf8(), copy);
  return true;
}

JsonNode JsonHandle::insert_member(const JsonText& path, int position, const JsonText& key, int type) {
  JsonValue* n = as_object(json::make_path(node_, path.utf8()));
  if (!n) return {};
  JsonValue* m = new_typed(n->tree, type);
  if (!m) return {};
  // An existing key is replaced in place (position -1) whatever position says. A new key needs
  // 0..member_count inclusive: with 2 members, positions 0, 1 and 2 are valid. An invalid position
  // frees the unattached m.
  bool exists = json::object_find(n, key.utf8()) != nullptr;
  if (!exists && (position < 0 || static_cast<uint32_t>(position) > n->v.object->member_count)) {
    json::free_value(m);
    return {};
  }
  return JsonNode(json::object_put(n, key.utf8(), m, exists ? -1 : position));
}

bool JsonHandle::set_member_copy(const JsonText& path, const JsonText& key, const JsonHandle& other) {
  if (!other.node_ || !node_) return false;
  JsonValue* at = json::lookup(node_, path.utf8());
  // When the member already is other's very node, nothing is done. This avoids a needless copy and
  // keeps other's node in place.
  if (at && at->type == kJsonObject && json::object_find(at, key.utf8()) == other.node_) return true;
  return put_member_copy(path, key, other);
}

JsonNode JsonHandle::append(const JsonText& path, int type) {
  // The path is coerced to an array, dropping any other content, and the new node goes at the end.
  JsonValue* n = as_array(json::make_path(node_, path.utf8()));
  if (!n) return {};
  JsonValue* m = new_typed(n->tree, type);
  if (!m) return {};
  json::array_push(n, m);
  return JsonNode(m);
}

bool JsonHandle::append_copy(const JsonText& path, const JsonHandle& other) {
  if (!other.node_ || !node_) return false;
  JsonValue* copy = json::deep_copy(node_->tree, other.node_);
  JsonValue* n = as_array(json::make_path(node_, path.utf8()));
  if (!n) return json::free_value(copy), false;
  json::array_push(n, copy);
  return true;
}

JsonNode JsonHandle::insert(const JsonText& path, int index, int type) {
  JsonValue* n = as_array(json::make_path(node_, path.utf8()));
  // index may equal count, which appends. The bound is checked before m is created, so nothing
  // needs freeing. By then as_array has already converted a non-array at the path.
  if (!n || index < 0 || static_cast<uint32_t>(index) > n->v.array->count) return {};
  JsonValue* m = new_typed(n->tree, type);
  if (!m) return {};
  json::array_insert(n, static_cast<uint32_t>(index), m);
  return JsonNode(m);
}

bool JsonHandle::set_element_copy(const JsonText& path, int index, const JsonHandle& other) {
  if (!other.node_ || !node_ || index < 0) return false;
  JsonValue* at = json::lookup(node_, path.utf8());
  // Same identity shortcut as set_member_copy: the element already is other's node.
  if (at && at->type == kJsonArray && static_cast<uint32_t>(index) < at->v.array->count &&
      at->v.array->items[index] == other.node_)
    return true;
  JsonValue* copy = json::deep_copy(node_->tree, other.node_);
  JsonValue* n = as_array(json::make_path(node_, path.utf8()));
  if (!n) return json::free_value(copy), false;
  while (n->v.array->count <= static_cast<uint32_t>(index)) json::array_push(n, n->tree->new_value(kJsonNull));
  json::free_value(json::array_replace(n, static_cast<uint32_t>(index), copy));
  return true;
}

JsonNode JsonHandle::make_path(const JsonText& path) { return JsonNode(json::make_path(node_, path.utf8())); }

// Unlike as_object, this resets the node even when it already is an object, discarding its
// members, and applies bucket_count.
JsonNode JsonHandle::make_object(const JsonText& path, int bucket_count) {
  JsonValue* n = json::make_path(node_, path.utf8());
  if (!n) return {};
  json::free_content(n);
  json::make_container(n, kJsonObject, bucket_count);
  return JsonNode(n);
}

JsonNode JsonHandle::make_array(const JsonText& path, int capacity) {
  JsonValue* n = json::make_path(node_, path.utf8());
  if (!n) return {};
  json::free_content(n);
  json::make_container(n, kJsonArray, capacity);
  return JsonNode(n);
}

bool JsonHandle::set_text(const JsonText& path, const JsonText& text) {
  JsonValue* n = json::make_path(node_, path.utf8());
  if (!n) return false;
  json::set_string(n, text.utf8());
  return true;
}

bool JsonHandle::set_null(const JsonText& path) { return clear(path); }

// Content is freed before the type and union change, so an old string or container is released
// rather than overwritten.
bool JsonHandle::set_bool(const JsonText& path, bool value) {
  JsonValue* n = json::make_path(node_, path.utf8());
  if (!n) return false;
  json::free_content(n);
  n->type = kJsonBoolean;
  n->v.boolean = value;
  return true;
}

bool JsonHandle::set_real(const JsonText& path, double value) {
  JsonValue* n = json::make_path(node_, path.utf8());
  if (!n) return false;
  json::free_content(n);
  n->type = kJsonReal;
  n->v.real = value;
  return true;
}

bool JsonHandle::set_int64(const JsonText& path, int64_t value) {
  JsonValue* n = json::make_path(node_, path.utf8());
  if (!n) return false;
  json::free_content(n);
  n->type = kJsonInteger;
  n->v.integer = value;
  return true;
}

// Widened to int64 and stored as kJsonInteger; there is no separate 32-bit type.
bool JsonHandle::set_int(const JsonText& path, int32_t value) { return set_int64(path, value); }

bool JsonHandle::parse_at(const JsonText& path, const JsonText& json_text, unsigned options) {
  JsonValue* n = json::make_path(node_, path.utf8());
  if (!n) return false;
  // The text is kept in the node's own tree before parsing, because parsed nodes can refer into
  // their source text, which must live as long as the tree.
  std::string_view src = n->tree->keep_copy(json_text.utf8());
  return json::parse_into(n, src, options).code == kParseOk;
}

bool JsonHandle::assign_from(const JsonText& path, const JsonHandle& other) {
  if (!other.node_ || !node_) return false;
  JsonValue* at = json::lookup(node_, path.utf8());
  // Assigning a node to itself is a no-op. Otherwise other is copied first, since it may sit
  // inside the target. The copy's content is moved into n, and the emptied copy is freed.
  if (at == other.node_) return true;
  JsonValue* copy = json::deep_copy(node_->tree, other.node_);
  JsonValue* n = json::make_path(node_, path.utf8());
  if (!n) return json::free_value(copy), false;
  json::move_content(n, copy);
  json::free_value(copy);
  return true;
}

bool JsonHandle::sort_members(const JsonText& path, bool descending, bool case_insensitive) {
  JsonValue* n = json::lookup(node_, path.utf8());
  if (!n || n->type != kJsonObject) return false;
  json::Array& order = n->v.object->order;
  // Only the order list is reordered, so member_names follows the new order. stable_sort keeps
  // keys that compare equal, such as "a" and "A" when case is ignored, in their prior order. This
  // also holds when descending, since ties never satisfy c > 0.
  std::stable_sort(order.items, order.items + order.count, [&](const JsonValue* a, const JsonValue* b) {
    int c = compare_keys(a->key_view(), b->key_view(), case_insensitive);
    return descending ? c > 0 : c < 0;
  });
  return true;
}

bool JsonHandle::sort_with(const JsonText& path, const Compare& compare) {
  JsonValue* n = json::lookup(node_, path.utf8());
  if (!n || !compare) return false;
  // Arrays sort their items and objects sort their member order. compare returns a negative value
  // when a should come first.
  json::Array* list = n->type == kJsonArray ? n->v.array : n->type == kJsonObject ? &n->v.object->order : nullptr;
  if (!list) return false;
  std::stable_sort(list->items, list->items + list->count,
                   [&](JsonValue* a, JsonValue* b) { return compare(JsonNode(a), JsonNode(b)) < 0; });
  return true;
}

bool JsonHandle::merge_json(const JsonText& path, const JsonText& json_text, unsigned options, bool add_new) {
  JsonValue* target = json::make_path(node_, path.utf8());
  // The target is not coerced: it must already be an object. The text is parsed into a scratch
  // tree, so a parse failure leaves the target untouched.
  if (!target || target->type != kJsonObject) return false;
  Tree* tree = target->tree;
  json::Tree scratch;  // the parsed text is copied into the tree, then dropped
  JsonValue* parsed = scratch.new_value(kJsonObject);
  if (json::parse_into(parsed, scratch.keep_copy(json_text.utf8()), options).code != kParseOk) return false;
  bool result = false;
  if (parsed->type == kJsonObject) {
    const json::Array& order = parsed->v.object->order;
    for (uint32_t i = 0; i < order.count; ++i) {
      const JsonValue* m = order.items[i];
      // With add_new false, only keys already present (matched exactly by object_find) are
      // overwritten. The result is true only if some member was written, so "{}" gives false.
      if (!add_new && !json::object_find(target, m->key_view())) continue;
      json::object_put(target, m->key_view(), json::deep_copy(tree, m));
      result = true;
    }
  } else if (target->parent && target->parent->type == kJsonObject) {
    // The value takes the target's place under its key.
    JsonValue* copy = json::deep_copy(tree, parsed);
    json::move_content(target, copy);
    json::free_value(copy);
    result = true;
  }
  return result;
}

bool JsonHandle::merge_members(const JsonText& path, const JsonHandle& other) {
  if (!node_ || !other.node_ || other.node_->type != kJsonObject) return false;
  std::vector<JsonValue*> copies;
  const json::Array& order = other.node_->v.object->order;
  // Copies and keys are captured before as_object runs. If other lies at or under the path,
  // freeing the target's content would otherwise take other's members and key views with it.
  for (uint32_t i = 0; i < order.count; ++i) copies.push_back(json::deep_copy(node_->tree, order.items[i]));
  std::vector<std::string> keys;
  for (uint32_t i = 0; i < order.count; ++i) keys.emplace_back(order.items[i]->key_view());
  JsonValue* n = as_object(json::make_path(node_, path.utf8()));
  if (!n) {
    for (JsonValue* c : copies) json::free_value(c);
    return false;
  }
  for (std::size_t i = 0; i < copies.size(); ++i) json::object_put(n, keys[i], copies[i]);
  return true;
}

bool JsonHandle::append_elements(const JsonText& path, const JsonHandle& other) {
  if (!node_ || !other.node_ || other.node_->type != kJsonArray) return false;
  std::vector<JsonValue*> copies;
  const json::Array& a = *other.node_->v.array;
  // Copies are taken before as_array, for the same reason as in merge_members.
  for (uint32_t i = 0; i < a.count; ++i) copies.push_back(json::deep_copy(node_->tree, a.items[i]));
  JsonValue* n = as_array(json::make_path(node_, path.utf8()));
  if (!n) {
    for (JsonValue* c : copies) json::free_value(c);
    return false;
  }
  for (JsonValue* c : copies) json::array_push(n, c);
  return true;
}

// Shared by the parse overloads. owned lets the caller hand over its buffer to be moved into the
// tree instead of copied. code, error_pos and error_len are each optional.
bool JsonHandle::parse_into(std::string_view utf8, std::string* owned, unsigned options, int* code,
                            int* error_pos, int* error_len) {
  json::ParseStatus status;
  if (!ensure_root()) {
    status.code = kParseNoMemory;
  } else if (!has_token(utf8)) {
    // has_token must run before *owned is moved below, because utf8 views that buffer.
    status.code = kParseSyntax;  // blank: the node stays as it was
  } else {
    Tree* tree = node_->tree;
    // Only a root parse drops the old content and every kept source. A parse at an inner node
    // keeps earlier texts, since sibling nodes may still refer into them.
    if (node_ == tree->root) {
      // Nothing will point into earlier texts once the root is replaced.
      json::free_content(node_);
      tree->drop_sources();
    }
    std::string_view kept = owned ? tree->keep(std::move(*owned)) : tree->keep_copy(utf8);
    status = json::parse_into(node_, kept, options);
  }
  if (code) *code = status.code;
  if (error_pos) *error_pos = status.error_pos;
  if (error_len) *error_len = status.error_len;
  return status.code == kParseOk;
}

bool JsonHandle::parse(std::string_view gbk, unsigned options, int* code, int* error_pos, int* error_len) {
  // The local UTF-8 string is handed over so the tree takes it without a second copy.
  std::string utf8 = json::gbk_to_utf8(gbk);
  return parse_into(utf8, &utf8, options, code, error_pos, error_len);
}

bool JsonHandle::parse(std::u16string_view utf16, unsigned options, int* code, int* error_pos, int* error_len) {
  std::string utf8 = json::utf16_to_utf8(utf16);
  return parse_into(utf8, &utf8, options, code, error_pos, error_len);
}

bool JsonHandle::parse_utf8(std::string_view utf8, unsigned options, int* code, int* error_pos, int* error_len) {
  // No buffer is handed over, so the tree keeps a copy and the caller's text need not outlive the
  // call.
  return parse_into(utf8, nullptr, options, code, error_pos, error_len);
}

bool JsonHandle::swap(const JsonText& path, JsonHandle& other) {
  JsonValue* a = json::lookup(node_, path.utf8());
  JsonValue* b = other.node_;
  if (!a || !b) return false;
  if (a == b) return true;
  // Swapping a node with one of its ancestors or descendants would make it contain itself, so it
  // is refused.
  if (is_ancestor(a, b) || is_ancestor(b, a)) return false;
  if (a->tree == b->tree) {
    // Within one tree, the contents rotate through a temporary null node, which is freed once it
    // is emptied.
    JsonValue* hold = a->tree->new_value(kJsonNull);
    json::move_content(hold, a);
    json::move_content(a, b);
    json::move_content(b, hold);
    json::free_value(hold);
    return true;
  }
  // Different trees own different memory: exchange copies.
  JsonValue* ca = json::deep_copy(b->tree, a);
  JsonValue* cb = json::deep_copy(a->tree, b);
  json::move_content(a, cb);
  json::move_content(b, ca);
  json::free_value(ca);
  json::free_value(cb);
  return true;
}

// --- documents ---

JsonDocument::JsonDocument() = default;
JsonDocument::~JsonDocument() = default;

// Takes the tree and node and leaves other with a null node, so other behaves as an empty
// document.
JsonDocument::JsonDocument(JsonDocument&& other) noexcept
    : JsonHandle(other.node_), tree_(std::move(other.tree_)), declarations_(std::move(other.declarations_)) {
  other.node_ = nullptr;
}

JsonDocument& JsonDocument::operator=(JsonDocument&& other) noexcept {
  if (this != &other) {
    // Assigning tree_ frees this document's previous tree. The self-check prevents freeing the
    // tree being taken.
    tree_ = std::move(other.tree_);
    declarations_ = std::move(other.declarations_);
    node_ = other.node_;
    other.node_ = nullptr;
  }
  return *this;
}

// Creates the tree lazily with an object root; an existing node is kept as is. This version always
// returns true.
bool JsonDocument::ensure_root() {
  if (node_) return true;
  tree_ = std::make_unique<Tree>();
  node_ = tree_->root = tree_->new_value(kJsonObject);
  return true;
}

// Starts from a fresh object root. Empty text stops there and reports kParseOk. A failed parse
// still leaves that root in place. error_len is not requested.
bool JsonDocument::load(std::string_view gbk, unsigned options, int* code, int* error_pos) {
  release();
  ensure_root();
  if (code) *code = kParseOk;
  if (gbk.empty()) return true;
  return parse(gbk, options, code, error_pos);
}

// Same steps as the GBK load, for UTF-16 input.
bool JsonDocument::load(std::u16string_view utf16, unsigned options, int* code, int* error_pos) {
  release();
  ensure_root();
  if (code) *code = kParseOk;
  if (utf16.empty()) return true;
  return parse(utf16, options, code, error_pos);
}

// Frees the whole tree and every node in it, and leaves the document with no node.
void JsonDocument::release() {
  tree_.reset();
  node_ = nullptr;
}

int JsonDocument::bucket_count(const JsonText& path) const {
  JsonValue* n = json::lookup(node_, path.utf8());
  // Gives 0 for a missing or non-object path.
  return n && n->type == kJsonObject ? static_cast<int>(n->v.object->bucket_count) : 0;
}

}  // namespace morwent
