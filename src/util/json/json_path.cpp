// The path language: names separated by ".", indexes in "[]", a backslash
// making the next separator literal.

#include <climits>

#include "util/json/json_internal.h"

namespace morwent::json {
namespace {

// One step of a path: a member name, or an index when is_index is set. name is valid only during
// the visit call that receives it, because scratch is reused for the next name.
struct Segment {
  bool is_index = false;
  int index = 0;
  std::string_view name;  // points into the path or into scratch
};

bool is_escapable(char c) { return c == '.' || c == '[' || c == ']' || c == '\\'; }

// Reads an optional sign, then leading digits up to the first other character, and clamps the
// magnitude at INT_MAX. So "12x" gives 12, a lone "-" or "x" gives 0, and an empty "[]" gives -1,
// which make_path takes as append.
int read_index(std::string_view digits) {
  if (digits.empty()) return -1;
  std::size_t i = 0;
  bool negative = false;
  if (digits[0] == '+' || digits[0] == '-') negative = digits[0] == '-', i = 1;
  int64_t value = 0;
  for (; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i) {
    value = value * 10 + (digits[i] - '0');
    if (value > INT_MAX) value = INT_MAX;
  }
  return static_cast<int>(negative ? -value : value);
}

// Walks the segments of a path, calling visit(segment) until it returns false.
template <class Visit>
bool walk(std::string_view path, Visit&& visit) {
  std::string scratch;
  bool escaped = false;  // the current name holds an escape, so it lives in scratch
  std::size_t start = 0;
  bool in_index = false;
  auto close_name = [&](std::size_t end) {
    // Empty names are never visited, so "a..b", a leading dot and the "." after "]" add no
    // segment.
    std::string_view name = escaped ? std::string_view(scratch) : path.substr(start, end - start);
    bool ok = name.empty() || visit(Segment{false, 0, name});
    scratch.clear();
    escaped = false;
    return ok;
  };
  // The extra pass at i == size closes the last name.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size()) return close_name(i);
    char c = path[i];
    // Inside brackets everything up to "]" is index text, and escapes are not recognized there.
    if (in_index) {
      if (c == ']') {
        in_index = false;
        if (!visit(Segment{true, read_index(path.substr(start, i - start)), {}})) return false;
        start = i + 1;
      }
      continue;
    }
    // The first escape copies the name so far into scratch, and every later plain character of
    // that name goes there too: "a\.b.c" yields "a.b", then "c". A backslash before any other
    // character stays literal.
    if (c == '\\' && i + 1 < path.size() && is_escapable(path[i + 1])) {
      if (!escaped) scratch.assign(path.substr(start, i - start)), escaped = true;
      scratch.push_back(path[++i]);
      continue;
    }
    if (c == '.') {
      if (!close_name(i)) return false;
      start = i + 1;
    } else if (c == '[') {
      if (!close_name(i)) return false;
      in_index = true;
      start = i + 1;
    } else if (escaped) {
      scratch.push_back(c);
    }
  }
  return true;
}

}  // namespace

JsonValue* lookup(JsonValue* node, std::string_view path) {
  if (!node) return nullptr;
  // Fast path for plain dotted names.
  JsonValue* current = node;
  // An empty path visits nothing and returns node itself. A name on a non-object, or an index
  // outside 0..count-1 (including -1 from "[]"), ends the walk with null.
  bool ok = walk(path, [&](const Segment& s) {
    if (!s.is_index) {
      current = current->type == kJsonObject ? object_find(current, s.name) : nullptr;
    } else {
      uint32_t n = child_count(current);
      current = (s.index >= 0 && static_cast<uint32_t>(s.index) < n) ? child_items(current)[s.index] : nullptr;
    }
    return current != nullptr;
  });
  return ok ? current : nullptr;
}

JsonValue* make_path(JsonValue* node, std::string_view path) {
  if (!node) return nullptr;
  JsonValue* current = node;
  Tree* tree = node->tree;
  // A name on a non-object, or an index on a non-array, discards the old content and makes the
  // container. For "a[2]" on an empty object, a becomes an array padded with nulls at 0, 1 and 2,
  // and item 2 is returned. "[]" or "[-1]" appends one element, and any index below -1 fails.
  bool ok = walk(path, [&](const Segment& s) {
    if (!s.is_index) {
      if (current->type != kJsonObject) {
        free_content(current);
        make_container(current, kJsonObject);
      }
      JsonValue* m = object_find(current, s.name);
      if (!m) m = object_put(current, s.name, tree->new_value(kJsonNull));
      current = m;
      return true;
    }
    if (current->type != kJsonArray) {
      free_content(current);
      make_container(current, kJsonArray);
    }
    Array& a = *current->v.array;
    if (s.index < -1) return false;
    uint32_t index = s.index == -1 ? a.count : static_cast<uint32_t>(s.index);
    while (a.count <= index) array_push(current, tree->new_value(kJsonNull));
    current = a.items[index];
    return true;
  });
  return ok ? current : nullptr;
}

}  // namespace morwent::json
