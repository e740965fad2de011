// ScriptJson evaluated natively: member expressions walk a JsonDocument and
// values come back in the text forms a JavaScript engine gives them.

#include "util/json/script_json.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "util/json/json_document.h"
#include "util/json/json_internal.h"

namespace morwent {

namespace {

// Stored strings hold this sequence in place of each backslash, and the output paths turn it back.
constexpr std::string_view kStoredBackslash = "\xE2\x90\x80";  // U+2400
// Used in leaf_values to join the leaf texts and split them back apart.
constexpr std::string_view kLeafSeparator = "[2020年7月20日20时0分0秒]";

// --- strict JSON, as JSON.parse accepts it ---

class StrictJson {
 public:
  // Checks text against strict JSON without building anything. i_ stops where the check failed,
  // and error_at reports that byte offset.
  explicit StrictJson(std::string_view s) : s_(s) {}

  bool valid() {
    space();
    if (!value(0)) return false;
    space();
    // Non-space text after a complete value fails: "1 2" stops at offset 2.
    if (i_ != s_.size()) return stop();
    return true;
  }
  std::size_t error_at() const { return i_; }

 private:
  bool stop() { return false; }
  // Only space, tab, LF and CR count as whitespace here, so a form feed ends the value.
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
    return false;
  }
  bool digits() {
    std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > start;
  }
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  bool string() {
    if (!eat('"')) return false;
    while (i_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') return ++i_, true;
      // Raw control bytes below 0x20 are rejected inside strings. Bytes from 0x80 up pass
      // unchecked.
      if (c < 0x20) return false;
      if (c == '\\') {
        ++i_;
        if (i_ >= s_.size()) return false;
        char e = s_[i_];
        if (e == 'u') {
          for (int k = 1; k <= 4; ++k)
            if (i_ + k >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_ + k]))) return false;
          i_ += 4;
        } else if (!std::strchr("\"\\/bfnrt", e) || e == 0) {
          return false;
        }
      }
      ++i_;
    }
    return false;
  }
  // A leading 0 takes no more digits, so "01" reads the number 0 and then fails at the 1. A
  // fraction or an exponent needs at least one digit, so "1." and "1e" fail.
  bool number() {
    eat('-');
    if (eat('0')) {
    } else if (!digits()) {
      return false;
    }
    if (eat('.') && !digits()) return false;
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    return true;
  }
  bool value(int depth) {
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '{' || c == '[') {
      // Nesting deeper than kJsonMaxDepth fails instead of recursing further.
      if (depth >= kJsonMaxDepth) return false;
      char close = c == '{' ? '}' : ']';
      ++i_;
      space();
      // An empty container closes at once. After that, each member needs a value followed by the
      // closing bracket or a comma, so "[1,]" fails at the ].
      if (eat(close)) return true;
      for (;;) {
        if (c == '{') {
          if (!string()) return false;
          space();
          if (!eat(':')) return false;
          space();
        }
        if (!value(depth + 1)) return false;
        space();
        if (eat(close)) return true;
        if (!eat(',')) return false;
        space();
      }
    }
    if (c == '"') return string();
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    // Anything else is tried as a number, which fails on a byte that cannot start one.
    return number();
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// --- the engine's text forms ---

