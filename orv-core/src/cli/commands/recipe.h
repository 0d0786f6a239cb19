// Command values of the `recipe` group.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv::cli::cmd {

struct Recipe {
  static constexpr std::string_view kName = "recipe";
  std::vector<std::string> words;
  void fields(auto& f) {
    f.external(words);
  }
};

}  // namespace orv::cli::cmd
