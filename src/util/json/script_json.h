#pragma once
// Reads and edits a JSON document through paths written as script member
// expressions ("result.status", "result.files[0].path", "[0].gid"), the way
// a JavaScript engine would evaluate them against one global variable "da".
// There is no script engine here: every operation is evaluated natively over
// a JsonDocument, with the engine's text forms (numbers as the engine prints
// them, "[object Object]", arrays joined by commas, null as "").
//
// All texts (JSON in and out, paths, values) are program texts in GBK.
// Strings stored with set_text keep each backslash as U+2400 and every text
// that leaves the accessor turns U+2400 back into a backslash, so a caller
// can put ready-made escapes such as \u4e2d into a value.
//
// Without an engine, set_expression and the raw forms of array_add and
// set_element accept only a JSON value as the "expression".

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace morwent {

// Type codes of ScriptJson::type_of.
enum ScriptType : int {
  kScriptInvalid = -1,  // anything else, or a path that cannot be evaluated
  kScriptNull = 0,      // null or missing
  kScriptBoolean = 1,
  kScriptNumber = 2,
  kScriptObject = 4,
  kScriptArray = 5,
  kScriptString = 6,
};

// What parse reports on request, in the order of the engine's Error object.
struct ScriptError {
  int32_t number = 0;  // 0 after a successful parse
  std::string source;
  std::string description;
  std::string help_file;
  int32_t help_context = 0;
  std::string text;
  int32_t line = 0;
  int32_t column = 0;  // 1-based character position of the offending text
};

class ScriptEngine;  // the evaluated document; shared by copies of one ScriptJson

class ScriptJson {
 public:
  ScriptJson();  // root "da" = {}
  // A copy shares the same document (until either side parses again).
  ScriptJson(const ScriptJson& other);
  ScriptJson& operator=(const ScriptJson& other);
  ScriptJson(ScriptJson&&) noexcept;
  ScriptJson& operator=(ScriptJson&&) noexcept;
  ~ScriptJson();

  const std::string& root_name() const { return root_name_; }

  // Starts over with a fresh document whose root is {}.
  void init();
  // Replaces the document with the parsed text (strict JSON, as JSON.parse).
  // True when the root is non-null afterwards; invalid JSON leaves it null.
  bool parse(std::string_view json, bool want_error = false, ScriptError* error = nullptr);
  bool clear();  // root = {}
  std::string to_json() const;

  bool set_text(std::string_view path, std::string_view value, bool json = false);
  bool set_expression(std::string_view path, std::string_view expression);
  // Prefixes the path with the root name unless it already names a value
  // from there; true when the result names a non-null value.
  bool qualify_path(std::string& path) const;
  bool has_path(std::string_view path) const;
  int type_of(std::string_view path) const;
  std::string get_text(std::string_view path, bool as_json = false) const;
  int member_names(std::vector<std::string>& names, std::string_view path = {}) const;
  int count(std::string_view path) const;
  ScriptJson get_object(std::string_view path) const;
  bool array_add(std::string_view item, std::string_view path, bool raw = false, bool at_front = false);
  ScriptJson get_element_object(int index, std::string_view path) const;
  std::string get_element_text(int index, std::string_view path, bool as_json = false) const;
  bool set_element(int index, std::string_view path, std::string_view value, bool raw = false);
  bool remove_element(int index, std::string_view path);
  bool remove(std::string_view path);
  bool set_number(std::string_view path, double value);
  double get_number(std::string_view path) const;
  std::string get_json(std::string_view path) const;
  std::shared_ptr<ScriptEngine> engine() const { return engine_; }
  int leaf_values(std::vector<std::string>& values, std::string_view path, bool recursive = true) const;

 private:
  std::string root_name_ = "da";
  std::shared_ptr<ScriptEngine> engine_;
};

}  // namespace morwent
