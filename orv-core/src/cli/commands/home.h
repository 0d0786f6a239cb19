// Command values of the `home` group.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv::cli::cmd {

struct Home {
  static constexpr std::string_view kName = "home";
  std::vector<std::string> words;
  void fields(auto& f) {
    f.external(words);
  }
};

}  // namespace orv::cli::cmd