// Number::toString: the shortest digits that read back as the same double.
std::string js_number(double x) {
  // For finite nonzero values, to_chars in scientific form gives the shortest digits that read
  // back as the same double. These are split into a digit string of length k and an exponent n,
  // where the value is 0.digits times 10^n.
  if (std::isnan(x)) return "NaN";
  // Zero, including -0, gives "0".
  if (x == 0) return "0";
  if (std::isinf(x)) return x < 0 ? "-Infinity" : "Infinity";
  std::string sign = x < 0 ? "-" : "";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  // from_chars rejects a leading '+', so it is skipped.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  int k = static_cast<int>(digits.size());
  int n = exponent + 1;
  std::string out;
  if (k <= n && n <= 21) {
    // 123000 has digits "123", k=3 and n=6, which gives 123 plus three zeros.
    out = digits + std::string(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    // 123.45 has digits "12345", k=5 and n=3, which gives "123" + "." + "45".
    out = digits.substr(0, static_cast<std::size_t>(n)) + "." + digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    // 0.000001 has n=-5, which gives "0." then five zeros then "1". 1.5e-7 has n=-6, so it falls
    // through to the exponent form "1.5e-7".
    out = "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
  } else {
    // 1e21 has n=22, which is past 21, so it gives "1e+21".
    std::string exp = (n - 1 >= 0 ? "+" : "-") + std::to_string(std::abs(n - 1));
    out = digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    out += "e" + exp;
  }
  return sign + out;
}

// Undefined is a null node carrying kUndefined; a plain null lacks the flag.
bool is_undefined(const JsonValue* n) { return n->type == kJsonNull && (n->flags & json::kUndefined); }

std::string string_value(const JsonValue* n) { return json::value_text(n, true, true); }

bool escaped_by_stringify(uint32_t c) {
  return (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x600 && c <= 0x604) || c == 0x70F || c == 0x17B4 ||
         c == 0x17B5 || (c >= 0x200C && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF0 && c <= 0xFFFF);
}

void quote(std::string& out, std::string_view s) {
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0;
  char hex[8];
  while (i < s.size()) {
    unsigned char c = p[i];
    if (c < 0x80) {
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
          if (c < 0x20 || c == 0x7F) {
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            out.append(hex);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (i + len > s.size()) len = s.size() - i;
    uint32_t cp = len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3Fu);
    if (escaped_by_stringify(cp)) {
      std::snprintf(hex, sizeof hex, "\\u%04x", cp);
      out.append(hex);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out.push_back('"');
}

// JSON.stringify; false for an undefined value (which has no JSON text).
bool stringify(const JsonValue* n, std::string& out) {
  // Numbers are read as doubles and printed by js_number, so a source 1.0 is written as 1, and
  // non-finite values become null.
  if (is_undefined(n)) return false;
  switch (n->type) {
    case kJsonNull: out.append("null"); return true;
    case kJsonBoolean: out.append(n->v.boolean ? "true" : "false"); return true;
    case kJsonReal:
    case kJsonInteger: {
      double d = json::value_real(n);
      out.append(std::isfinite(d) ? js_number(d) : "null");
      return true;
    }
    case kJsonString: quote(out, string_value(n)); return true;
    case kJsonArray: {
      out.push_back('[');
      for (uint32_t i = 0, c = json::child_count(n); i < c; ++i) {
        if (i) out.push_back(',');
        // An undefined element has no JSON text, so it is written as null to keep positions.
        if (!stringify(json::child_items(n)[i], out)) out.append("null");
      }
      out.push_back(']');
      return true;
    }
    default: {
      out.push_back('{');
      // first tracks the commas, so skipped undefined members leave no leading or doubled comma.
      bool first = true;
      for (uint32_t i = 0, c = json::child_count(n); i < c; ++i) {
        const JsonValue* m = json::child_items(n)[i];
        if (is_undefined(m)) continue;
        if (!first) out.push_back(',');
        first = false;
        quote(out, m->key_view());
        out.push_back(':');
        stringify(m, out);
      }
      out.push_back('}');
      return true;
    }
  }
}

// value.toString(); false where the engine would throw (null, undefined).
bool to_string(const JsonValue* n, std::string& out) {
  // Arrays join their elements' texts with commas and flatten nested arrays: [[1,2],null,"a"]
  // gives 1,2,,a, since a null or undefined element adds nothing but its comma.
  switch (n->type) {
    case kJsonNull: return false;
    case kJsonBoolean: out.append(n->v.boolean ? "true" : "false"); return true;
    case kJsonReal:
    case kJsonInteger: out.append(js_number(json::value_real(n))); return true;
    case kJsonString: out.append(string_value(n)); return true;
    // Every object gives this fixed text, whatever it holds.
    case kJsonObject: out.append("[object Object]"); return true;
    default:
      for (uint32_t i = 0, c = json::child_count(n); i < c; ++i) {
        if (i) out.push_back(',');
        const JsonValue* e = json::child_items(n)[i];
        if (e->type != kJsonNull) to_string(e, out);
      }
      return true;
  }
}

// Turns each stored marker back into a backslash, searching on from the replaced position.
std::string restore_backslashes(std::string s) {
  std::size_t at = 0;
  while ((at = s.find(kStoredBackslash, at)) != std::string::npos) s.replace(at, kStoredBackslash.size(), "\\");
  return s;
}

std::string store_backslashes(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out.append(kStoredBackslash);
    else out.push_back(c);
  }
  return out;
}

// Empty input gives no parts. Otherwise n separators give n+1 parts, empty parts included, so
// "a,,b" split on "," gives a, an empty part and b.
std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> parts;
  if (s.empty()) return parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) break;
    parts.emplace_back(s.substr(start, at - start));
    start = at + sep.size();
  }
  parts.emplace_back(s.substr(start));
  return parts;
}

