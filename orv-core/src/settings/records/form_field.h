// One field of a page's form model, as the fill plan receives it in the
// "fields" list of a fill request: from the parsed daemon request, or straight
// from the JSON text on standard input. Read and written with
// config::json_record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv::records {

struct FormField {
  static constexpr std::string_view kName = "FormField";
  static constexpr bool kStrictArray = true;
  std::string id;
  std::string label;
  std::string name;
  std::string type;
  std::string autocomplete;
  std::string placeholder;
  bool required = false;
  std::string value;
  std::vector<std::string> options;
  bool multiline = false;
  void fields(auto& f) {
    f.required("id", id);
    f("label", label);
    f("name", name);
    f("type", type);
    f("autocomplete", autocomplete);
    f("placeholder", placeholder);
    f("required", required);
    f("value", value);
    f("options", options);
    f("multiline", multiline);
  }
  friend bool operator==(const FormField&, const FormField&) = default;
};

}  // namespace orv::records
