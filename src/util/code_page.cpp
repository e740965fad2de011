#include "util/code_page.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <vector>

namespace morwent {
namespace {

// What a charset needs beyond its iconv name: how far an invalid sequence
// reaches when decoding, and the default character when encoding.
enum class Kind { gbk, utf8, utf16le, other };

struct Charset {
  std::string name;  // iconv's name
  Kind kind = Kind::other;
};

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

// iconv descriptors are not thread-safe, so each thread keeps its own set,
// opened on first use and closed when the thread ends.
class DescriptorCache {
 public:
  ~DescriptorCache() {
    for (auto& e : entries_)
      if (e.cd != kNoDescriptor) iconv_close(e.cd);
  }

  // kNoDescriptor when iconv does not know one of the charsets.
  iconv_t get(const std::string& to, const std::string& from) {
    for (auto& e : entries_)
      if (e.to == to && e.from == from) return reset(e.cd);
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (entries_.size() < kMaxEntries) entries_.push_back({to, from, cd});
    else {
      if (entries_.front().cd != kNoDescriptor) iconv_close(entries_.front().cd);
      entries_.erase(entries_.begin());
      entries_.push_back({to, from, cd});
    }
    return cd;
  }

 private:
  struct Entry {
    std::string to;
    std::string from;
    iconv_t cd;
  };
  static constexpr std::size_t kMaxEntries = 16;

  static iconv_t reset(iconv_t cd) {
    if (cd != kNoDescriptor) iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return cd;
  }

  std::vector<Entry> entries_;
};

iconv_t descriptor(const std::string& to, const std::string& from) {
  thread_local DescriptorCache cache;
  return cache.get(to, from);
}

const std::string kUtf16 = "UTF-16LE";

Charset charset_of_code_page(int code_page) {
  switch (code_page) {
    case kCodePageAnsi:
    case kCodePageGbk:
      return {"GBK", Kind::gbk};
    case kCodePageUtf8:
      return {"UTF-8", Kind::utf8};
    default:
      return {"CP" + std::to_string(code_page), Kind::other};
  }
}

Charset charset_of_name(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "utf-8" || lower == "utf8") return {"UTF-8", Kind::utf8};
  // Windows reads all of these as code page 936.
  if (lower == "gbk" || lower == "gb2312" || lower == "cp936" || lower == "ms936" || lower == "windows-936" ||
      lower == "x-gbk")
    return {"GBK", Kind::gbk};
  if (lower == "unicode" || lower == "utf-16" || lower == "utf-16le") return {kUtf16, Kind::utf16le};
  return {std::string(name), Kind::other};
}

bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// Length of the maximal subpart of an ill-formed UTF-8 sequence: the bytes
// that could still begin a valid character. Each such subpart becomes one
// replacement character.
std::size_t utf8_invalid_length(const unsigned char* p, std::size_t left) {
  const unsigned char b0 = p[0];
  unsigned char lo = 0x80, hi = 0xBF;
  std::size_t need;
  if (in(b0, 0xC2, 0xDF)) need = 1;
  else if (b0 == 0xE0) need = 2, lo = 0xA0;
  else if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) need = 2;
  else if (b0 == 0xED) need = 2, hi = 0x9F;
  else if (b0 == 0xF0) need = 3, lo = 0x90;
  else if (in(b0, 0xF1, 0xF3)) need = 3;
  else if (b0 == 0xF4) need = 3, hi = 0x8F;
  else return 1;
  std::size_t len = 1;
  while (len <= need && len < left) {
    if (!in(p[len], lo, hi)) break;
    lo = 0x80, hi = 0xBF;
    ++len;
  }
  return std::min(len, left);
}

std::size_t invalid_length(Kind kind, const char* at, std::size_t left) {
  const auto* p = reinterpret_cast<const unsigned char*>(at);
  switch (kind) {
    case Kind::utf8:
      return utf8_invalid_length(p, left);
    case Kind::gbk:
      // A lead byte with a byte of the trail range is one (unmapped) character.
      if (left >= 2 && in(p[0], 0x81, 0xFE) && (in(p[1], 0x40, 0x7E) || in(p[1], 0x80, 0xFE))) return 2;
      return 1;
    case Kind::utf16le:
      return std::min<std::size_t>(2, left);
    case Kind::other:
      break;
  }
  return 1;
}

std::string_view default_char(Kind kind) {
  switch (kind) {
    case Kind::utf8:
      return "\xEF\xBF\xBD";
    case Kind::utf16le:
      return std::string_view("\xFD\xFF", 2);
    default:
      return "?";
  }
}