// --- member expressions ---

struct Accessor {
  std::string name;     // the property name
  bool numeric = false; // written as [digits]
};

// Bytes from 0x80 up are allowed, so UTF-8 letters can form identifiers.
bool ident_start(unsigned char c) { return std::isalpha(c) || c == '_' || c == '$' || c >= 0x80; }
bool ident_char(unsigned char c) { return ident_start(c) || std::isdigit(c); }

// "da.result['files'][0].path" -> root identifier and accessors.
bool parse_expression(std::string_view s, std::string& root, std::vector<Accessor>& out) {
  // Accepts a root identifier followed by accessors of the forms .name, ['name'], ["name"] and
  // [number], with spaces or tabs between them. Anything else fails the whole parse.
  std::size_t i = 0;
  auto space = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  auto ident = [&](std::string& name) {
    if (i >= s.size() || !ident_start(static_cast<unsigned char>(s[i]))) return false;
    std::size_t start = i;
    while (i < s.size() && ident_char(static_cast<unsigned char>(s[i]))) ++i;
    name.assign(s.substr(start, i - start));
    return true;
  };
  space();
  if (!ident(root)) return false;
  for (;;) {
    space();
    if (i >= s.size()) return true;
    Accessor a;
    if (s[i] == '.') {
      ++i;
      space();
      if (!ident(a.name)) return false;
    } else if (s[i] == '[') {
      ++i;
      space();
      if (i < s.size() && (s[i] == '\'' || s[i] == '"')) {
        char q = s[i++];
        for (;;) {
          if (i >= s.size()) return false;
          char c = s[i++];
          if (c == q) break;
          // Inside quotes, \n, \t and \r map to control characters, and any other escaped
          // character is taken literally, so \' gives '.
          if (c == '\\' && i < s.size()) {
            char e = s[i++];
            switch (e) {
              case 'n': a.name.push_back('\n'); break;
              case 't': a.name.push_back('\t'); break;
              case 'r': a.name.push_back('\r'); break;
              default: a.name.push_back(e);
            }
          } else {
            a.name.push_back(c);
          }
        }
      } else {
        std::size_t start = i;
        if (i < s.size() && s[i] == '-') ++i;
        while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
        std::string_view lit = s.substr(start, i - start);
        if (lit.empty() || lit == "-") return false;
        // A bracketed number is turned into a property name through its double value: [01] and
        // [1.0] both name "1", and [-1] names "-1".
        double d = json::text_to_double(lit);
        a.name = js_number(d);
        a.numeric = true;
      }
      space();
      if (i >= s.size() || s[i] != ']') return false;
      ++i;
    } else {
      return false;
    }
    out.push_back(std::move(a));
  }
}

// An array index as the engine reads a property name: "0", "12", not "01".
bool array_index(std::string_view name, uint32_t& index) {
  // At most nine digits keeps v within uint32 without an overflow check. A leading zero or a
  // non-digit means the name is not an index.
  if (name.empty() || name.size() > 9) return false;
  if (name.size() > 1 && name[0] == '0') return false;
  uint32_t v = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  index = v;
  return true;
}

}  // namespace

// The document: the value of the root variable lives in doc's root node.
class ScriptEngine {
 public:
  // One JsonDocument holds all the state, and its root node is the value of the variable da.
  ScriptEngine() { doc.load(); }

  JsonValue* root() const { return doc.node(); }
  json::Tree* tree() const { return root()->tree; }

  // Result of evaluating an expression.
  struct Ref {
    bool ok = false;          // false: the engine would throw
    JsonValue* node = nullptr; // the value, or nullptr for undefined
    bool is_length = false;   // a .length read
    // Holds the value of .length when is_length is set; node is then nullptr.
    double length = 0;
  };

