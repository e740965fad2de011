// Tokenizer and parser. Scalars are not decoded here: each keeps its slice
// of the source text and is decoded when read.

#include <cstring>

#include "util/json/json_internal.h"

namespace morwent::json {

JsonValue* object_put_parsed(JsonValue* object, std::string_view key, std::string_view raw, JsonValue* node);

namespace {

enum Kind : uint8_t {
  kWord = 0,
  kOpenObject = 1,
  kCloseObject = 2,
  kOpenArray = 3,
  kCloseArray = 4,
  kColon = 5,
  kComma = 6,
  kString = 7,
  kNumber = 8,
  kTrue = 9,
  kFalse = 10,
  kNull = 11,
  kEnd = 12,       // no more tokens
  kUnclosed = 13,  // a string that runs into the end of the text
};

struct Token {
  uint32_t offset;
  uint32_t length;
  uint8_t kind;
};

bool is_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// What ends a word: the end, a zero, , : ] } or white space.
struct WordEnds {
  bool table[256] = {};
  constexpr WordEnds() {
    for (unsigned char c : std::string_view(",:]} \t\n\v\f\r")) table[c] = true;
    table[0] = true;
  }
};
constexpr WordEnds kWordEnds;

// Cuts the source into tokens, a block at a time, into a buffer that lives
// for one parse. A zero character ends the text.
class Tokenizer {
 public:
  // The text ends at the first zero byte if there is one, so everything after it is never
  // tokenized.
  explicit Tokenizer(std::string_view s) : p_(s.data()), end_(s.data() + s.size()), begin_(s.data()) {
    const void* zero = std::memchr(p_, 0, s.size());
    if (zero) end_ = static_cast<const char*>(zero);
  }

  // The returned reference points into block_ and is overwritten by the next fill, so callers copy
  // the Token before asking for another one.
  const Token& next() {
    if (pos_ == filled_) fill();
    return block_[pos_++];
  }

 private:
  static constexpr int kBlock = 256;

  // Scanning stops after a kEnd or kUnclosed token. Any later call finds p_ at end_ and yields
  // kEnd again, so the parser can ask for tokens past the end without harm.
  void fill() {
    pos_ = 0;
    filled_ = 0;
    while (filled_ < kBlock) {
      Token& t = block_[filled_++];
      scan(t);
      if (t.kind == kEnd || t.kind == kUnclosed) break;
    }
  }

  // Offsets are counted from the start of the source, so slice() and the error position can use
  // them directly. White space is bytes 0x20 and 0x09 through 0x0D.
  void scan(Token& t) {
    while (p_ < end_ && is_space(static_cast<unsigned char>(*p_))) ++p_;
    t.offset = static_cast<uint32_t>(p_ - begin_);
    if (p_ >= end_) {
      t.kind = kEnd, t.length = 0;
      return;
    }
    const char* start = p_;
    char c = *p_;
    switch (c) {
      case '{': t.kind = kOpenObject; ++p_; break;
      case '}': t.kind = kCloseObject; ++p_; break;
      case '[': t.kind = kOpenArray; ++p_; break;
      case ']': t.kind = kCloseArray; ++p_; break;
      case ':': t.kind = kColon; ++p_; break;
      case ',': t.kind = kComma; ++p_; break;
      case '"':
      case '\'': {
        ++p_;
        // q is the first matching quote. Each backslash found before q skips one character; if
        // that skip passes q, the quote was escaped and the next one is searched. For "a\"b", q
        // first hits the escaped quote; the backslash moves p_ past it, so q is looked up again
        // and finds the closing quote.
        const char* q = static_cast<const char*>(std::memchr(p_, c, end_ - p_));
        for (;;) {
          const char* bs = static_cast<const char*>(std::memchr(p_, '\\', (q ? q : end_) - p_));
          if (bs) {
            p_ = bs + 2;
            // The backslash was the last or second-to-last byte, so no closing quote can follow
            // and the string is unclosed.
            if (p_ >= end_) {
              p_ = end_;
              t.kind = kUnclosed;
              break;
            }
            if (q && p_ > q) q = static_cast<const char*>(std::memchr(p_, c, end_ - p_));
            continue;
          }
          if (!q) {
            p_ = end_;
            t.kind = kUnclosed;
            break;
          }
          p_ = q + 1;
          t.kind = kString;
          break;
        }
        break;
      }
      // A word runs up to , : ] } or white space; quotes and opening brackets do not end it. The
      // kind is taken from the first character only, and value() and check_number verify the rest.
      default: {
        while (p_ < end_ && !kWordEnds.table[static_cast<unsigned char>(*p_)]) ++p_;
        if (c == 't') t.kind = kTrue;
        else if (c == 'f') t.kind = kFalse;
        else if (c == 'n') t.kind = kNull;
        else if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'e' || c == 'E') t.kind = kNumber;
        else t.kind = kWord;
      }
    }
    t.length = static_cast<uint32_t>(p_ - start);
  }

