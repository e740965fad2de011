#pragma once
// JsonDocument: our JSON tree. Objects are hash-indexed and keep their
// members in insertion order; parsed scalars keep their source text and are
// decoded only when read, so what is parsed and written back keeps numbers
// and string escapes exactly as they came in.
//
// Texts: every operation takes its texts either as GBK program texts
// (std::string_view) or as UTF-16 (std::u16string_view); operations that
// hand back text exist in both forms, and parse/to_json also in UTF-8.
//
// Paths: "data.Download", "list[2].name", "[0]", "a[1][2]". A backslash
// makes the following ".", "[", "]" or "\" literal; "[]" is the position
// after the last element when a path is made. The empty path names the
// handle's own node.
//
// A JsonDocument owns its tree; a JsonNode points into one without owning
// it and dangles once its node is removed, replaced or its document is
// released or loaded again. Nothing throws; failures read as missing
// (empty text, 0, false, an empty JsonNode).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace morwent {

// Type codes of nodes.
enum JsonType : int {
  kJsonMissing = -1,  // type_of of a path that does not look up
  kJsonNull = 0,
  kJsonReal = 1,
  kJsonInteger = 2,
  kJsonBoolean = 3,
  kJsonString = 4,
  kJsonArray = 5,
  kJsonObject = 6,
};

enum ParseResult : int {
  kParseOk = 0,
  kParseNoMemory = -3,
  kParseKeyNotString = -4,
  kParseSyntax = -6,  // also for nesting deeper than kJsonMaxDepth
};

// Parse option bits.
constexpr unsigned kLenientKeys = 1;  // any token (unquoted, 'single quoted') is a key

// Containers nested deeper than this fail to parse instead of exhausting
// the stack.
constexpr int kJsonMaxDepth = 512;

struct JsonValue;  // one node of a tree (opaque)
class JsonNode;
class JsonDocument;

// An argument text: a GBK program text or UTF-16. Converted once on entry.
class JsonText {
 public:
  JsonText(std::string_view gbk);
  JsonText(const char* gbk) : JsonText(std::string_view(gbk)) {}
  JsonText(const std::string& gbk) : JsonText(std::string_view(gbk)) {}
  JsonText(std::u16string_view utf16);
  JsonText(const char16_t* utf16) : JsonText(std::u16string_view(utf16)) {}
  JsonText(const std::u16string& utf16) : JsonText(std::u16string_view(utf16)) {}
  JsonText(const JsonText&) = delete;
  JsonText& operator=(const JsonText&) = delete;

  std::string_view utf8() const { return view_; }

 private:
  std::string owned_;
  std::string_view view_;
};

// Shared operations of documents and node handles.
class JsonHandle {
 public:
  bool has_root() const { return node_ != nullptr; }
  JsonValue* node() const { return node_; }

  // Serialized text of the node at the path; empty when there is none.
  // indent: objects get CR LF and one TAB per depth (arrays stay on one
  // line); escape: \b \t \n \f \r \" \/ \\ in values set by operations
  // (parsed strings are written as they came in).
  std::string to_json(const JsonText& path = "", bool indent = false, bool escape = true,
                      int buffer_size = 1024) const;
  std::u16string to_json_w(const JsonText& path = u"", bool indent = false, bool escape = true,
                           int buffer_size = 1024) const;
  std::string to_json_utf8(const JsonText& path = "", bool indent = false, bool escape = true,
                           int buffer_size = 1024) const;

  int type_of(const JsonText& path) const;  // kJsonMissing when the path does not look up
  JsonNode child(const JsonText& path) const;
  int count(const JsonText& path) const;  // members or elements, else 0
  bool remove_member(const JsonText& path, const JsonText& key);
  bool remove_element(const JsonText& path, int index);
  bool clear(const JsonText& path);  // the node becomes null

  // A detached node of that type (0..6) held by a document of its own;
  // a document without root for other codes.
  static JsonDocument new_node(int type);