  Ref eval(std::string_view expr) const {
    std::string root_name;
    std::vector<Accessor> path;
    Ref r;
    // Any root name other than da fails, as an unknown variable would.
    if (!parse_expression(expr, root_name, path) || root_name != "da") return r;
    return walk(path, path.size());
  }

  // Evaluates the first n accessors.
  Ref walk(const std::vector<Accessor>& path, std::size_t n) const {
    Ref r;
    r.ok = true;
    // An undefined root starts the walk as undefined, so any member read on it fails.
    r.node = is_undefined(root()) ? nullptr : root();
    for (std::size_t k = 0; k < n; ++k) {
      // A member of a length number is undefined, and a member of that fails: a.length.x gives
      // undefined, while a.length.x.y fails.
      if (r.is_length) {  // a member of a number
        r.is_length = false;
        r.node = nullptr;
        continue;
      }
      // Reading a member of null or undefined gives a failed Ref. A missing member only gives
      // undefined, with ok still set.
      if (!r.node || r.node->type == kJsonNull) return Ref{};
      r.node = member(r.node, path[k].name, r);
    }
    return r;
  }

  // Objects look members up by key. Arrays answer length and in-range indices. Strings answer only
  // length. Every other case, including a string index or any member of a number or boolean, gives
  // undefined.
  static JsonValue* member(JsonValue* n, const std::string& name, Ref& r) {
    uint32_t index;
    switch (n->type) {
      case kJsonObject: {
        JsonValue* m = json::object_find(n, name);
        return m && !is_undefined(m) ? m : nullptr;
      }
      case kJsonArray:
        if (name == "length") {
          r.is_length = true;
          r.length = json::child_count(n);
          return nullptr;
        }
        if (array_index(name, index) && index < json::child_count(n)) {
          JsonValue* e = json::child_items(n)[index];
          return is_undefined(e) ? nullptr : e;
        }
        return nullptr;
      case kJsonString:
        if (name == "length") {
          r.is_length = true;
          // Counts UTF-16 units of the decoded text, so "é" has length 1 and a character above
          // U+FFFF has length 2.
          r.length = static_cast<double>(json::utf16_units(string_value(n)));
        }
        return nullptr;
      default: return nullptr;
    }
  }

  // The place an assignment to expr writes to. Returns false when the
  // engine would throw; sets target to nullptr when the write has no effect
  // (a property of a primitive).
  bool place(std::string_view expr, JsonValue*& target, bool create = true) {
    std::string root_name;
    std::vector<Accessor> path;
    target = nullptr;
    if (!parse_expression(expr, root_name, path) || root_name != "da") return false;
    if (path.empty()) {
      target = root();
      return true;
    }
    Ref base = walk(path, path.size() - 1);
    // The base must be an existing non-null value. An undefined or null base, or a length number,
    // makes place fail.
    if (!base.ok || base.is_length || !base.node || base.node->type == kJsonNull) return false;
    const std::string& name = path.back().name;
    JsonValue* b = base.node;
    if (b->type == kJsonObject) {
      JsonValue* m = json::object_find(b, name);
      // A missing object member is created as null, so the caller has a node to write into. With
      // create false, target may stay nullptr.
      if (!m && create) m = json::object_put(b, name, tree()->new_value(kJsonNull));
      target = m;
      return true;
    }
    uint32_t index;
    if (b->type == kJsonArray && array_index(name, index)) {
      // Without create, an index past the end does nothing instead of growing the array.
      if (!create && index >= json::child_count(b)) return true;
      // Writing past the end pads the array with undefined holes: with length 2 and index 4, three
      // holes are pushed and the last one is the target.
      while (json::child_count(b) <= index) {
        JsonValue* hole = tree()->new_value(kJsonNull);
        hole->flags |= json::kUndefined;
        json::array_push(b, hole);
      }
      target = json::child_items(b)[index];
    }
    // Any other base, such as a primitive or an array with a non-index name, leaves target
    // nullptr, so the write is dropped.
    return true;
  }

