// Serializer, value readers, string decoding and the text encodings.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "util/code_page.h"
#include "util/json/json_internal.h"

namespace morwent::json {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Copies unescaped spans in bulk: run marks where the pending plain text starts, and each
// escapable byte first flushes text[run, i) and then its escape. For a"b the loop appends a, then
// \", sets run to 2, and the final append adds b. Control bytes other than the five named ones,
// and every byte from 0x80 up, pass through unchanged.
void append_escaped(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* rep = nullptr;
    switch (text[i]) {
      case '\b': rep = "\\b"; break;
      case '\t': rep = "\\t"; break;
      case '\n': rep = "\\n"; break;
      case '\f': rep = "\\f"; break;
      case '\r': rep = "\\r"; break;
      case '"': rep = "\\\""; break;
      case '/': rep = "\\/"; break;
      case '\\': rep = "\\\\"; break;
      default: continue;
    }
    out.append(text.substr(run, i - run));
    out.append(rep);
    run = i + 1;
  }
  out.append(text.substr(run));
}

// A single-quoted source written between double quotes: \' needs no escape
// there, a bare " does.
void append_single_quoted(std::string& out, std::string_view src) {
  // A backslash before a single quote becomes the bare quote. Any other escape pair is copied
  // whole and skipped, so an escaped \" in the source is never escaped a second time. A trailing
  // lone backslash falls through and is copied as it is.
  for (std::size_t i = 0; i < src.size(); ++i) {
    char c = src[i];
    if (c == '\\' && i + 1 < src.size()) {
      if (src[i + 1] == '\'') out.push_back('\'');
      else out.push_back(c), out.push_back(src[i + 1]);
      ++i;
    } else if (c == '"') {
      out.append("\\\"");
    } else {
      out.push_back(c);
    }
  }
}

// Writes a tree depth-first into one pre-reserved string. depth_ only counts nesting for tab
// indentation, and only objects are indented: arrays stay on one line even when indent_ is set.
class Writer {
 public:
  Writer(bool indent, bool escape, int buffer_size) : indent_(indent), escape_(escape) {
    out_.reserve(static_cast<std::size_t>(buffer_size > 0 ? buffer_size : 1024));
  }

  void write(const JsonValue* n) {
    switch (n->type) {
      case kJsonNull: out_.append("null"); break;
      case kJsonBoolean: out_.append(n->v.boolean ? "true" : "false"); break;
      case kJsonReal:
      case kJsonInteger:
        // Numbers with kHasSource are written exactly as they were read, so their spelling
        // round-trips. Other numbers are formatted by value_text, which sends reals through
        // format_real.
        if (n->flags & kHasSource) out_.append(n->text_view());
        else out_.append(value_text(n, false, false));
        break;
      case kJsonString:
        out_.push_back('"');
        // Source-text strings are copied still escaped. Only a single-quoted source needs rework,
        // because its \' and bare " follow different rules. Without escape_, text goes out as
        // stored even if that breaks JSON quoting.
        if (n->flags & kHasSource) {
          if (escape_ && (n->flags & kSingleQuoted)) append_single_quoted(out_, n->text_view());
          else out_.append(n->text_view());
        } else if (escape_) {
          append_escaped(out_, n->text_view());
        } else {
          out_.append(n->text_view());
        }
        out_.push_back('"');
        break;
      case kJsonArray: {
        out_.push_back('[');
        ++depth_;
        const Array& a = *n->v.array;
        for (uint32_t i = 0; i < a.count; ++i) {
          if (i) out_.push_back(',');
          write(a.items[i]);
        }
        --depth_;
        out_.push_back(']');
        break;
      }
      case kJsonObject: {
        out_.push_back('{');
        // With indent set, a top-level {"a":1} becomes "{", CRLF, a tab, "a":1, CRLF, "}". depth_
        // is raised before the members, so they get one more tab than the brace. The closing brace
        // uses the lowered depth, which is 0 at top level and adds no tab.
        if (indent_) out_.append("\r\n");
        ++depth_;
        const Array& order = n->v.object->order;
        for (uint32_t i = 0; i < order.count; ++i) {
          const JsonValue* m = order.items[i];
          if (indent_ && depth_ > 0) out_.append(static_cast<std::size_t>(depth_), '\t');
          out_.push_back('"');
          // Keys flagged kKeyRaw or kKeySource are written through key_raw and are not escaped
          // again.
          if (!escape_) out_.append(m->key_view());
          else if (m->flags & (kKeyRaw | kKeySource)) out_.append(key_raw(m));
          else append_escaped(out_, m->key_view());
          out_.append("\":");
          write(m);
          // The comma goes before the CRLF, so each member line ends with its own comma.
          if (i + 1 < order.count) out_.push_back(',');
          if (indent_) out_.append("\r\n");
        }
        --depth_;
        if (indent_ && depth_ > 0) out_.append(static_cast<std::size_t>(depth_), '\t');
        out_.push_back('}');
        break;
      }
    }
  }

