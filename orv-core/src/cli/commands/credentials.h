// Command values of the `credentials` group.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv::cli::cmd {

struct Credentials {
  static constexpr std::string_view kName = "credentials";
  std::string server;
  std::vector<std::string> words;
  void fields(auto& f) {
    f("server", server);
    f.external(words);
  }
};

}  // namespace orv::cli::cmd
