// Command values of the `mem` group.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv::cli::cmd {

struct Mem {
  static constexpr std::string_view kName = "mem";
  std::vector<std::string> words;
  void fields(auto& f) {
    f.external(words);
  }
};

}  // namespace orv::cli::cmd