  JsonNode add_member(const JsonText& path, const JsonText& key, int type);
  bool put_member_copy(const JsonText& path, const JsonText& key, const JsonHandle& other);
  JsonNode insert_member(const JsonText& path, int position, const JsonText& key, int type);
  bool set_member_copy(const JsonText& path, const JsonText& key, const JsonHandle& other);
  JsonNode member(const JsonText& path, const JsonText& key) const;
  std::string key_of(const JsonText& path) const;
  std::u16string key_of_w(const JsonText& path) const;
  JsonNode append(const JsonText& path, int type);
  bool append_copy(const JsonText& path, const JsonHandle& other);
  JsonNode insert(const JsonText& path, int index, int type);
  JsonNode element(const JsonText& path, int index) const;
  bool set_element_copy(const JsonText& path, int index, const JsonHandle& other);
  bool exists(const JsonText& path) const;  // false for the empty path
  JsonNode make_path(const JsonText& path);
  JsonNode make_object(const JsonText& path, int bucket_count = 11);
  JsonNode make_array(const JsonText& path, int capacity = 8);
  bool set_text(const JsonText& path, const JsonText& text);
  bool set_null(const JsonText& path);
  bool set_bool(const JsonText& path, bool value);
  bool set_real(const JsonText& path, double value);
  bool set_int64(const JsonText& path, int64_t value);
  bool set_int(const JsonText& path, int32_t value);
  bool parse_at(const JsonText& path, const JsonText& json, unsigned options = 0);
  bool assign_from(const JsonText& path, const JsonHandle& other);

  // Readers: a missing node reads as "", false or 0.
  std::string source_text(const JsonText& path) const;
  std::u16string source_text_w(const JsonText& path) const;
  // decode: \" \/ \\ \b \f \n \r \t; unicode: also \uXXXX.
  std::string get_text(const JsonText& path, bool decode = true, bool unicode = false) const;
  std::u16string get_text_w(const JsonText& path, bool decode = true, bool unicode = false) const;
  bool get_bool(const JsonText& path) const;
  double get_real(const JsonText& path) const;
  int64_t get_int64(const JsonText& path) const;
  int32_t get_int(const JsonText& path) const;

  int member_names(std::vector<std::string>& names, const JsonText& path) const;
  int member_names_w(std::vector<std::u16string>& names, const JsonText& path) const;
  int children(std::vector<JsonNode>& nodes, const JsonText& path) const;

  bool sort_members(const JsonText& path, bool descending = false, bool case_insensitive = false);
  // compare returns <0, 0 or >0; sorts an object's member order or an array.
  using Compare = std::function<int(const JsonNode&, const JsonNode&)>;
  bool sort_with(const JsonText& path, const Compare& compare);
  bool merge_json(const JsonText& path, const JsonText& json, unsigned options = 0, bool add_new = false);
  bool merge_members(const JsonText& path, const JsonHandle& other);
  bool append_elements(const JsonText& path, const JsonHandle& other);

  // Parses into this handle's node (a document creates its root first).
  // code and error_pos (byte offset in the UTF-16 form, set for -4 and -6)
  // are optional outputs; error_len is the offending token's UTF-16 bytes.
  bool parse(std::string_view gbk, unsigned options = 0, int* code = nullptr, int* error_pos = nullptr,
             int* error_len = nullptr);
  bool parse(std::u16string_view utf16, unsigned options = 0, int* code = nullptr, int* error_pos = nullptr,
             int* error_len = nullptr);
  bool parse_utf8(std::string_view utf8, unsigned options = 0, int* code = nullptr, int* error_pos = nullptr,
                  int* error_len = nullptr);

  // Exchanges the contents (type, value, source text) of two nodes; keys
  // stay with their positions. False when either is missing or one holds
  // the other.
  bool swap(const JsonText& path, JsonHandle& other);
  using Predicate = std::function<bool(const JsonNode&)>;
  // Depth-first pre-order from the node at the path.
  JsonNode find_if(const JsonText& path, const Predicate& predicate) const;
  JsonNode find_like(const JsonText& path, const JsonText& pattern) const;