// Runs iconv over all of `input`; at an invalid or unconvertible sequence
// it appends `replacement` and skips what `skip` says. False only when
// iconv knows neither charset pair.
template <typename Skip>
bool run_iconv(iconv_t cd, std::string_view input, std::string_view replacement, Skip skip, std::size_t estimate,
               std::string& out) {
  if (cd == kNoDescriptor) return false;
  out.resize(estimate + 16);
  char* inp = const_cast<char*>(input.data());
  std::size_t inleft = input.size();
  char* outp = out.data();
  std::size_t outleft = out.size();
  auto grow = [&](std::size_t at_least) {
    const std::size_t used = static_cast<std::size_t>(outp - out.data());
    out.resize(std::max(out.size() * 2, used + at_least + 16));
    outp = out.data() + used;
    outleft = out.size() - used;
  };
  while (inleft > 0) {
    if (iconv(cd, &inp, &inleft, &outp, &outleft) != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      grow(16);
      continue;
    }
    // EILSEQ: invalid or not representable; EINVAL: cut short at the end.
    const std::size_t n = errno == EINVAL ? inleft : std::max<std::size_t>(1, std::min(inleft, skip(inp, inleft)));
    if (outleft < replacement.size()) grow(replacement.size());
    std::memcpy(outp, replacement.data(), replacement.size());
    outp += replacement.size();
    outleft -= replacement.size();
    inp += n;
    inleft -= n;
  }
  while (iconv(cd, nullptr, nullptr, &outp, &outleft) == static_cast<std::size_t>(-1) && errno == E2BIG) grow(16);
  out.resize(static_cast<std::size_t>(outp - out.data()));
  return true;
}

// Bytes in `from` to UTF-16LE units, no terminator; invalid sequences become U+FFFD.
bool decode(std::string_view bytes, const Charset& from, std::string& out) {
  return run_iconv(
      descriptor(kUtf16, from.name), bytes, default_char(Kind::utf16le),
      [&](const char* at, std::size_t left) { return invalid_length(from.kind, at, left); }, bytes.size() * 2, out);
}

// UTF-16LE units to `to`; every unit it cannot hold becomes its default character.
bool encode(std::string_view utf16, const Charset& to, std::string& out) {
  return run_iconv(
      descriptor(to.name, kUtf16), utf16, default_char(to.kind),
      [](const char*, std::size_t left) { return std::min<std::size_t>(2, left); }, utf16.size() * 3 / 2, out);
}

std::string_view cut_at_zero(std::string_view s) { return s.substr(0, std::min(s.find('\0'), s.size())); }

// Offset of the first zero unit at an even offset; the whole even part when none.
std::size_t first_zero_unit(std::string_view utf16) {
  std::size_t pos = 0;
  while (pos + 1 < utf16.size()) {
    if (utf16[pos] == 0 && utf16[pos + 1] == 0) break;
    pos += 2;
  }
  return pos;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string multibyte_to_utf16(std::string_view input, int code_page) {
  input = cut_at_zero(input);
  if (input.empty()) return {};
  std::string out;
  if (!decode(input, charset_of_code_page(code_page), out)) return {};
  out.append(2, '\0');
  return out;
}

}  // namespace

std::string text_to_utf16(std::string_view text, bool trim) {
  std::string utf16 = multibyte_to_utf16(text, kCodePageGbk);
  return trim ? utf16_trim(utf16, false) : utf16;
}

std::string bytes_to_utf16(std::string_view bytes, int code_page) { return multibyte_to_utf16(bytes, code_page); }

std::string utf16_to_text(std::string_view utf16, int code_page) {
  std::string odd;
  if (utf16.size() % 2 != 0) {
    // The last byte becomes the low byte of a unit of its own.
    odd.assign(utf16);
    odd.push_back('\0');
    utf16 = odd;
  }
  utf16 = utf16.substr(0, first_zero_unit(utf16));
  if (utf16.empty()) return {};
  std::string out;
  if (!encode(utf16, charset_of_code_page(code_page), out)) return {};
  out.resize(cut_at_zero(out).size());
  return out;
}

std::string utf16_trim(std::string_view utf16, bool terminate) {
  if (utf16.size() < 2) return {};
  const std::size_t stop = first_zero_unit(utf16);
  if (stop == 0) return {};
  std::string out(utf16.substr(0, stop - stop % 2));
  if (terminate) out.append(2, '\0');
  return out;
}

std::string to_utf8(std::string_view text) {
  if (is_ascii(text)) return std::string(cut_at_zero(text));
  return utf16_to_text(text_to_utf16(text), kCodePageUtf8);
}

std::string utf8_to_text(std::string_view utf8) {
  if (is_ascii(utf8)) return std::string(cut_at_zero(utf8));
  return utf16_to_text(bytes_to_utf16(utf8, kCodePageUtf8), kCodePageGbk);
}

std::string convert_charset(std::string_view bytes, std::string_view from, std::string_view to,
                            std::optional<std::size_t> start) {
  const Charset source = charset_of_name(from.empty() ? "UTF-8" : from);
  const Charset target = charset_of_name(to.empty() ? "GBK" : to);
  std::string utf16;
  if (!decode(bytes, source, utf16)) return {};
  // Reading text drops a leading byte-order mark, as the stream object does.
  if ((source.kind == Kind::utf8 || source.kind == Kind::utf16le) && utf16.size() >= 2 &&
      static_cast<unsigned char>(utf16[0]) == 0xFF && static_cast<unsigned char>(utf16[1]) == 0xFE)
    utf16.erase(0, 2);
  std::string out;
  if (!encode(utf16, target, out)) return {};
  if (start) {
    if (*start >= out.size()) return {};
    out.erase(0, *start);
  }
  return out;
}

std::string pad_zeros(std::string_view text, std::size_t width) {
  std::string out;
  if (width > text.size()) out.assign(width - text.size(), '0');
  out.append(text);
  return out;
}

}  // namespace morwent
