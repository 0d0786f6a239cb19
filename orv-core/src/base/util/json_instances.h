// nlohmann's JSON, with its parser and writer compiled once.
//
// Include this instead of <nlohmann/json.hpp>. The parser, its lexer and
// the writer are class templates that every unit calling json::parse() or
// dump() would otherwise instantiate and compile again (about ten seconds a
// unit under the sanitizers); the declarations below make those units call
// the one copy in json_instances.cpp. They cover parsing from std::string,
// std::string_view and string literals, and writing json and ordered_json;
// other inputs (streams, byte vectors) still instantiate where they are used.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace nlohmann::detail {
extern template class lexer<json, iterator_input_adapter<const char*>>;
extern template class parser<json, iterator_input_adapter<const char*>>;
extern template class lexer<json, iterator_input_adapter<std::string::const_iterator>>;
extern template class parser<json, iterator_input_adapter<std::string::const_iterator>>;
extern template class json_sax_dom_parser<json>;
extern template class json_sax_dom_callback_parser<json>;
extern template class serializer<json>;
extern template class serializer<ordered_json>;
}  // namespace nlohmann::detail

namespace orv::util {

// A present value as itself, an absent one as null: the field of a record
// whose text may be missing.
template <class Json = nlohmann::json, class T>
Json json_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace orv::util
