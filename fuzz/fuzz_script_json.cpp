// ScriptJson::parse of a GBK text, then reads and edits through paths that
// come from the input too.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/json/script_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<std::string> paths = {"result.status", "result.files[0].path", "", "[0]", "da", "result"};
  // The input is split in order: up to three extra paths of at most 64 bytes, an edit value of at
  // most 64 bytes, then everything left over as the JSON text.
  for (int i = in.ConsumeIntegralInRange(0, 3); i > 0; --i) paths.push_back(in.ConsumeRandomLengthString(64));
  std::string value = in.ConsumeRandomLengthString(64);
  std::string json = in.ConsumeRemainingBytesAsString();

  morwent::ScriptJson doc;
  morwent::ScriptError error;
  // The parse result is ignored: every read and edit runs whether or not parsing succeeded, and
  // only crashes or sanitizer reports count.
  doc.parse(json, true, &error);
  std::vector<std::string> out;
  for (std::string& path : paths) {
    doc.get_text(path);
    doc.get_text(path, true);
    doc.type_of(path);
    doc.count(path);
    doc.has_path(path);
    doc.get_number(path);
    doc.member_names(out, path);
    doc.leaf_values(out, path, true);
    doc.get_element_text(0, path, true);
    doc.get_object(path).to_json();
  }
  // The edits use the last path, which is "result" when no extra path was drawn.
  const std::string& path = paths.back();
  doc.set_text(path, value);
  doc.set_text(path, value, true);
  doc.array_add(value, path, true);
  doc.set_element(1, path, value);
  doc.remove_element(0, path);
  doc.remove(path);
  doc.to_json();
  return 0;
}
