// JsonDocument::parse in its three encodings, then reading and writing back
// what was parsed. The first byte picks the encoding and the options.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/json/json_document.h"

using morwent::JsonDocument;
using morwent::JsonNode;

namespace {

void read_everything(const JsonDocument& doc) {
  for (const char* path : {"", "data.Download", "[0]", "a[1][2]", "data", "msg", "list[]"}) {
    doc.type_of(path);
    doc.get_text(path);
    doc.get_text(path, true, true);
    doc.get_text(path, false);
    doc.get_int(path);
    doc.get_int64(path);
    doc.get_real(path);
    doc.get_bool(path);
  }
  std::vector<std::string> texts;
  doc.texts_of("", texts);
  doc.find_if("", [](const JsonNode& n) { return n.type_of("") == morwent::kJsonString && n.count("") > 3; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const unsigned options = (mode & 4) ? morwent::kLenientKeys : 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  JsonDocument doc;
  bool ok;
  switch (mode & 3) {
    case 0: ok = doc.parse(text, options); break;  // GBK
    case 1: ok = doc.parse(std::u16string(reinterpret_cast<const char16_t*>(text.data()), text.size() / 2), options);
      break;
    default: ok = doc.parse_utf8(text, options); break;
  }
  read_everything(doc);
  const std::string written = doc.to_json_utf8("");
  doc.to_json("", true, false);
  doc.to_json_w("", true, true);

  // A copy writes the same text, and what was written reads back to itself.
  JsonDocument copy;
  copy.load();
  copy.put_member_copy("", "c", doc);
  if (copy.to_json_utf8("c") != written) std::abort();
  if (ok) {
    JsonDocument again;
    if (!again.parse_utf8(written)) std::abort();
    if (again.to_json_utf8("") != written) std::abort();
  }
  return 0;
}