  // Stores a copy of value (or undefined when value is null) at expr.
  bool assign(std::string_view expr, const JsonValue* value) {
    JsonValue* target;
    if (!place(expr, target)) return false;
    if (!target) return true;
    if (value) {
      // The value is deep-copied into this tree first. Its content is then moved into target and
      // the empty copy freed, so target keeps its place and parent.
      JsonValue* copy = json::deep_copy(tree(), value);
      json::move_content(target, copy);
      json::free_value(copy);
    } else {
      // A null value means undefined: the content is dropped and the node flagged. stringify then
      // skips it as an object member and writes null for it in an array.
      json::free_content(target);
      target->flags |= json::kUndefined;
    }
    return true;
  }

  bool assign_string(std::string_view expr, std::string_view utf8) {
    JsonValue* target;
    if (!place(expr, target)) return false;
    if (target) json::set_string(target, utf8);
    return true;
  }

  JsonDocument doc;
};

namespace {

// Outside text is GBK and the engine works in UTF-8, so each string crossing between them passes
// through these.
std::string to_gbk(std::string_view utf8) { return json::utf8_to_gbk(utf8); }
std::string to_u8(std::string_view gbk) { return json::gbk_to_utf8(gbk); }

// A parsed JSON value held by a scratch document; nullptr when not strict JSON.
struct ParsedValue {
  JsonDocument doc;
  const JsonValue* value = nullptr;
  std::size_t error_at = 0;

  // StrictJson checks the text before the document parser sees it. On failure only error_at is
  // set, and value stays nullptr.
  explicit ParsedValue(std::string_view utf8) {
    StrictJson check(utf8);
    if (!check.valid()) {
      error_at = check.error_at();
      return;
    }
    if (doc.parse_utf8(utf8)) value = doc.node();
  }
};

bool is_plain_object(const JsonValue* n) { return n && n->type == kJsonObject; }

// get__extend: merges source into target.
bool extend(json::Tree* tree, JsonValue* target, const JsonValue* source) {
  // An array target appends deep copies of an array source's elements and ignores other sources. A
  // primitive source changes nothing.
  if (target->type == kJsonArray) {
    if (source->type == kJsonArray)
      for (uint32_t i = 0, c = json::child_count(source); i < c; ++i)
        json::array_push(target, json::deep_copy(tree, json::child_items(source)[i]));
    return true;
  }
  if (source->type != kJsonObject && source->type != kJsonArray) return true;
  // A non-object target is left alone, except that a null target fails when the source has
  // members.
  if (target->type != kJsonObject) return target->type == kJsonNull ? json::child_count(source) == 0 : true;
  for (uint32_t i = 0, c = json::child_count(source); i < c; ++i) {
    const JsonValue* sm = json::child_items(source)[i];
    // An array source merges by index, its keys becoming "0", "1" and so on.
    std::string name = source->type == kJsonObject ? std::string(sm->key_view()) : std::to_string(i);
    JsonValue* tm = json::object_find(target, name);
    // Missing, undefined, string and boolean members are overwritten with a copy, and numeric
    // members fail. Containers and nulls recurse, so a null member with a non-empty source fails
    // in the recursive call.
    if (!tm || is_undefined(tm) || tm->type == kJsonString || tm->type == kJsonBoolean) {
      json::object_put(target, name, json::deep_copy(tree, sm));
    } else if (tm->type == kJsonReal || tm->type == kJsonInteger) {
      return false;  // the engine fails here, leaving the merge partly done
    } else if (!extend(tree, tm, sm)) {
      return false;
    }
  }
  return true;
}

}  // namespace

ScriptJson::ScriptJson() { init(); }
// Copies share one engine through the shared_ptr and see each other's writes until one of them
// calls parse, which gives that object a new engine.
ScriptJson::ScriptJson(const ScriptJson& other) = default;
ScriptJson& ScriptJson::operator=(const ScriptJson& other) = default;
ScriptJson::ScriptJson(ScriptJson&&) noexcept = default;
ScriptJson& ScriptJson::operator=(ScriptJson&&) noexcept = default;
ScriptJson::~ScriptJson() = default;

// Each call replaces the engine with a fresh document.
void ScriptJson::init() { engine_ = std::make_shared<ScriptEngine>(); }