  const char* p_;
  const char* end_;
  const char* begin_;
  Token block_[kBlock];
  int pos_ = 0;
  int filled_ = 0;
};

// The number rules: a digit, + or - first; then digits . e E + -; at most one
// ".", one exponent letter and one sign after the first character; at least
// one digit before the exponent.
bool check_number(std::string_view s, bool& real) {
  // Example: "-1.5e+3" has one dot, one exponent and one sign, so it is a real. "12" is an
  // integer. "-" alone and "e5" are rejected: the first has no mantissa digit, and the second
  // starts with a letter.
  char first = s[0];
  if (!((first >= '0' && first <= '9') || first == '+' || first == '-')) return false;
  int dots = 0, exps = 0, signs = 0;
  bool mantissa_digit = first >= '0' && first <= '9';
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      if (!exps) mantissa_digit = true;
    } else if (c == '.') {
      ++dots;
    } else if (c == 'e' || c == 'E') {
      ++exps;
    } else if (c == '+' || c == '-') {
      ++signs;
    } else {
      return false;
    }
  }
  if (dots > 1 || exps > 1 || signs > 1 || !mantissa_digit) return false;
  real = dots || exps || signs;
  return true;
}

class Parser {
 public:
  Parser(std::string_view source, unsigned options) : src_(source), tokens_(source), options_(options) {}

  // A source made only of white space fails before the node is touched. Otherwise the node's old
  // content is freed and it is filled from the first token.
  ParseStatus run(JsonValue* node) {
    const Token& first = tokens_.next();
    if (first.kind == kEnd) return fail_status(kParseSyntax, first);
    free_content(node);
    Token t = first;
    value(node, t, 0);
    return status_;
  }

 private:
  std::string_view slice(const Token& t) const { return src_.substr(t.offset, t.length); }

  // Positions are reported in UTF-16 bytes. For {"a":x}, the word x starts at byte 5, so error_pos
  // is 10 and error_len is 2.
  bool fail(int code, const Token& t) {
    status_.code = code;
    status_.error_pos = static_cast<int>(utf16_units(src_.substr(0, t.offset)) * 2);
    status_.error_len = static_cast<int>(utf16_units(slice(t)) * 2);
    return false;
  }
  ParseStatus& fail_status(int code, const Token& t) {
    fail(code, t);
    return status_;
  }

  bool is_value_start(uint8_t kind) const {
    return kind == kOpenObject || kind == kOpenArray || kind == kString || kind == kNumber || kind == kTrue ||
           kind == kFalse || kind == kNull || kind == kUnclosed;
  }

  // Fills node from the token that starts a value.
  bool value(JsonValue* node, const Token& t, int depth) {
    switch (t.kind) {
      case kOpenObject:
        if (depth >= kJsonMaxDepth) return fail(kParseSyntax, t);
        make_container(node, kJsonObject);
        return members(node, depth + 1);
      case kOpenArray:
        if (depth >= kJsonMaxDepth) return fail(kParseSyntax, t);
        make_container(node, kJsonArray);
        return elements(node, depth + 1);
      // The node keeps the source between the quotes with its escapes still in place; decoding
      // happens when the value is read.
      case kString:
        node->type = kJsonString;
        node->text = src_.data() + t.offset + 1;
        node->text_len = t.length - 2;
        node->flags |= kHasSource | kHasValue;
        if (src_[t.offset] == '\'') node->flags |= kSingleQuoted;
        return true;
      case kNumber: {
        bool real = false;
        if (!check_number(slice(t), real)) return fail(kParseSyntax, t);
        node->type = real ? kJsonReal : kJsonInteger;
        node->text = src_.data() + t.offset;
        node->text_len = t.length;
        node->flags |= kHasSource;
        return true;
      }
      case kTrue:
      case kFalse:
      case kNull: {
        // The kind minus kTrue maps 9, 10 and 11 to indexes 0 to 2. A null needs no further work
        // because the node was created or cleared as null.
        static constexpr std::string_view kWords[] = {"true", "false", "null"};
        std::string_view word = kWords[t.kind - kTrue];
        if (slice(t).substr(0, word.size()) != word) return fail(kParseSyntax, t);
        if (t.kind == kNull) return true;
        node->type = kJsonBoolean;
        node->v.boolean = t.kind == kTrue;
        return true;
      }
      default:  // a word, an unclosed string, punctuation
        return fail(kParseSyntax, t);
    }
  }