  // Moves the buffer out instead of copying it, leaving out_ moved-from, so call it once, after
  // write.
  std::string take() { return std::move(out_); }

 private:
  bool indent_;
  bool escape_;
  int depth_ = 0;
  std::string out_;
};

// Skips spaces and the bytes 0x09 through 0x0D, which are tab, LF, VT, FF and CR.
std::string_view skip_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= 0x09 && s[i] <= 0x0D))) ++i;
  return s.substr(i);
}

}  // namespace

std::string serialize(const JsonValue* node, bool indent, bool escape, int buffer_size) {
  // A whole parsed tree writes back about as long as its source text.
  if (node == node->tree->root) {
    // The reserve is raised to kept_bytes plus 64 only when that exceeds the caller's size. The
    // cap below 2^31 keeps the value within int for the cast. A subtree that is not the root keeps
    // the caller's size.
    std::size_t kept = node->tree->kept_bytes() + 64;
    if (kept > static_cast<std::size_t>(buffer_size) && kept < (std::size_t{1} << 31))
      buffer_size = static_cast<int>(kept);
  }
  Writer w(indent, escape, buffer_size);
  w.write(node);
  return w.take();
}

// Encodes one code point in 1 to 4 bytes with no check for surrogates, so U+D800 becomes ED A0 80,
// the form utf8_to_gbk looks for. Examples: U+00E9 gives C3 A9, and U+20AC gives E2 82 AC.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string decode_string(std::string_view s, bool unicode) {
  std::string out;
  out.reserve(s.size());
  uint32_t pending_high = 0;  // a high surrogate waiting for its low half
  // A high surrogate that found no low half is written on its own in its 3-byte form, so it is not
  // lost.
  auto flush_high = [&] {
    if (pending_high) append_utf8(out, pending_high);
    pending_high = 0;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // A plain byte, or a backslash that is the last byte, is copied as it is, and either one ends
    // any pending surrogate.
    if (c != '\\' || i + 1 >= s.size()) {
      flush_high();
      out.push_back(c);
      continue;
    }
    char e = s[i + 1];
    char plain = 0;
    switch (e) {
      case '"': plain = '"'; break;
      case '/': plain = '/'; break;
      case '\\': plain = '\\'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      default: break;
    }
    if (plain) {
      flush_high();
      out.push_back(plain);
      ++i;
      continue;
    }
    if (e == 'u' && unicode && i + 5 < s.size() + 0 && i + 6 <= s.size()) {
      int h0 = hex_value(s[i + 2]), h1 = hex_value(s[i + 3]), h2 = hex_value(s[i + 4]), h3 = hex_value(s[i + 5]);
      if (h0 >= 0 && h1 >= 0 && h2 >= 0 && h3 >= 0) {
        uint32_t unit = static_cast<uint32_t>((h0 << 12) | (h1 << 8) | (h2 << 4) | h3);
        i += 5;
        if (unit >= 0xDC00 && unit <= 0xDFFF && pending_high) {
          append_utf8(out, 0x10000 + ((pending_high - 0xD800) << 10) + (unit - 0xDC00));
          pending_high = 0;
        } else {
          flush_high();
          if (unit >= 0xD800 && unit <= 0xDBFF) pending_high = unit;
          else if (unit != 0) append_utf8(out, unit);  // a zero unit is dropped
        }
        continue;
      }
    }
    // Any other escape stays as written.
    flush_high();
    // Only the backslash is copied here. The next iteration copies the character after it, so \x
    // stays \x.
    out.push_back(c);
  }
  flush_high();
  return out;
}