bool ScriptJson::parse(std::string_view json, bool want_error, ScriptError* error) {
  init();
  JsonValue* root = engine_->root();
  json::free_content(root);  // da = null
  // Input arrives as GBK and is converted to UTF-8. Only text that passes the strict check is
  // loaded into the new document.
  std::string utf8 = to_u8(json);
  StrictJson check(utf8);
  bool valid = check.valid();
  if (valid) engine_->doc.parse_utf8(utf8);
  if (want_error && error) {
    *error = ScriptError{};
    // error is reset on every call, so a valid text leaves it at its defaults.
    if (!valid) {
      error->number = static_cast<int32_t>(0x800A03EAu);  // the engine's "Syntax error"
      error->source = "JSON.parse";
      error->description = "Syntax error";
      error->line = 1;
      // The column is 1-based and counts UTF-16 units before the failure offset: "[1,]" fails at
      // offset 3 and reports column 4.
      error->column = static_cast<int32_t>(json::utf16_units(std::string_view(utf8).substr(0, check.error_at())) + 1);
    }
  }
  // A valid text of null also returns false, since only a non-null root counts as success.
  return engine_->root()->type != kJsonNull;
}

bool ScriptJson::clear() {
  JsonValue* root = engine_->root();
  json::free_content(root);
  // Leaves the root as an empty object, not null.
  json::make_container(root, kJsonObject);
  return true;
}

std::string ScriptJson::to_json() const {
  std::string out;
  // An undefined root has no JSON text and gives an empty string.
  if (!stringify(engine_->root(), out)) return {};
  return to_gbk(restore_backslashes(std::move(out)));
}

bool ScriptJson::qualify_path(std::string& path) const {
  // A path already starting with root_name_ is kept if it names an existing non-null value or a
  // length. Otherwise it is prefixed: an empty path becomes root_name_, a path starting with [ is
  // appended directly, and x.y becomes root_name_ + ".x.y". The return says whether the final path
  // exists, and path is rewritten even when it does not.
  if (path.compare(0, root_name_.size(), root_name_) == 0) {
    ScriptEngine::Ref r = engine_->eval(to_u8(path));
    if (r.ok && (r.node ? r.node->type != kJsonNull : r.is_length)) return true;
  }
  if (path.empty()) path = root_name_;
  else if (path[0] == '[') path = root_name_ + path;
  else path = root_name_ + "." + path;
  ScriptEngine::Ref r = engine_->eval(to_u8(path));
  return r.ok && (r.node ? r.node->type != kJsonNull : r.is_length);
}

bool ScriptJson::has_path(std::string_view path) const {
  std::string p(path);
  return qualify_path(p);
}

namespace {
// The existence result is ignored, so a missing path is still prefixed and later evaluates to
// undefined.
std::string qualified(const ScriptJson& s, std::string_view path) {
  std::string p(path);
  s.qualify_path(p);
  return to_u8(p);
}
}  // namespace

int ScriptJson::type_of(std::string_view path) const {
  ScriptEngine::Ref r = engine_->eval(qualified(*this, path));
  if (!r.ok) return kScriptInvalid;
  // A length counts as a number, and undefined reports kScriptNull just as null does.
  if (r.is_length) return kScriptNumber;
  if (!r.node) return kScriptNull;
  switch (r.node->type) {
    case kJsonNull: return kScriptNull;
    case kJsonBoolean: return kScriptBoolean;
    case kJsonReal:
    case kJsonInteger: return kScriptNumber;
    case kJsonString: return kScriptString;
    case kJsonArray: return kScriptArray;
    default: return kScriptObject;
  }
}

std::string ScriptJson::get_text(std::string_view path, bool as_json) const {
  if (as_json) return get_json(path);
  ScriptEngine::Ref r = engine_->eval(qualified(*this, path));
  std::string out;
  if (!r.ok) return out;
  if (r.is_length) return js_number(r.length);
  // Null and undefined give an empty string.
  if (!r.node || !to_string(r.node, out)) return {};
  return to_gbk(restore_backslashes(std::move(out)));
}

std::string ScriptJson::get_json(std::string_view path) const {
  ScriptEngine::Ref r = engine_->eval(qualified(*this, path));
  std::string out;
  if (!r.ok) return out;
  if (r.is_length) return js_number(r.length);
  if (!r.node || !stringify(r.node, out)) return {};
  return to_gbk(restore_backslashes(std::move(out)));
}

