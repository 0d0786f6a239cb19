// Command values of the `home` group: packing an install's home into a
// bundle and unpacking one into this install.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "cli/commands/traits.h"
#include "cli/parser/one_of.h"

namespace orv::cli::cmd {

namespace home_cmd {

struct Export {
  static constexpr std::string_view kName = "export";
  std::filesystem::path out;
  std::optional<std::filesystem::path> root;  // absent: the handler's default install root
  bool json = false;
  void fields(auto& f) {
    f("out", out);
    f("root", root);
    f("json", json);
  }
};

struct Import {
  static constexpr std::string_view kName = "import";
  std::filesystem::path file;
  std::optional<std::filesystem::path> root;
  bool replace = false;
  bool json = false;
  void fields(auto& f) {
    f("file", file);
    f("root", root);
    f("replace", replace);
    f("json", json);
  }
};

}  // namespace home_cmd

using HomeCommand = OneOf<home_cmd::Export, home_cmd::Import>;

struct Home {
  static constexpr std::string_view kName = "home";
  static constexpr CommandTraits kTraits{.phase = Phase::NoProject};
  HomeCommand command;
  void fields(auto& f) { f.group(command); }
};

}  // namespace orv::cli::cmd