  int texts_of(const JsonText& path, std::vector<std::string>& values) const;
  int ints_of(const JsonText& path, std::vector<int32_t>& values) const;
  int int64s_of(const JsonText& path, std::vector<int64_t>& values) const;
  int reals_of(const JsonText& path, std::vector<double>& values) const;
  int bools_of(const JsonText& path, std::vector<bool>& values) const;

 protected:
  JsonHandle() = default;
  explicit JsonHandle(JsonValue* node) : node_(node) {}
  JsonHandle(const JsonHandle&) = default;
  JsonHandle& operator=(const JsonHandle&) = default;
  virtual ~JsonHandle() = default;

  // owned: a text the tree may take over; otherwise utf8 is copied.
  bool parse_into(std::string_view utf8, std::string* owned, unsigned options, int* code, int* error_pos,
                  int* error_len);
  virtual bool ensure_root() { return node_ != nullptr; }

  JsonValue* node_ = nullptr;
};

// A non-owning handle. Copying copies the pointer.
class JsonNode : public JsonHandle {
 public:
  JsonNode() = default;
  explicit JsonNode(JsonValue* node) : JsonHandle(node) {}
  JsonNode(const JsonNode&) = default;
  JsonNode& operator=(const JsonNode&) = default;
  ~JsonNode() override = default;

  void attach(JsonValue* node) { node_ = node; }
  explicit operator bool() const { return node_ != nullptr; }
  bool operator==(const JsonNode& other) const { return node_ == other.node_; }
};

// Record mapping: a declared record type's members, in order.
struct JsonRecordMember {
  std::string name;       // GBK
  std::string type_name;  // GBK: 整数型, 文本型, ... or a declared record type
  int element_count = 0;  // 0: a single value; n: an array of n
};

// A record of the program's own layout: one value per declared member.
struct JsonRecord;
struct JsonRecordField {
  enum Kind { kNone, kInt, kInt64, kReal, kBool, kText, kBytes, kRecord };
  Kind kind = kNone;
  int64_t integer = 0;
  double real = 0;
  std::string text;  // GBK for 文本型, raw bytes for 字节集
  std::vector<JsonRecord> records;       // nested record (one) or record arrays
  std::vector<JsonRecordField> elements;  // array members
};
struct JsonRecord {
  std::vector<JsonRecordField> fields;  // one per declared member, in order
};

// Owns a tree. Move-only.
class JsonDocument : public JsonHandle {
 public:
  JsonDocument();
  JsonDocument(JsonDocument&& other) noexcept;
  JsonDocument& operator=(JsonDocument&& other) noexcept;
  JsonDocument(const JsonDocument&) = delete;
  JsonDocument& operator=(const JsonDocument&) = delete;
  ~JsonDocument() override;

  // Drops the tree and starts a new root {}; parses the text into it when
  // one is given. Earlier JsonNode handles dangle.
  bool load(std::string_view gbk = {}, unsigned options = 0, int* code = nullptr, int* error_pos = nullptr);
  bool load(std::u16string_view utf16, unsigned options = 0, int* code = nullptr, int* error_pos = nullptr);
  void release();

  // Record mapping (".数据类型 name" / ".成员 name, type, , \"count\"" lines, GBK).
  bool set_declarations(std::string_view declarations);
  const std::vector<JsonRecordMember>* declared(std::string_view type_name) const;
  bool record_to_json(const JsonText& path, std::string_view type_name, const JsonRecord& record);
  bool records_to_json(const JsonText& path, std::string_view type_name, const std::vector<JsonRecord>& records);
  bool json_to_record(const JsonText& path, std::string_view type_name, JsonRecord& record);
  bool json_to_records(const JsonText& path, std::string_view type_name, std::vector<JsonRecord>& records);

  // Hash index figures of the object at the path (0 for anything else).
  int bucket_count(const JsonText& path) const;

 protected:
  bool ensure_root() override;

 private:
  friend class JsonHandle;
  struct Tree;
  std::unique_ptr<Tree> tree_;
  struct Declarations;
  std::unique_ptr<Declarations> declarations_;
};

}  // namespace morwent