int ScriptJson::member_names(std::vector<std::string>& names, std::string_view path) const {
  ScriptEngine::Ref r = engine_->eval(qualified(*this, path));
  names.clear();
  // Only objects have names. An empty object gives 0, because split returns nothing for an empty
  // string. The count is the number of pieces after splitting on CRLF.
  if (!r.ok || !is_plain_object(r.node)) return 0;
  std::string joined;
  for (uint32_t i = 0, c = json::child_count(r.node); i < c; ++i) {
    if (i) joined.append("\r\n");
    joined.append(json::child_items(r.node)[i]->key_view());
  }
  for (std::string& part : split(joined, "\r\n")) names.push_back(to_gbk(part));
  return static_cast<int>(names.size());
}

int ScriptJson::count(std::string_view path) const {
  ScriptEngine::Ref r = engine_->eval(qualified(*this, path));
  // Only arrays are counted; anything else, strings included, gives 0.
  if (!r.ok || !r.node || r.node->type != kJsonArray) return 0;
  return static_cast<int>(json::child_count(r.node));
}

ScriptJson ScriptJson::get_object(std::string_view path) const {
  ScriptJson copy;
  // The copy is independent: the value is stringified and parsed into a new engine. A missing path
  // gives empty text, so the copy's root stays null.
  copy.parse(get_json(path));
  return copy;
}

ScriptJson ScriptJson::get_element_object(int index, std::string_view path) const {
  ScriptJson copy;
  copy.parse(get_element_text(index, path, true));
  return copy;
}

bool ScriptJson::set_text(std::string_view path, std::string_view value, bool json) {
  std::string p(path);
  bool exists = qualify_path(p);
  std::string expr = to_u8(p);
  // A plain string is stored with its backslashes replaced by the marker.
  if (!json) return engine_->assign_string(expr, store_backslashes(to_u8(value)));
  ScriptEngine::Ref r = engine_->eval(expr);
  // JSON written to an existing object is merged into it, not replacing it. An empty value merges
  // {} and changes nothing.
  if (exists && r.ok && is_plain_object(r.node)) {
    ParsedValue parsed(value.empty() ? std::string("{}") : to_u8(value));
    if (!parsed.value) return false;
    return extend(engine_->tree(), r.node, parsed.value);
  }
  // An empty value written anywhere else stores undefined.
  if (value.empty()) return engine_->assign(expr, nullptr);
  ParsedValue parsed(to_u8(value));
  return parsed.value && engine_->assign(expr, parsed.value);
}

bool ScriptJson::set_expression(std::string_view path, std::string_view expression) {
  // Without a script engine only a JSON value can be evaluated.
  ParsedValue parsed(to_u8(expression));
  return parsed.value && engine_->assign(qualified(*this, path), parsed.value);
}

bool ScriptJson::array_add(std::string_view item, std::string_view path, bool raw, bool at_front) {
  std::string expr = qualified(*this, path);
  JsonDocument holder;
  const JsonValue* value;
  std::unique_ptr<ParsedValue> parsed;
  // With raw, item must be strict JSON. Otherwise item goes into a scratch document through
  // set_text, and that document's root is what gets added.
  if (raw) {
    parsed = std::make_unique<ParsedValue>(to_u8(item));
    if (!parsed->value) return false;
    value = parsed->value;
  } else {
    holder.load();
    holder.set_text("", item);
    value = holder.node();
  }
  JsonValue* target;
  if (!engine_->place(expr, target)) return false;
  if (!target) return true;
  // A target that is not an array, or is undefined, is emptied and turned into an array, so an
  // existing scalar is discarded.
  if (target->type != kJsonArray || is_undefined(target)) {
    json::free_content(target);
    json::make_container(target, kJsonArray);
  }
  JsonValue* copy = json::deep_copy(engine_->tree(), value);
  if (at_front) json::array_insert(target, 0, copy);
  else json::array_push(target, copy);
  return true;
}

std::string ScriptJson::get_element_text(int index, std::string_view path, bool as_json) const {
  // The index is inserted as written: -1 gives [-1], which is not an array index, so the result is
  // empty.
  std::string element = qualified(*this, path) + "[" + std::to_string(index) + "]";
  ScriptEngine::Ref r = engine_->eval(element);
  std::string out;
  if (!r.ok || !r.node) return out;
  if (as_json) {
    if (!stringify(r.node, out)) return {};
  } else {
    // Without as_json, only string elements give text; numbers and other values give an empty
    // string.
    if (r.node->type != kJsonString) return {};
    out = string_value(r.node);
  }
  return to_gbk(restore_backslashes(std::move(out)));
}

