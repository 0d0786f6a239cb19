// Matching the process's words against the command tree.
//
// The parser never prints and never exits: it returns what the caller must
// show and the exit status that goes with it, so the rules can be tested as
// plain function calls.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cli/parser/command.h"
#include "cli/parser/matches.h"

namespace orv::cli {

struct ParseResult {
  enum class Kind {
    Matched,   // `matches` holds the parsed command line
    Help,      // `output` is help for standard output; exit 0
    BareHelp,  // a group called without a word: `output` is help for standard error; exit 2
    Error,     // `output` is the error text for standard error; exit 2
  };
  Kind kind = Kind::Error;
  std::string output;
  Matches matches;
  // Where secrets sit in the words: (word index, byte offset where the
  // secret starts), so that logs can mask them.
  std::vector<std::pair<std::size_t, std::size_t>> secret_spans;

  int exit_code() const { return kind == Kind::Help ? 0 : 2; }
};

// `words` are the process's arguments after the program name.
ParseResult parse_command_line(const Command& root, std::span<const std::string> words);

// Why `text` does not convert to `type`; nothing when it does.
std::optional<std::string> value_type_error(ValueType type, std::string_view text);

// The words with every secret value masked for display.
std::vector<std::string> masked_words(std::span<const std::string> words, const ParseResult& parsed);

}  // namespace orv::cli
