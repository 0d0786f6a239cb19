// Command values of the `cloud` group.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv::cli::cmd {

struct Cloud {
  static constexpr std::string_view kName = "cloud";
  std::vector<std::string> words;
  void fields(auto& f) {
    f.external(words);
  }
};

}  // namespace orv::cli::cmd
