// One fact of a principal batch, as `mem principal-apply --stdin-json` reads
// the batch's `facts` list from standard input. Read from the JSON text with
// config::json_record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::memory::import::principal {

struct Fact {
  static constexpr std::string_view kName = "Fact";
  static constexpr bool kStrictArray = true;
  std::string text;
  std::optional<std::string> tag;
  void fields(auto& f) {
    f.required("text", text);
    f("tag", tag);
  }
  friend bool operator==(const Fact&, const Fact&) = default;
};

}  // namespace orv::memory::import::principal
