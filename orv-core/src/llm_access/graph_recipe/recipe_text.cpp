// Parsing recipe text and scanning texts for the step names they read.
#include "graph_recipe/recipe_text.h"

#include <fmt/format.h>

#include "tokenizer/unicode.h"
#include "util/json.h"
#include "util/text.h"

namespace orv::graph_recipe {
namespace {

namespace uc = tokenizer::unicode;

// Turns recipe text into a Recipe line by line and finds the step names that a text refers to.
// parse_recipe_text() sorts lines into headers and entries; Parser::header() opens a block of one
// of these kinds, and Parser::entry() files the lines that follow under it. Step lines pass
// through split_step_line() and then parse_step_call(), which tells a tool call from a sentence.
// The first error ends the parse and is handed up unchanged. step_refs() is a separate scan that
// shares the rule for step names.
enum class BlockKind { Together, Then, Check, AskMe, AskFirst, Repeat };

// Position and byte length of the first white-space character of `text`
// (npos when there is none). Ill-formed text is searched for ASCII space only.
std::pair<std::size_t, std::size_t> first_space(std::string_view text) {
  // parse_recipe_text() repairs its text first, but parse_step_call() can be called directly with
  // any bytes, so code points are decoded only after this check. The range from tab to carriage
  // return covers the other ASCII white space.
  if (!util::is_valid_utf8(text)) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == ' ' || (c >= '\t' && c <= '\r')) return {i, 1};
    }
    return {std::string_view::npos, 0};
  }
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    // next() moves i past the character it decodes, so the start is saved in `at` and the
    // difference is the byte length. A no-break space in UTF-8, for example, gives a length of 2,
    // which callers need to skip it whole.
    if (uc::is_whitespace(uc::next(text, i))) return {at, i - at};
  }
  return {std::string_view::npos, 0};
}

bool starts_with_space(std::string_view line) {
  // An empty line and a line without white space both give npos, which is not 0, so neither counts
  // as indented.
  const auto [at, len] = first_space(line);
  return at == 0 && !line.empty();
}

// Letters and digits in the Unicode sense, "-" and "_"; at least one.
bool is_step_name(std::string_view text) {
  if (text.empty() || !util::is_valid_utf8(text)) return false;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = uc::next(text, i);
    if (c != '-' && c != '_' && !uc::is_alphanumeric(c)) return false;
  }
  return true;
}