std::string format_real(double value) {
  // NaN and the infinities have no JSON form and become the literal null.
  if (!std::isfinite(value)) return "null";
  char buf[40];
  // Thirteen significant digits: 0.1 gives 0.1, 1e20 gives 1e+20, and 1/3 gives 0.3333333333333.
  int n = std::snprintf(buf, sizeof buf, "%.13g", value);
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string value_text(const JsonValue* n, bool decode, bool unicode) {
  if (!n) return {};
  switch (n->type) {
    case kJsonReal:
      if (n->flags & kHasSource) return std::string(n->text_view());
      return format_real(n->v.real);
    case kJsonInteger:
      if (n->flags & kHasSource) return std::string(n->text_view());
      return std::to_string(n->v.integer);
    case kJsonBoolean: return n->v.boolean ? "true" : "false";
    case kJsonString:
      // Only source-text strings are decoded, and only when decode is set. Other strings come back
      // as stored. Null, arrays and objects give an empty string.
      if ((n->flags & kHasSource) && decode) return decode_string(n->text_view(), unicode);
      return std::string(n->text_view());
    default: return {};
  }
}

double text_to_double(std::string_view text) {
  text = skip_space(text);
  // strtod needs a terminated copy; numbers are short.
  char small[64];
  std::string big;
  const char* p;
  // Texts under 64 bytes are copied into the stack buffer with a terminator; longer texts use big.
  if (text.size() < sizeof small) {
    std::memcpy(small, text.data(), text.size());
    small[text.size()] = 0;
    p = small;
  } else {
    big.assign(text);
    p = big.c_str();
  }
  // Only decimal forms: atof's prefix rule for what JSON writes.
  std::size_t i = 0;
  bool negative = false;
  // The sign is taken by hand because from_chars rejects a leading '+'. Text after the number is
  // ignored, so "12abc" reads as 12.
  if (p[i] == '+' || p[i] == '-') negative = p[i] == '-', ++i;
  double value = 0;
  auto r = std::from_chars(p + i, p + std::strlen(p), value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: atof gives infinity or zero.
    const char* e = p + i;
    while (*e && *e != 'e' && *e != 'E') ++e;
    // The exponent's sign decides the result: "1e-400" gives 0 and "1e400" gives infinity, and the
    // leading sign is applied afterwards.
    bool tiny = *e && e[1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (r.ec != std::errc()) {
    value = 0;
  } else if (r.ptr == p + i + 3 && (p[i] == 'i' || p[i] == 'I' || p[i] == 'n' || p[i] == 'N')) {
    value = 0;  // "inf"/"nan" words are not numbers here
  }
  return negative ? -value : value;
}

// Reads optional whitespace, an optional sign and then only the leading digits. No digits gives 0,
// and "42kg" gives 42.
int64_t text_to_int64(std::string_view text) {
  text = skip_space(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i] == '-', ++i;
  uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // This is value*10+digit > UINT64_MAX rearranged so the test itself cannot overflow. Once
    // overflow is set, value stays frozen while the remaining digits are consumed.
    if (value > (UINT64_MAX - digit) / 10) overflow = true;
    else value = value * 10 + digit;
  }
  if (negative) {
    // The negative range holds one more magnitude. "-9223372036854775808" gives value 2^63, which
    // passes the check, and 0 - value wraps to INT64_MIN.
    if (overflow || value > static_cast<uint64_t>(INT64_MAX) + 1) return INT64_MIN;
    return static_cast<int64_t>(0 - value);
  }
  // Positive results clamp, so "99999999999999999999" gives INT64_MAX.
  if (overflow || value > static_cast<uint64_t>(INT64_MAX)) return INT64_MAX;
  return static_cast<int64_t>(value);
}

int32_t text_to_int32(std::string_view text) {
  // Clamps the 64-bit result, so "3000000000" gives INT32_MAX.
  int64_t v = text_to_int64(text);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

namespace {

std::string_view number_text(const JsonValue* n, std::string& scratch) {
  if (n->type == kJsonString && !(n->flags & kHasSource)) return n->text_view();
  scratch.clear();
  return n->text_view();
}

// Converting an out-of-range double to an integer is undefined in C++, so NaN maps to 0 and values
// at or beyond ±2^63 are clamped first. The upper literal rounds to exactly 2^63 as a double, so
// 2^63 itself clamps.
int64_t truncate_int64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

}  // namespace

bool value_bool(const JsonValue* n) {
  if (!n) return false;
  switch (n->type) {
    case kJsonBoolean: return n->v.boolean;
    case kJsonInteger:
      // Source-text integers are parsed, clamping at the int64 limits, before the zero test.
      if (n->flags & kHasSource) return text_to_int64(n->text_view()) != 0;
      return static_cast<uint32_t>(n->v.integer) != 0;
    // A real counts as true only when its magnitude exceeds 1e-7, so 0.00000005 reads as false.
    case kJsonReal: return std::fabs(value_real(n)) > 0.0000001;
    default: return false;
  }
}

double value_real(const JsonValue* n) {
  if (!n) return 0;
  std::string scratch;
  switch (n->type) {
    case kJsonReal:
      return (n->flags & kHasSource) ? text_to_double(n->text_view()) : n->v.real;
    case kJsonInteger:
      return (n->flags & kHasSource) ? text_to_double(n->text_view()) : static_cast<double>(n->v.integer);
    case kJsonBoolean: return n->v.boolean ? 1 : 0;
    // Strings are read with text_to_double's prefix rule, so "3.5x" gives 3.5 and "abc" gives 0.
    case kJsonString: return text_to_double(number_text(n, scratch));
    default: return 0;
  }
}

int64_t value_int64(const JsonValue* n) {
  if (!n) return 0;
  std::string scratch;
  switch (n->type) {
    // Reals are truncated toward zero: 2.9 gives 2 and -2.9 gives -2.
    case kJsonReal: return truncate_int64(value_real(n));
    case kJsonInteger: return (n->flags & kHasSource) ? text_to_int64(n->text_view()) : n->v.integer;
    case kJsonBoolean: return n->v.boolean ? 1 : 0;
    case kJsonString: return text_to_int64(number_text(n, scratch));
    default: return 0;
  }
}

int32_t value_int32(const JsonValue* n) {
  if (!n) return 0;
  std::string scratch;
  switch (n->type) {
    case kJsonReal: {
      int64_t v = truncate_int64(value_real(n));
      // The truncated value is clamped to the int32 range, so 3e9 gives INT32_MAX.
      return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
    }
    case kJsonInteger:
      if (n->flags & kHasSource) return text_to_int32(n->text_view());
      return static_cast<int32_t>(static_cast<uint32_t>(n->v.integer));
    case kJsonBoolean: return n->v.boolean ? 1 : 0;
    case kJsonString: return text_to_int32(number_text(n, scratch));
    default: return 0;
  }
}

// UTF-8 <-> UTF-16. Lone surrogates keep their 3-byte form in UTF-8 so a
// UTF-16 text comes back unchanged; other invalid bytes become U+FFFD.
std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  // The reserve is only an estimate; the string grows past it when needed.
  out.reserve(text.size() * 3 / 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    uint32_t u = text[i];
    // A high unit followed by a low unit forms one code point. Any other unit, including an
    // unpaired surrogate, is encoded by itself.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    }
    append_utf8(out, u);
  }
  return out;
}

namespace {

// Decodes one character at p; returns its length (1 for an invalid byte,
// which reads as U+FFFD).
int decode_utf8(const unsigned char* p, std::size_t left, uint32_t& cp) {
  // The lead bytes C0, C1 and F5 through FF, and stray continuation bytes, are invalid. Encoded
  // surrogates (ED A0..BF ..) are accepted, which lets them round-trip. Example: E2 82 AC builds
  // 2, then 0x82, then 0x20AC, and returns 3.
  unsigned char c = p[0];
  if (c < 0x80) return cp = c, 1;
  int len;
  uint32_t min;
  if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07, min = 0x10000;
  else return cp = 0xFFFD, 1;
  // Returning 1 on every failure lets the caller step one byte and resynchronise on the next lead
  // byte.
  if (left < static_cast<std::size_t>(len)) return cp = 0xFFFD, 1;
  for (int i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return cp = 0xFFFD, 1;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // min rejects overlong forms such as E0 80 80 for U+0000, and the upper bound rejects F4 90 and
  // above.
  if (cp < min || cp > 0x10FFFF) return cp = 0xFFFD, 1;
  return len;
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    uint32_t cp;
    i += static_cast<std::size_t>(decode_utf8(p + i, text.size() - i, cp));
    // U+1F600 minus 0x10000 is 0xF600, which gives the high unit 0xD800 + 0x3D = 0xD83D and the
    // low unit 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Counts the length the same text would have in UTF-16. ASCII bytes count one each without
// decoding. Code points above U+FFFF count two, and each invalid byte counts one as its U+FFFD.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    if (p[i] < 0x80) {
      ++i, ++units;
      continue;
    }
    uint32_t cp;
    i += static_cast<std::size_t>(decode_utf8(p + i, text.size() - i, cp));
    units += cp >= 0x10000 ? 2 : 1;
  }
  return units;
}

namespace {
// A zero byte counts as non-ASCII, so text holding one goes through the converter instead of the
// direct copy.
bool ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80 || c == 0) return false;
  return true;
}
}  // namespace

// ASCII reads the same in GBK and UTF-8: only other texts go through iconv.
std::string gbk_to_utf8(std::string_view gbk) {
  if (ascii(gbk)) return std::string(gbk);
  return to_utf8(gbk);
}

std::string utf8_to_gbk(std::string_view utf8) {
  if (ascii(utf8)) return std::string(utf8);
  // A lone surrogate kept from UTF-16 is one character: one default character.
  std::string fixed;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    // ED followed by A0..BF is the 3-byte form of U+D800..U+DFFF. fixed is started at the first
    // such sequence from the prefix before it, and every later byte is then copied into it. With
    // no such sequence, the original view is converted directly.
    if (c == 0xED && i + 2 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xE0) == 0xA0) {
      if (fixed.empty()) fixed.assign(utf8.substr(0, i));
      fixed.append("\xEF\xBF\xBD");
      i += 2;
    } else if (!fixed.empty()) {
      fixed.push_back(utf8[i]);
    }
  }
  return utf8_to_text(fixed.empty() ? utf8 : std::string_view(fixed));
}

}  // namespace morwent::json
