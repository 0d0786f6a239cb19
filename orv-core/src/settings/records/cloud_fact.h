// One fact of the cloud notebook, as `mem cloud-notebook --stdin-json` reads
// the snapshot's `facts` list from standard input. Read from the JSON text
// with config::json_record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orv::records {

struct CloudFact {
  static constexpr std::string_view kName = "CloudFact";
  static constexpr bool kStrictArray = true;
  std::string id;
  std::string text;
  std::string cat;  // the fact's category, as the notebook command reads it
  std::int64_t at = 0;
  void fields(auto& f) {
    f("id", id);
    f.required("text", text);
    f("cat", cat);
    f("at", at);
  }
  friend bool operator==(const CloudFact&, const CloudFact&) = default;
};

}  // namespace orv::records