  bool members(JsonValue* object, int depth) {
    Tree* tree = object->tree;
    std::string decoded;
    for (;;) {
      Token key = tokens_.next();
      // A close here accepts both {} and a trailing comma such as {"a":1,}.
      if (key.kind == kCloseObject) return true;
      if (key.kind == kEnd) return fail(kParseSyntax, key);
      bool quoted = key.kind == kString;
      // Without kLenientKeys, an unclosed string in key position is reported as a key that is not
      // a string. With the option, it is reported as a syntax error.
      if (!quoted && !(options_ & kLenientKeys)) return fail(kParseKeyNotString, key);
      if (key.kind == kUnclosed) return fail(kParseSyntax, key);
      Token colon = tokens_.next();
      if (colon.kind != kColon) return fail(kParseSyntax, colon);
      Token val = tokens_.next();
      if (val.kind == kCloseObject) return true;  // the dangling key is dropped
      if (!is_value_start(val.kind)) return fail(kParseSyntax, val);

      // Quoted keys lose their quotes. Bare keys are taken as they stand.
      std::string_view raw = slice(key);
      if (quoted) raw = raw.substr(1, raw.size() - 2);
      JsonValue* node = tree->new_value(kJsonNull);
      // A key without escapes is passed as both key and raw form. kKeySource is set only when the
      // stored node's key points at this very source slice and the key was double-quoted.
      if (raw.find('\\') == std::string_view::npos) {
        JsonValue* stored = object_put_parsed(object, raw, raw, node);
        if (stored->key == raw.data() && quoted && src_[key.offset] == '"') stored->flags |= kKeySource;
      } else {
        decoded = decode_string(raw, false);
        bool keep_raw = quoted && src_[key.offset] == '"';
        object_put_parsed(object, decoded, keep_raw ? raw : std::string_view{}, node);
      }
      // The member is stored before its value is parsed. If parsing fails, a partly filled node
      // stays in the tree.
      if (!value(node, val, depth)) return false;

      Token after = tokens_.next();
      if (after.kind == kCloseObject) return true;
      if (after.kind != kComma) return fail(kParseSyntax, after);
    }
  }

  bool elements(JsonValue* array, int depth) {
    Tree* tree = array->tree;
    for (;;) {
      Token t = tokens_.next();
      // A close bracket here accepts both [] and a trailing comma such as [1,].
      if (t.kind == kCloseArray) return true;
      if (!is_value_start(t.kind)) return fail(kParseSyntax, t);
      JsonValue* node = tree->new_value(kJsonNull);
      // The element is pushed before its value is parsed, so a failure leaves it in the array.
      array_push(array, node);
      if (!value(node, t, depth)) return false;
      Token after = tokens_.next();
      if (after.kind == kCloseArray) return true;
      if (after.kind != kComma) return fail(kParseSyntax, after);
    }
  }

  std::string_view src_;
  Tokenizer tokens_;
  unsigned options_;
  ParseStatus status_;
};

}  // namespace

// An empty source fails with kParseSyntax at position 0 and leaves the node unchanged. Scalars
// parsed from the source point into it, so it must outlive the tree.
ParseStatus parse_into(JsonValue* node, std::string_view source, unsigned options) {
  ParseStatus status;
  if (source.empty()) {
    status.code = kParseSyntax;
    return status;
  }
  Parser parser(source, options);
  return parser.run(node);
}

}  // namespace morwent::json