bool is_variable_name(std::string_view text) {
  // The tests are on ASCII bytes, so a capital such as "É" is refused, and so is a digit or "_" in
  // first place: "TASK_2" passes, "1TASK" does not.
  if (text.empty() || text.front() < 'A' || text.front() > 'Z') return false;
  for (const char c : text) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

std::string_view trim_end(std::string_view text) {
  const std::string_view trimmed = util::trim(text);
  if (trimmed.empty()) return {};
  // Relies on trim() returning a view into `text`: the pointer difference is the leading white
  // space, which is kept. For "  a: " the offset is 2 and the trimmed size 2, so the first 4 bytes
  // remain. An all-blank text is handled above, where no offset is needed.
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

// The trimmed entry with one leading "-" removed and trimmed again.
std::string_view dash_stripped(std::string_view entry) {
  std::string_view t = util::trim(entry);
  if (t.starts_with('-')) t = util::trim(t.substr(1));
  return t;
}

std::string_view strip_suffixes(std::string_view text, std::string_view suffix) {
  while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
  return text;
}

Error line_error(std::size_t line, std::string_view message) {
  return Error(fmt::format("line {}: {}", line, message));
}

// Holds the state carried from line to line: the recipe so far and the open block, which is empty
// until the first header. A Repeat block implies that recipe.cycle is set, because header() fills
// the cycle before it opens the block; entry() and at_most() dereference it on that ground.
struct Parser {
  Recipe recipe;
  std::optional<BlockKind> block;

  // Splits a header into its first word and the rest, after dropping trailing colons: "together
  // research:" gives "together" and "research". The word is compared with its case, so "Together:"
  // is an unknown block.
  Status header(std::string_view raw, std::size_t line) {
    std::string_view h = util::trim(raw);
    while (h.ends_with(':')) h.remove_suffix(1);
    h = util::trim(h);
    const auto [at, len] = first_space(h);
    const std::string_view word = h.substr(0, at);
    std::optional<std::string_view> rest;
    // Guarded because substr() throws when its start lies past the end, as npos would. `rest` thus
    // stays empty for a bare word, which `ask:` and the fan name tell apart from a header with
    // more words.
    if (at != std::string_view::npos) rest = util::trim(h.substr(at + len));

    if (word == "together") {
      // Tests for entries, not for an earlier header: a `together` block that is still empty may
      // be followed by another, whose name then replaces the first.
      if (!recipe.branches.empty()) {
        return std::unexpected(line_error(line, "a second `together:` block — P1 supports one fan per recipe"));
      }
      recipe.fan_name = rest ? std::optional<std::string>(std::string(*rest)) : std::nullopt;
      block = BlockKind::Together;
    } else if (word == "then") {
      block = BlockKind::Then;
    } else if (word == "check") {
      block = BlockKind::Check;
    } else if (word == "ask") {
      if (!rest || *rest == "me") {
        block = BlockKind::AskMe;
      } else if (*rest == "first") {
        block = BlockKind::AskFirst;
      } else {
        return std::unexpected(line_error(
            line, fmt::format("unknown block `ask {}:` — expected `ask me:` or `ask first:`", *rest)));
      }
    } else if (word == "repeat") {
      if (recipe.cycle) {
        return std::unexpected(line_error(line, "a second `repeat until:` — a recipe has at most one cycle"));
      }
      // For "repeat until: the rule" the rest is "until: the rule"; removing "until", then the
      // colons, then the spaces leaves "the rule". A bare `repeat until:` has lost its colon above
      // and ends up empty, which is an error. Without "until" the words are kept, so "repeat while
      // X:" gives "while X".
      std::string_view rule = rest.value_or(std::string_view{});
      if (rule.starts_with("until")) rule.remove_prefix(5);
      while (rule.starts_with(':')) rule.remove_prefix(1);
      rule = util::trim(rule);
      if (rule.empty()) {
        return std::unexpected(line_error(
            line,
            "`repeat until:` needs the rule that ends the loop, e.g. `repeat until: the brief has a source "
            "for every claim`"));
      }
      recipe.cycle = RecipeCycle{.until = std::string(rule), .body = {}, .max_laps = 3};
      block = BlockKind::Repeat;
    } else {
      return std::unexpected(line_error(
          line,
          fmt::format("unknown block `{}:` — expected together / then / check / ask me / repeat until", word)));
    }
    return {};
  }

  Result<RecipeStep> step(std::string_view name, std::string_view value, std::size_t line) {
    auto call = parse_step_call(value, line);
    if (!call) return std::unexpected(call.error());
    return RecipeStep{.name = std::string(name), .call = std::move(*call)};
  }

  // Expects an entry that begins with "at most" in any ASCII case, which the Repeat branch of
  // entry() has checked; the 7 skipped bytes are those words. Accepts 1 to kMaxLaps and overwrites
  // an earlier bound, so the last such line wins.
  Status at_most(std::string_view entry, std::size_t line) {
    const std::string lowered = util::ascii_lower(entry);
    // `n` is a view into `lowered`, which must therefore stay a named local until the number is
    // read.
    std::string_view n = util::trim(std::string_view(lowered).substr(7));
    // "4 laps" loses "laps" and becomes "4 ", which the trim below reduces to "4". "1 lap" is
    // caught by the second suffix, and a bare "3" passes through both untouched. In "3 times" the
    // word stays and the number fails to parse.
    n = strip_suffixes(strip_suffixes(n, "laps"), "lap");
    const auto laps = util::parse_u64(util::trim(n));
    if (!laps) {
      return std::unexpected(line_error(line, fmt::format("expected `at most N laps`, got `{}`", entry)));
    }
    if (*laps == 0) {
      return std::unexpected(line_error(line, "`at most 0 laps` is not a loop — remove the block instead"));
    }
    if (*laps > kMaxLaps) {
      return std::unexpected(line_error(
          line, fmt::format("`at most {} laps` exceeds the ceiling of {} — a loop that can run {} times is a "
                            "loop nobody is supervising",
                            *laps, kMaxLaps, *laps)));
    }
    recipe.cycle->max_laps = *laps;
    return {};
  }

  // Files one line under the open block. The kinds differ in how they treat a leading "-":
  // together and then blocks pass it on, so "- fetch" fails as a step name, while the other blocks
  // strip it.
  Status entry(std::string_view raw, std::size_t line) {
    const std::string_view t = util::trim(raw);
    if (!block) {
      return std::unexpected(
          line_error(line, fmt::format("`{}` is outside any block — start with `together:`", t)));
    }
    switch (*block) {
      case BlockKind::Together: {
        const auto split = split_step_line(t);
        if (!split) {
          // The doubled braces are fmt's escape; the message shows `{json}`.
          return std::unexpected(line_error(line, fmt::format("expected `name: server.tool {{json}}`, got `{}`", t)));
        }
        auto s = step(split->first, split->second, line);
        if (!s) return std::unexpected(s.error());
        recipe.branches.push_back(std::move(*s));
        return {};
      }
      case BlockKind::Then: {
        const auto split = split_step_line(t);
        if (!split) {
          return std::unexpected(
              line_error(line, fmt::format("expected `name: …` or `need: N of M`, got `{}`", t)));
        }
        // `need` is reserved in a then block and cannot name a step there, whereas in a together
        // block it is an ordinary name.
        if (split->first == "need") {
          const auto words = util::white_space_words(split->second);
          // Only the first word is read, so "2 of 3" and "2" both give 2. An empty value has no
          // first word and is refused like "two of three".
          const auto need = words.empty() ? std::nullopt : util::parse_u64(words.front());
          if (!need) {
            return std::unexpected(
                line_error(line, fmt::format("`need: {}` — expected `need: 2 of 3`", split->second)));
          }
          recipe.need = *need;
          return {};
        }
        auto s = step(split->first, split->second, line);
        if (!s) return std::unexpected(s.error());
        recipe.then_steps.push_back(std::move(*s));
        return {};
      }
      case BlockKind::Check: {
        const std::string_view text = dash_stripped(raw);
        if (text.empty()) return std::unexpected(line_error(line, "empty check"));
        recipe.checks.emplace_back(text);
        return {};
      }
      case BlockKind::AskMe: {
        const std::string_view text = dash_stripped(raw);
        if (text.empty()) return std::unexpected(line_error(line, "empty question"));
        recipe.approvals.emplace_back(text);
        return {};
      }
      case BlockKind::AskFirst: {
        const std::string_view text = dash_stripped(raw);
        const auto colon = text.find(':');
        if (colon == std::string_view::npos) {
          return std::unexpected(line_error(line, fmt::format("expected `VAR: question`, got `{}`", text)));
        }
        const std::string_view name = util::trim(text.substr(0, colon));
        // The split is at the first colon, so further colons belong to the question.
        const std::string_view question = util::trim(text.substr(colon + 1));
        if (!is_variable_name(name)) {
          return std::unexpected(line_error(
              line, fmt::format("`{}` must be an UPPERCASE name, e.g. `TASK: what should I plan?`", name)));
        }
        if (question.empty()) {
          return std::unexpected(line_error(line, fmt::format("`{}` has no question", name)));
        }
        recipe.inputs.push_back(RecipeInput{.name = std::string(name), .question = std::string(question)});
        return {};
      }
      case BlockKind::Repeat: {
        const std::string_view text = dash_stripped(raw);
        // Must come before the split, since "at most 3 laps" has no colon and would be refused as
        // a step. substr() shortens the length for a text under 7 bytes, so short entries are fine
        // here.
        if (util::ascii_lower(text.substr(0, 7)) == "at most") return at_most(text, line);
        const auto split = split_step_line(text);
        if (!split) {
          return std::unexpected(
              line_error(line, fmt::format("expected `name: …` or `at most N laps`, got `{}`", text)));
        }
        auto s = step(split->first, split->second, line);
        if (!s) return std::unexpected(s.error());
        recipe.cycle->body.push_back(std::move(*s));
        return {};
      }
    }
    return {};
  }
};

}  // namespace

Result<Recipe> parse_recipe_text(std::string_view text) {
  // `repaired` stays empty for well-formed text, which avoids a copy and doubles as the sign that
  // `text` itself is to be read. `rest` and the lines cut from it may point into it, so it has to
  // outlive the loop.
  const std::string repaired = util::is_valid_utf8(text) ? std::string() : util::to_valid_utf8(text);
  std::string_view rest = repaired.empty() ? text : std::string_view(repaired);
  Parser parser;
  // The number is raised in the loop header so that the `continue` for blank and comment lines
  // still counts them.
  for (std::size_t number = 1; !rest.empty(); ++number) {
    const std::string_view line = util::next_line(rest);
    const std::string_view trimmed = util::trim(line);
    if (trimmed.empty() || trimmed.starts_with('#')) continue;
    // A header is an unindented line that ends in a colon or begins with "repeat until:", whose
    // rule may follow the colon; 13 is the length of that text. So "a: s.t" is an entry even
    // without indentation, and an indented "then:" is an entry too. The lower-casing sends "Repeat
    // until: x" to header(), which reports it as an unknown block.
    const bool header = !starts_with_space(line) &&
                        (trim_end(line).ends_with(':') || util::ascii_lower(line.substr(0, 13)) == "repeat until:");
    const Status done = header ? parser.header(line, number) : parser.entry(line, number);
    if (!done) return std::unexpected(done.error());
  }
  // Checks, questions, approvals and a loop do not count as work, so a recipe made of just those
  // is refused. No line is at fault, hence no line number.
  if (parser.recipe.branches.empty() && parser.recipe.then_steps.empty()) {
    return std::unexpected(Error("recipe has no work in it — expected at least one `together:` or `then:` entry"));
  }
  return std::move(parser.recipe);
}

std::optional<std::pair<std::string, std::string>> split_step_line(std::string_view entry) {
  const auto colon = entry.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view name = util::trim(entry.substr(0, colon));
  // Checking the name here keeps sentences with a colon from passing as steps: "a b: s.t" is
  // refused for its space. An empty value is let through, as parse_step_call() reports it with a
  // better message.
  if (!is_step_name(name)) return std::nullopt;
  return std::pair{std::string(name), std::string(util::trim(entry.substr(colon + 1)))};
}

Result<StepCall> parse_step_call(std::string_view value, std::size_t line) {
  const std::string_view v = util::trim(value);
  if (v.empty()) return std::unexpected(line_error(line, "entry has no value — expected `server.tool` or a sentence"));
  const auto [at, len] = first_space(v);
  const std::string_view head = v.substr(0, at);
  // Without white space `at` is npos, and substr() would throw on it.
  const std::string_view tail = at == std::string_view::npos ? std::string_view{} : util::trim(v.substr(at + len));

  const auto first_dot = head.find('.');
  const auto last_dot = head.rfind('.');
  // The dots are looked for in the first word alone. It must have one that is not in front and
  // must not end in one, and it may hold no "{". So ".b", "a." and "s.t{\"q\":1}" are sentences,
  // and so is "summarise {a} for me." because its dot is in a later word.
  const bool tool_ref = first_dot != std::string_view::npos && head.find('{') == std::string_view::npos &&
                        first_dot > 0 && last_dot + 1 < head.size();
  if (!tool_ref) return StepCall{StepCall::Sentence{std::string(v)}};

  // The last dot divides the two: "a.b.c" gives server "a.b" and tool "c".
  StepCall::Tool call{.server = std::string(head.substr(0, last_dot)),
                      .tool = std::string(head.substr(last_dot + 1)),
                      .args = nlohmann::json::object()};
  // Parsing only a tail that starts with "{" keeps the arguments an object, since valid JSON
  // beginning that way can be nothing else.
  if (tail.starts_with('{')) {
    auto args = util::parse_json(tail);
    if (!args) {
      return std::unexpected(line_error(line, fmt::format("arguments for `{}.{}` are not valid JSON: {}", call.server,
                                                          call.tool, args.error().message())));
    }
    call.args = std::move(*args);
  } else if (!tail.empty()) {
    // A first word with an inner dot commits the line to being a tool call, so "see.below for
    // details" ends here and is not taken as a sentence.
    return std::unexpected(line_error(
        line, fmt::format("`{}.{}` has free-text arguments ({}). Write them as JSON for now — e.g. "
                          "`{}.{} {{\"query\":\"…\"}}`",
                          call.server, call.tool, tail, call.server, call.tool)));
  }
  return StepCall{std::move(call)};
}

std::set<std::string> step_refs(std::string_view text) {
  std::set<std::string> names;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '{') {
      ++i;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '{') {
      // A closed double-brace span is jumped over whole. When "}}" is missing, control falls
      // through and the first brace is treated as a single one.
      const auto close = text.find("}}", i);
      if (close != std::string_view::npos) {
        i = close + 2;
        continue;
      }
    }
    const auto close = text.find('}', i + 1);
    if (close == std::string_view::npos) {
      ++i;
      continue;
    }
    std::string_view candidate = text.substr(i + 1, close - i - 1);
    // Walks the pieces between commas; with no comma left, substr() up to npos yields the last
    // piece. In "{a, , b}" the middle piece trims to nothing and is dropped, while "a" and "b" are
    // kept.
    while (true) {
      const auto comma = candidate.find(',');
      const std::string_view piece = util::trim(candidate.substr(0, comma));
      if (is_step_name(piece)) names.emplace(piece);
      if (comma == std::string_view::npos) break;
      candidate.remove_prefix(comma + 1);
    }
    // Going on after the closing brace means that braces inside a candidate are not scanned again.
    // In {"q":"{x}"} the candidate runs from the first brace to the first "}", is no name, and "x"
    // is not reported.
    i = close + 1;
  }
  return names;
}

}  // namespace orv::graph_recipe
