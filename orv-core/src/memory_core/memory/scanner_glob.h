// Gitignore patterns for the memory scanner: one line of an ignore file, or
// one --glob / --exclude pattern of `mem scan`, compiled once and matched
// against paths relative to the folder the pattern belongs to.
//
// The syntax is gitignore's: "*" and "?" stay within one path component,
// "[...]" classes (with "!" or "^", ranges and [:name:] classes), "\" escapes
// the next byte, "**" across components where it stands between slashes, a
// leading "!" negates, a trailing "/" matches folders only, and a pattern
// with a "/" before its end is anchored to its folder (others match the last
// component at any depth). Matching works on bytes, as git's does.
//
// Values are immutable after compiling: safe to share between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::memory::scanner {

class GlobRule {
 public:
  // One pattern as given on the command line (no comment or blank-line
  // rules). Fails with a short reason for an unclosed "[", an unknown
  // [:class:], a trailing "\" or an empty pattern.
  static Result<GlobRule> compile(std::string_view pattern);
  // One line of an ignore file: nothing for a blank line, a comment, or a
  // pattern that does not compile (git never matches those either).
  static std::optional<GlobRule> parse_line(std::string_view line);

  // Whether the pattern selects `relative` ("/"-separated, below the
  // pattern's folder, no leading "/"); `is_dir` for folders.
  bool matches(std::string_view relative, bool is_dir) const;
  // A leading "!": a match re-includes.
  bool negated() const { return negated_; }

  struct Token;

 private:
  GlobRule() = default;
  std::vector<Token> tokens_;
  bool negated_ = false;
  bool dir_only_ = false;
  bool anchored_ = false;
};

struct GlobRule::Token {
  enum class Kind : std::uint8_t { Literal, AnyOne, Star, AnyDirs, Rest, Class };
  Kind kind = Kind::Literal;
  char byte = 0;         // Literal
  bool negated = false;  // Class
  std::string set;       // Class: pairs of bytes, each an inclusive range
};

// The rules of one ignore file, in file order; the last rule that matches
// decides.
struct IgnoreFile {
  std::vector<GlobRule> rules;

  static IgnoreFile parse(std::string_view text);
  // True: ignored; false: re-included by a "!" rule; nothing: no rule matched.
  std::optional<bool> decide(std::string_view relative, bool is_dir) const;
};

}  // namespace orv::memory::scanner
