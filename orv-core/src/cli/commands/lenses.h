// Command values of the `lenses` group.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv::cli::cmd {

struct Lenses {
  static constexpr std::string_view kName = "lenses";
  std::vector<std::string> words;
  void fields(auto& f) {
    f.external(words);
  }
};

}  // namespace orv::cli::cmd
