// Installation hints from instructions and package data; see install_hints.h.
#include "server_discovery/install_hints.h"

#include <re2/re2.h>

#include <span>
#include <utility>

#include "records/registry_package.h"

namespace orv::server_discovery {

namespace {

struct Pattern {
  Pattern(const char* regex, std::string_view manager, std::vector<std::string> fixed)
      : re(regex), manager(manager), fixed(std::move(fixed)) {}
  RE2 re;
  std::string_view manager;  // empty: the first group names the manager
  std::vector<std::string> fixed;
};

// Compiled on first use, once per process (not at start: every command
// would pay for it); RE2 objects are safe to share between threads.
std::span<const Pattern> patterns() {
  static const Pattern kPatterns[] = {
      {R"(dotnet add package (\S+))", "dotnet", {"add", "package"}},
      {R"(npm install (\S+))", "npm", {"install"}},
      {R"(pip install (\S+))", "pip", {"install"}},
      {R"(cargo install (\S+))", "cargo", {"install"}},
      {R"(go install (\S+))", "go", {"install"}},
      {R"((\S+)\s+(\S+))", "", {}},
  };
  return kPatterns;
}

// RE2's \s: the characters that separate words for the fallback split too.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

InstallHint parse_install_instructions(std::string_view instructions) {
  const re2::StringPiece text(instructions.data(), instructions.size());
  for (const auto& p : patterns()) {
    std::string a, b;
    bool matched = p.manager.empty() ? RE2::PartialMatch(text, p.re, &a, &b)
                                     : RE2::PartialMatch(text, p.re, &a);
    if (!matched) continue;
    InstallHint hint{std::string(p.manager), p.fixed};
    if (p.manager.empty()) {
      hint.manager = a;
      hint.args.push_back(b);
    } else {
      hint.args.push_back(a);
    }
    if (!hint.manager.empty()) return hint;
  }
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < instructions.size()) {
    while (i < instructions.size() && is_space(instructions[i])) ++i;
    std::size_t start = i;
    while (i < instructions.size() && !is_space(instructions[i])) ++i;
    if (i > start) words.emplace_back(instructions.substr(start, i - start));
  }
  if (words.empty()) return {"manual", {"manual"}};
  InstallHint hint{words.front(), {}};
  hint.args.assign(words.begin() + 1, words.end());
  return hint;
}

std::vector<std::string> package_argument_args(const records::PackageInfo& package) {
  std::vector<std::string> out;
  if (!package.package_arguments) return out;
  for (const auto& arg : *package.package_arguments) {
    if (arg.type == "named" && arg.name) out.push_back("--" + *arg.name);
    out.push_back(arg.value);
  }
  return out;
}

std::string pip_version_spec(const std::optional<std::string>& version) {
  return version ? "==" + *version : std::string();
}

}  // namespace orv::server_discovery
