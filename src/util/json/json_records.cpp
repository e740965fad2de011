// Record mapping between JSON objects and records of declared types.

#include "util/json/json_internal.h"

namespace morwent {

bool JsonDocument::set_declarations(std::string_view) { return false; }
const std::vector<JsonRecordMember>* JsonDocument::declared(std::string_view) const { return nullptr; }
bool JsonDocument::record_to_json(const JsonText&, std::string_view, const JsonRecord&) { return false; }
bool JsonDocument::records_to_json(const JsonText&, std::string_view, const std::vector<JsonRecord>&) { return false; }
bool JsonDocument::json_to_record(const JsonText&, std::string_view, JsonRecord&) { return false; }
bool JsonDocument::json_to_records(const JsonText&, std::string_view, std::vector<JsonRecord>&) { return false; }

}  // namespace morwent
