// Command values of the `brand` group: checking, loading, wiring and
// smoke-testing a brand configuration folder, and firing one of its triggers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "cli/commands/traits.h"
#include "cli/parser/one_of.h"

namespace orv::cli::cmd {

namespace brand_cmd {

struct Check {
  static constexpr std::string_view kName = "check";
  std::filesystem::path dir;
  bool json = false;
  void fields(auto& f) {
    f("dir", dir);
    f("json", json);
  }
};

struct Load {
  static constexpr std::string_view kName = "load";
  std::filesystem::path dir;
  bool json = false;
  void fields(auto& f) {
    f("dir", dir);
    f("json", json);
  }
};

struct ApplyConnectors {
  static constexpr std::string_view kName = "apply-connectors";
  std::filesystem::path dir;
  bool json = false;
  void fields(auto& f) {
    f("dir", dir);
    f("json", json);
  }
};

struct Smoke {
  static constexpr std::string_view kName = "smoke";
  std::filesystem::path dir;
  bool json = false;
  void fields(auto& f) {
    f("dir", dir);
    f("json", json);
  }
};

struct Fire {
  static constexpr std::string_view kName = "fire";
  std::string trigger;
  std::string member;
  std::filesystem::path dir;  // "/brand" unless --dir is given
  bool json = false;
  void fields(auto& f) {
    f("trigger", trigger);
    f("member", member);
    f("dir", dir);
    f("json", json);
  }
};

}  // namespace brand_cmd

using BrandCommand =
    OneOf<brand_cmd::Check, brand_cmd::Load, brand_cmd::ApplyConnectors, brand_cmd::Smoke, brand_cmd::Fire>;

struct Brand {
  static constexpr std::string_view kName = "brand";
  static constexpr CommandTraits kTraits{.phase = Phase::NoProject};
  BrandCommand command;
  void fields(auto& f) { f.group(command); }
};

}  // namespace orv::cli::cmd
