// Record mapping between JSON objects and records of declared types.

#include <cstring>

#include "util/code_page.h"
#include "util/json/json_internal.h"

namespace morwent {
namespace {

using Field = JsonRecordField;

// Both sizes count the terminating zero, so a type name may have at most 49 bytes and a member
// name at most 41. set_declarations rejects longer ones.
constexpr std::size_t kTypeNameField = 50;    // bytes with the terminating zero
constexpr std::size_t kMemberNameField = 42;

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

// Splits at every comma and always returns at least one field, empty ones included: "a, b,,c"
// gives "a", "b", "", "c".
std::vector<std::string> fields_of(std::string_view line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = line.find(',', start);
    out.push_back(trim(line.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start)));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

enum class Kind { kByte, kShort, kInt, kInt64, kFloat, kDouble, kBool, kText, kBytes, kRecord };

// Compares the GBK-encoded name with each built-in name, several of which share a kind. Any other
// name is taken as a declared record type.
Kind kind_of(std::string_view type_name) {
  static const struct {
    const char* utf8;
    Kind kind;
  } kTypes[] = {{"字节型", Kind::kByte},        {"短整数型", Kind::kShort},     {"整数型", Kind::kInt},
                {"子程序指针", Kind::kInt},     {"长整数型", Kind::kInt64},     {"小数型", Kind::kFloat},
                {"双精度小数型", Kind::kDouble}, {"日期时间型", Kind::kDouble}, {"逻辑型", Kind::kBool},
                {"文本型", Kind::kText},        {"字节集", Kind::kBytes}};
  for (const auto& t : kTypes)
    if (gbk(t.utf8) == type_name) return t.kind;
  return Kind::kRecord;
}

using Types = std::vector<std::pair<std::string, std::vector<JsonRecordMember>>>;

// Linear search: when a type name is declared twice, the first declaration wins.
const std::vector<JsonRecordMember>* find_type(const Types& types, std::string_view name) {
  for (const auto& t : types)
    if (t.first == name) return &t.second;
  return nullptr;
}

bool write_record(const Types& types, JsonValue* object, const std::vector<JsonRecordMember>& members,
                  const JsonRecord& record, int depth);

// Fills node from one value of the member's type.
bool write_value(const Types& types, JsonValue* node, const JsonRecordMember& m, const Field& f,
                 const JsonRecord* nested, int depth) {
  // The old content is freed first, so the node keeps only its key and its place in the parent.
  json::free_content(node);
  switch (kind_of(m.type_name)) {
    // Integer kinds truncate to their width: a byte field holding 300 writes 44, and a short
    // holding 70000 writes 4464.
    case Kind::kByte: node->type = kJsonInteger, node->v.integer = static_cast<uint8_t>(f.integer); break;
    case Kind::kShort: node->type = kJsonInteger, node->v.integer = static_cast<int16_t>(f.integer); break;
    case Kind::kInt: node->type = kJsonInteger, node->v.integer = static_cast<int32_t>(f.integer); break;
    case Kind::kInt64: node->type = kJsonInteger, node->v.integer = f.integer; break;
    case Kind::kFloat: node->type = kJsonReal, node->v.real = static_cast<float>(f.real); break;
    case Kind::kDouble: node->type = kJsonReal, node->v.real = f.real; break;
    case Kind::kBool: node->type = kJsonBoolean, node->v.boolean = f.integer != 0; break;
    case Kind::kText: json::set_string(node, json::gbk_to_utf8(f.text)); break;
    // The field bytes are read as UTF-16 units in host byte order. An odd trailing byte is
    // dropped, and the text ends at the first zero unit.
    case Kind::kBytes: {
      std::u16string units(f.text.size() / 2, u'\0');
      if (!units.empty()) std::memcpy(units.data(), f.text.data(), units.size() * 2);
      json::set_string(node, json::utf16_to_utf8(units.substr(0, units.find(u'\0'))));
      break;
    }
    case Kind::kRecord: {
      const auto* sub = find_type(types, m.type_name);
      // Nesting deeper than 32, or an undeclared type, fails. A missing nested record writes every
      // member from default fields.
      if (!sub || depth > 32) return false;
      json::make_container(node, kJsonObject);
      static const JsonRecord kEmpty;
      return write_record(types, node, *sub, nested ? *nested : kEmpty, depth + 1);
    }
  }
  return true;
}

bool write_record(const Types& types, JsonValue* object, const std::vector<JsonRecordMember>& members,
                  const JsonRecord& record, int depth) {
  static const Field kEmptyField;
  // Fields pair with members by position, and members beyond record.fields use a default field. An
  // existing member node is reused, so its key keeps its place.
  for (std::size_t i = 0; i < members.size(); ++i) {
    const JsonRecordMember& m = members[i];
    const Field& f = i < record.fields.size() ? record.fields[i] : kEmptyField;
    JsonValue* node = json::object_find(object, json::gbk_to_utf8(m.name));
    if (!node) node = json::object_put(object, json::gbk_to_utf8(m.name), object->tree->new_value(kJsonNull));
    // The JSON array length comes from the record list or the element list, not from
    // element_count. The previous value is discarded.
    if (m.element_count > 0) {
      json::free_content(node);
      json::make_container(node, kJsonArray);
      std::size_t n = kind_of(m.type_name) == Kind::kRecord ? f.records.size() : f.elements.size();
      for (std::size_t k = 0; k < n; ++k) {
        JsonValue* e = object->tree->new_value(kJsonNull);
        json::array_push(node, e);
        const Field& ef = k < f.elements.size() ? f.elements[k] : kEmptyField;
        const JsonRecord* nested = k < f.records.size() ? &f.records[k] : nullptr;
        // A failure returns at once and leaves the members written so far in the tree.
        if (!write_value(types, e, m, ef, nested, depth)) return false;
      }
    } else if (!write_value(types, node, m, f, f.records.empty() ? nullptr : &f.records[0], depth)) {
      return false;
    }
  }
  return true;
}

bool read_record(const Types& types, JsonValue* object, const std::vector<JsonRecordMember>& members,
                 JsonRecord& record, int depth);

bool read_value(const Types& types, JsonValue* node, const JsonRecordMember& m, Field& f, JsonRecord* nested,
                int depth) {
  switch (kind_of(m.type_name)) {
    // Values go through the json value_* conversions, and bytes and shorts truncate as they do
    // when writing.
    case Kind::kByte: f.kind = Field::kInt, f.integer = static_cast<uint8_t>(json::value_int32(node)); break;
    case Kind::kShort: f.kind = Field::kInt, f.integer = static_cast<int16_t>(json::value_int32(node)); break;
    case Kind::kInt: f.kind = Field::kInt, f.integer = json::value_int32(node); break;
    case Kind::kInt64: f.kind = Field::kInt64, f.integer = json::value_int64(node); break;
    case Kind::kFloat: f.kind = Field::kReal, f.real = static_cast<float>(json::value_real(node)); break;
    case Kind::kDouble: f.kind = Field::kReal, f.real = json::value_real(node); break;
    case Kind::kBool: f.kind = Field::kBool, f.integer = json::value_bool(node) ? 1 : 0; break;
    case Kind::kText: f.kind = Field::kText, f.text = json::utf8_to_gbk(json::value_text(node, false, false)); break;
    // Stored as the raw UTF-16 bytes, two per unit, in host byte order, which is the inverse of
    // the write path.
    case Kind::kBytes: {
      std::u16string units = json::utf8_to_utf16(json::value_text(node, false, false));
      f.kind = Field::kBytes;
      f.text.assign(reinterpret_cast<const char*>(units.data()), units.size() * 2);
      break;
    }
    case Kind::kRecord: {
      const auto* sub = find_type(types, m.type_name);
      // A record member that is not an object is replaced by an empty object, so its members are
      // then added as nulls and read as defaults.
      if (!sub || !nested || depth > 32) return false;
      if (node->type != kJsonObject) {
        json::free_content(node);
        json::make_container(node, kJsonObject);
      }
      f.kind = Field::kRecord;
      return read_record(types, node, *sub, *nested, depth + 1);
    }
  }
  return true;
}

bool read_record(const Types& types, JsonValue* object, const std::vector<JsonRecordMember>& members,
                 JsonRecord& record, int depth) {
  // Every field is reset to a default, one per member, before reading.
  record.fields.assign(members.size(), Field{});
  for (std::size_t i = 0; i < members.size(); ++i) {
    const JsonRecordMember& m = members[i];
    Field& f = record.fields[i];
    std::string key = json::gbk_to_utf8(m.name);
    JsonValue* node = json::object_find(object, key);
    if (!node) node = json::object_put(object, key, object->tree->new_value(kJsonNull));  // filling adds it
    bool is_record = kind_of(m.type_name) == Kind::kRecord;
    if (m.element_count > 0) {
      // A value that is not an array reads as an empty list instead of failing.
      uint32_t n = node->type == kJsonArray ? json::child_count(node) : 0;
      if (is_record) f.records.assign(n, JsonRecord{});
      else f.elements.assign(n, Field{});
      for (uint32_t k = 0; k < n; ++k) {
        Field scratch;
        // Record elements get their content in f.records. scratch only receives the kind and is
        // then discarded.
        Field& ef = is_record ? scratch : f.elements[k];
        if (!read_value(types, json::child_items(node)[k], m, ef, is_record ? &f.records[k] : nullptr, depth))
          return false;
      }
    } else {
      // A scalar record member always has exactly one entry in records.
      if (is_record) f.records.assign(1, JsonRecord{});
      if (!read_value(types, node, m, f, is_record ? &f.records[0] : nullptr, depth)) return false;
    }
  }
  return true;
}

}  // namespace

// The old table is dropped first, so any failure leaves no declarations at all. Lines that start
// with the type tag open a type, lines that start with the member tag add to the latest type, and
// all other lines are ignored.
bool JsonDocument::set_declarations(std::string_view text) {
  declarations_.reset();
  auto table = std::make_unique<Declarations>();
  const std::string type_tag = gbk(".数据类型"), member_tag = gbk(".成员");
  std::size_t start = 0;
  // The loop condition admits a last line without a newline. An empty text yields one empty line
  // and then fails because no type was declared.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    start = end == std::string_view::npos ? text.size() + 1 : end + 1;
    if (line.compare(0, type_tag.size(), type_tag) == 0) {
      std::vector<std::string> f = fields_of(std::string_view(line).substr(type_tag.size()));
      if (f[0].empty() || f[0].size() >= kTypeNameField) return false;
      table->types.emplace_back(f[0], std::vector<JsonRecordMember>{});
    } else if (line.compare(0, member_tag.size(), member_tag) == 0) {
      if (table->types.empty()) return false;
      std::vector<std::string> f = fields_of(std::string_view(line).substr(member_tag.size()));
      if (f.size() < 2 || f[0].empty() || f[0].size() >= kMemberNameField || f[1].size() >= kTypeNameField)
        return false;
      JsonRecordMember m{f[0], f[1], 0};
      // A quoted fourth field sets the array length: a member written as name, type, , "3" gets
      // element_count 3. Without that field, or with a negative count, the member is a scalar.
      if (f.size() >= 4 && f[3].size() >= 2 && f[3].front() == '"' && f[3].back() == '"')
        m.element_count = static_cast<int>(json::text_to_int32(f[3].substr(1, f[3].size() - 2)));
      if (m.element_count < 0) m.element_count = 0;
      table->types.back().second.push_back(std::move(m));
    }
  }
  if (table->types.empty()) return false;
  declarations_ = std::move(table);
  return true;
}