bool ScriptJson::set_element(int index, std::string_view path, std::string_view value, bool raw) {
  std::string element = qualified(*this, path) + "[" + std::to_string(index) + "]";
  // An index past the end pads the array with undefined holes through place.
  if (!raw) return engine_->assign_string(element, to_u8(value));
  ParsedValue parsed(to_u8(value));
  return parsed.value && engine_->assign(element, parsed.value);
}

bool ScriptJson::remove_element(int index, std::string_view path) {
  ScriptEngine::Ref r = engine_->eval(qualified(*this, path));
  if (!r.ok || !r.node || r.node->type != kJsonArray) return false;
  int64_t length = json::child_count(r.node);
  // Negative indexes count from the end and clamp at 0: with length 3, -1 removes index 2 and -5
  // removes index 0. An index past the end does nothing but still returns true.
  int64_t at = index < 0 ? std::max<int64_t>(0, length + index) : index;
  if (at < length) json::array_remove(r.node, static_cast<uint32_t>(at));
  return true;
}

bool ScriptJson::remove(std::string_view path) {
  std::string expr = qualified(*this, path);
  JsonValue* target;
  // create is false, so a missing path is not created just to be removed.
  if (!engine_->place(expr, target, false)) return false;
  // The root is never removed, and a missing target counts as success.
  if (!target || target == engine_->root()) return true;
  // Object members are unlinked outright. Array elements are emptied and flagged undefined, so
  // later indexes keep their positions.
  if (target->parent->type == kJsonObject) {
    json::remove_from_parent(target);
  } else {
    json::free_content(target);  // an array keeps a hole
    target->flags |= json::kUndefined;
  }
  return true;
}

bool ScriptJson::set_number(std::string_view path, double value) {
  if (!std::isfinite(value)) return false;  // "%.13g" gives no number the engine can read
  char buf[40];
  // Thirteen significant digits: 1/3 is stored as 0.3333333333333 and 0.1 + 0.2 as 0.3.
  std::snprintf(buf, sizeof buf, "%.13g", value);
  // The text is parsed instead of being stored directly, so the stored number is exactly what
  // reading that text gives.
  ParsedValue parsed(buf);
  if (!parsed.value) return false;
  return engine_->assign(qualified(*this, path), parsed.value);
}

double ScriptJson::get_number(std::string_view path) const {
  ScriptEngine::Ref r = engine_->eval(qualified(*this, path));
  if (!r.ok) return 0;
  if (r.is_length) return r.length;
  if (!r.node) return 0;
  switch (r.node->type) {
    case kJsonReal:
    case kJsonInteger: return json::value_real(r.node);
    case kJsonBoolean: return r.node->v.boolean ? 1 : 0;
    // Strings use the decoded text and the prefix rule, so "12px" gives 12.
    case kJsonString: return json::text_to_double(string_value(r.node));
    default: return 0;
  }
}

int ScriptJson::leaf_values(std::vector<std::string>& values, std::string_view path, bool recursive) const {
  ScriptEngine::Ref r = engine_->eval(qualified(*this, path));
  values.clear();
  if (!r.ok || !r.node) return 0;
  std::vector<std::string> leaves;
  // Without recursive, only direct children are scanned and container children are skipped. Null
  // and undefined children are skipped in both modes. Each leaf is rendered by to_string.
  auto visit = [&](auto&& self, const JsonValue* n) -> void {
    for (uint32_t i = 0, c = json::child_count(n); i < c; ++i) {
      const JsonValue* e = json::child_items(n)[i];
      if (e->type == kJsonArray || e->type == kJsonObject) {
        if (recursive) self(self, e);
      } else if (e->type != kJsonNull) {
        std::string text;
        to_string(e, text);
        leaves.push_back(std::move(text));
      }
    }
  };
  visit(visit, r.node);
  std::string joined;
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    // Leaves are joined with the separator and split back on it. No leaves, or a single empty
    // leaf, gives 0.
    if (i) joined.append(kLeafSeparator);
    joined.append(leaves[i]);
  }
  for (std::string& part : split(joined, kLeafSeparator)) values.push_back(to_gbk(part));
  return static_cast<int>(values.size());
}

}  // namespace morwent