const std::vector<JsonRecordMember>* JsonDocument::declared(std::string_view type_name) const {
  return declarations_ ? find_type(declarations_->types, type_name) : nullptr;
}

bool JsonDocument::record_to_json(const JsonText& path, std::string_view type_name, const JsonRecord& record) {
  const auto* members = declared(type_name);
  // The path is created if missing, and its old content is replaced by a fresh object.
  JsonValue* n = members ? json::make_path(node_, path.utf8()) : nullptr;
  if (!n) return false;
  json::free_content(n);
  json::make_container(n, kJsonObject);
  return write_record(declarations_->types, n, *members, record, 0);
}

bool JsonDocument::records_to_json(const JsonText& path, std::string_view type_name,
                                   const std::vector<JsonRecord>& records) {
  const auto* members = declared(type_name);
  JsonValue* n = members ? json::make_path(node_, path.utf8()) : nullptr;
  if (!n) return false;
  json::free_content(n);
  // An empty records vector leaves an empty array.
  json::make_container(n, kJsonArray);
  for (const JsonRecord& r : records) {
    JsonValue* e = n->tree->new_value(kJsonObject);
    json::array_push(n, e);
    if (!write_record(declarations_->types, e, *members, r, 0)) return false;
  }
  return true;
}

bool JsonDocument::json_to_record(const JsonText& path, std::string_view type_name, JsonRecord& record) {
  const auto* members = declared(type_name);
  // Unlike writing, the path must already exist and hold an object. Reading can still add missing
  // members to that object as nulls.
  JsonValue* n = members ? json::lookup(node_, path.utf8()) : nullptr;
  if (!n || n->type != kJsonObject) return false;
  return read_record(declarations_->types, n, *members, record, 0);
}

bool JsonDocument::json_to_records(const JsonText& path, std::string_view type_name,
                                   std::vector<JsonRecord>& records) {
  const auto* members = declared(type_name);
  JsonValue* n = members ? json::lookup(node_, path.utf8()) : nullptr;
  if (!n || n->type != kJsonArray) return false;
  uint32_t count = json::child_count(n);
  // Existing records are kept when the count already matches, and read_record resets their fields
  // anyway.
  if (records.size() != count) records.assign(count, JsonRecord{});
  for (uint32_t i = 0; i < count; ++i) {
    JsonValue* e = json::child_items(n)[i];
    // The first element that is not an object, or that fails to read, stops the loop and leaves
    // the earlier records filled.
    if (e->type != kJsonObject || !read_record(declarations_->types, e, *members, records[i], 0)) return false;
  }
  return true;
}

}  // namespace morwent
