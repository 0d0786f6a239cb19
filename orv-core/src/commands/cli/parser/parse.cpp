// The command-line matcher: words left to right against the current command,
// sub-commands descend, then defaults, required sub-commands, conflicts and
// required arguments are checked level by level from the root down.
#include "cli/parser/parse.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "cli/parser/help.h"
#include "cli/shared_routines.h"
#include "util/text.h"

namespace orv::cli {

namespace {

std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// The closest candidate to `word`, when it is close enough to be a likely typo.
std::optional<std::string> closest(std::string_view word, const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  std::size_t best_score = std::numeric_limits<std::size_t>::max();
  for (const auto& c : candidates) {
    std::size_t d = edit_distance(word, c);
    bool prefix = word.size() >= 3 && c.starts_with(word);
    std::size_t limit = std::max<std::size_t>(1, std::max(word.size(), c.size()) / 3);
    if ((d <= limit || prefix) && d < best_score) {
      best_score = d;
      best = c;
    }
  }
  return best;
}

std::optional<std::string> type_error(ValueType type, std::string_view text) {
  auto check_unsigned = [&](std::uint64_t max) -> std::optional<std::string> {
    std::string_view digits = text;
    bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || negative)) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::string("not a whole number of digits 0-9");
    if (negative && digits.find_first_not_of('0') != std::string_view::npos)
      return fmt::format("number out of range (0 to {})", max);
    if (negative) return std::string("not a whole number of digits 0-9");  // "-0": no sign on unsigned values
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || p != digits.data() + digits.size() || v > max)
      return fmt::format("number out of range (0 to {})", max);
    return std::nullopt;
  };
  auto check_signed = [&](std::int64_t min, std::int64_t max) -> std::optional<std::string> {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::string("not a whole number of digits 0-9");
    // Compare magnitudes: |min| is one more than max for two's complement.
    std::uint64_t magnitude = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    std::uint64_t limit = negative ? static_cast<std::uint64_t>(-(min + 1)) + 1 : static_cast<std::uint64_t>(max);
    if (ec != std::errc() || p != digits.data() + digits.size() || magnitude > limit)
      return fmt::format("number out of range ({} to {})", min, max);
    return std::nullopt;
  };
  switch (type) {
    case ValueType::Text:
    case ValueType::Path:
      return std::nullopt;
    case ValueType::U8:
      return check_unsigned(0xFF);
    case ValueType::U16:
      return check_unsigned(0xFFFF);
    case ValueType::U32:
      return check_unsigned(0xFFFFFFFFu);
    case ValueType::U64:
    case ValueType::Usize:
      return check_unsigned(std::numeric_limits<std::uint64_t>::max());
    case ValueType::I32:
      return check_signed(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    case ValueType::I64:
      return check_signed(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
    case ValueType::F64: {
      // Decimal or exponent notation with an optional sign; inf, infinity
      // and nan in any letter case too.
      std::string_view body = text;
      if (!body.empty() && body.front() == '+') body.remove_prefix(1);
      if (body.starts_with('+') || body.starts_with("-+")) return std::string("not a number");
      double v = 0;
      auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
      if (body.empty() || (ec != std::errc() && ec != std::errc::result_out_of_range) ||
          p != body.data() + body.size())
        return std::string("not a number");
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool looks_like_option(std::string_view w) { return w.size() > 1 && w.front() == '-'; }

class Parser {
 public:
  Parser(const Command& root, std::span<const std::string> words) : words_(words) {
    result_.matches = Matches(root);
    levels_.push_back({&root, &result_.matches});
  }

  ParseResult run() {
    if (!walk()) return std::move(result_);
    if (!finish()) return std::move(result_);
    result_.kind = ParseResult::Kind::Matched;
    return std::move(result_);
  }

 private:
  struct Level {
    const Command* command;
    Matches* matches;
    std::size_t next_positional = 0;
    bool had_words = false;
  };

  CommandPath path() const {
    CommandPath p;
    for (const auto& l : levels_) p.push_back(l.command);
    return p;
  }
  Level& current() { return levels_.back(); }

  bool error(const std::string& message, const std::vector<std::string>& tips = {}) {
    return error_at(path(), message, tips);
  }
  bool error_at(const CommandPath& where, const std::string& message,
                const std::vector<std::string>& tips = {}) {
    std::string out = "error: " + message + "\n";
    if (!tips.empty()) {
      out += "\n";
      for (const auto& t : tips) out += "  tip: " + t + "\n";
    }
    out += "\nUsage: " + usage_line(where) + "\n\nFor more information, try '--help'.\n";
    result_.kind = ParseResult::Kind::Error;
    result_.output = std::move(out);
    return false;
  }
  bool help(const CommandPath& where, bool long_form) {
    result_.kind = ParseResult::Kind::Help;
    result_.output = render_help(where, long_form);
    return false;
  }

  bool unexpected(std::string_view word, std::optional<std::string> similar_option = std::nullopt) {
    std::vector<std::string> tips;
    if (similar_option) tips.push_back(fmt::format("a similar argument exists: '{}'", *similar_option));
    if (looks_like_option(word)) {
      if (word.starts_with("--")) {
        std::string_view bare = word.substr(2);
        if (current().command->find_subcommand(bare.substr(0, bare.find('='))))
          tips.insert(tips.begin(), fmt::format("a similar subcommand exists: '{}'", bare.substr(0, bare.find('='))));
      }
      tips.push_back(fmt::format("to pass '{}' as a value, use '-- {}'", word, word));
    }
    return error(fmt::format("unexpected argument '{}' found", word), tips);
  }

  bool store(std::size_t index, std::string value) {
    const Arg& a = current().command->args()[index];
    ArgMatch& m = current().matches->slot(index);
    if (a.type() == ValueType::Path && value.empty())
      return error(fmt::format("a value is required for '{}' but none was supplied", a.usage()));
    if (a.type() != ValueType::Path && !util::is_valid_utf8(value))
      return error("invalid UTF-8 was detected in one or more arguments");
    if (auto why = type_error(a.type(), value))
      return error(fmt::format("invalid value '{}' for '{}': {}", value, a.usage(), *why));
    m.values.push_back(std::move(value));
    return true;
  }

  bool store_option_value(std::size_t index, std::string value) {
    const Arg& a = current().command->args()[index];
    if (a.action() == ArgAction::Repeated && a.value_delimiter()) {
      std::size_t start = 0;
      while (true) {
        auto at = value.find(a.value_delimiter(), start);
        if (!store(index, value.substr(start, at == std::string::npos ? std::string::npos : at - start)))
          return false;
        if (at == std::string::npos) break;
        start = at + 1;
      }
      return true;
    }
    return store(index, std::move(value));
  }

  // An option occurrence; `attached` is the "=value" part when given.
  bool option(std::size_t index, std::string_view spelled, std::optional<std::string> attached,
              std::size_t& i) {
    const Arg& a = current().command->args()[index];
    ArgMatch& m = current().matches->slot(index);
    if (m.occurrences > 0 && a.action() != ArgAction::Repeated)
      return error(fmt::format("the argument '{}' cannot be used multiple times", a.usage()));
    if (a.action() == ArgAction::Flag) {
      if (attached)
        return error(fmt::format("unexpected value '{}' for '{}' found; no more were expected", *attached, spelled));
      m.occurrences++;
      return true;
    }
    std::string value;
    if (attached) {
      if (a.is_secret())
        result_.secret_spans.emplace_back(i, words_[i].size() - attached->size() + a.secret_offset(*attached));
      value = std::move(*attached);
    } else if (i + 1 < words_.size() && (a.allows_hyphen_value() || !looks_like_option(words_[i + 1]))) {
      value = words_[++i];
      if (a.is_secret()) result_.secret_spans.emplace_back(i, a.secret_offset(value));
    } else {
      return error(fmt::format("a value is required for '{}' but none was supplied", a.usage()));
    }
    m.occurrences++;
    return store_option_value(index, std::move(value));
  }

  bool long_option(std::size_t& i) {
    std::string_view word = words_[i];
    std::string_view body = word.substr(2);
    std::optional<std::string> attached;
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      attached = std::string(body.substr(eq + 1));
      body = body.substr(0, eq);
    }
    if (body == "help") {
      if (attached)
        return error(fmt::format("unexpected value '{}' for '--help' found; no more were expected", *attached));
      return help(path(), true);
    }
    const auto& args = current().command->args();
    for (std::size_t k = 0; k < args.size(); ++k)
      if (args[k].matches_long(body)) return option(k, word.substr(0, 2 + body.size()), std::move(attached), i);
    std::vector<std::string> names{"--help"};
    for (const auto& a : args)
      if (!a.is_positional() && !a.is_hidden()) names.push_back(a.long_flag());
    return unexpected(word, closest(std::string("--") + std::string(body), names));
  }

  bool short_option(std::size_t& i) {
    std::string_view word = words_[i];
    char letter = word[1];
    std::string_view rest = word.substr(2);
    if (letter == 'h' && rest.empty()) return help(path(), false);
    const auto& args = current().command->args();
    for (std::size_t k = 0; k < args.size(); ++k) {
      if (args[k].short_letter() != letter || args[k].is_positional()) continue;
      std::optional<std::string> attached;
      if (!rest.empty()) attached = std::string(rest.front() == '=' ? rest.substr(1) : rest);
      return option(k, word.substr(0, 2), std::move(attached), i);
    }
    return unexpected(word);
  }

  // The `help` sub-command: every later word names one more sub-command level.
  bool help_subcommand_words(std::size_t i) {
    CommandPath where = path();
    for (std::size_t k = i + 1; k < words_.size(); ++k) {
      const std::string& w = words_[k];
      if (looks_like_option(w)) {
        CommandPath help_path = where;
        help_path.push_back(&help_subcommand());
        return error_at(help_path, fmt::format("unexpected argument '{}' found", w));
      }
      const Command* sub = where.back()->find_subcommand(w);
      if (!sub && w == "help" && where.back()->has_subcommands()) sub = &help_subcommand();
      if (!sub) return unrecognized_at(where, w);
      where.push_back(sub);
    }
    return help(where, true);
  }

  bool unrecognized_at(const CommandPath& where, std::string_view word) {
    std::vector<std::string> names;
    for (const auto& s : where.back()->subcommands())
      if (!s.is_hidden()) names.push_back(std::string(s.name()));
    std::vector<std::string> tips;
    if (auto near = closest(word, names)) tips.push_back(fmt::format("a similar subcommand exists: '{}'", *near));
    return error_at(where, fmt::format("unrecognized subcommand '{}'", word), tips);
  }

  bool positional(std::size_t& i, bool only_positional) {
    Level& lvl = current();
    const Command& cmd = *lvl.command;
    const std::string& word = words_[i];
    if (!only_positional && cmd.has_subcommands()) {
      if (const Command* sub = cmd.find_subcommand(word)) {
        Matches& next = lvl.matches->choose_subcommand(*sub);
        levels_.push_back({sub, &next});
        return true;
      }
      if (word == "help") return help_subcommand_words(i);
    }
    const auto& args = cmd.args();
    std::size_t seen = 0;
    for (std::size_t k = 0; k < args.size(); ++k) {
      if (!args[k].is_positional()) continue;
      if (seen++ < lvl.next_positional) continue;
      ArgMatch& m = lvl.matches->slot(k);
      if (args[k].action() != ArgAction::Repeated) lvl.next_positional++;
      if (args[k].is_secret()) result_.secret_spans.emplace_back(i, args[k].secret_offset(word));
      m.occurrences++;
      return store(k, word);
    }
    bool has_positionals = std::any_of(args.begin(), args.end(), [](const Arg& a) { return a.is_positional(); });
    if (!only_positional && cmd.has_subcommands() && !has_positionals) return unrecognized_at(path(), word);
    return unexpected(word);
  }

  bool walk() {
    bool only_positional = false;
    for (std::size_t i = 0; i < words_.size(); ++i) {
      current().had_words = true;
      const std::string& w = words_[i];
      bool ok;
      if (only_positional) {
        ok = positional(i, true);
      } else if (w == "--") {
        only_positional = true;
        continue;
      } else if (w.starts_with("--")) {
        ok = long_option(i);
      } else if (looks_like_option(w)) {
        ok = short_option(i);
      } else {
        ok = positional(i, false);
      }
      if (!ok) return false;
    }
    return true;
  }

  bool finish() {
    for (std::size_t depth = 0; depth < levels_.size(); ++depth) {
      Level& lvl = levels_[depth];
      const Command& cmd = *lvl.command;
      Matches& m = *lvl.matches;
      CommandPath where(levels_.size(), nullptr);
      for (std::size_t k = 0; k <= depth; ++k) where[k] = levels_[k].command;
      where.resize(depth + 1);

      const auto& args = cmd.args();
      for (std::size_t k = 0; k < args.size(); ++k) {
        ArgMatch& slot = m.slot(k);
        if (slot.occurrences == 0 && args[k].has_default()) {
          slot.values.assign(1, std::string(args[k].default_text()));
          slot.from_default = true;
        }
      }

      bool chose = m.subcommand() != nullptr;
      if (cmd.is_subcommand_required() && !chose) {
        if (!lvl.had_words) {
          result_.kind = ParseResult::Kind::BareHelp;
          result_.output = render_help(where, false);
          return false;
        }
        std::string names;
        for (const auto& s : cmd.subcommands()) {
          if (s.is_hidden()) continue;
          names += std::string(s.name()) + ", ";
        }
        names += "help";
        return error_at(where, fmt::format("'{}' requires a subcommand but one was not provided\n  [subcommands: {}]",
                                           path_text(where), names));
      }

      for (std::size_t k = 0; k < args.size(); ++k) {
        if (m.slot(k).occurrences == 0) continue;
        for (auto other_id : args[k].conflicts()) {
          int o = cmd.arg_index(other_id);
          if (o >= 0 && m.slot(static_cast<std::size_t>(o)).occurrences > 0)
            return error_at(where, fmt::format("the argument '{}' cannot be used with '{}'", args[k].usage(),
                                               args[static_cast<std::size_t>(o)].usage()));
        }
      }

      std::vector<std::string> missing;
      for (std::size_t k = 0; k < args.size(); ++k) {
        const Arg& a = args[k];
        if (!a.is_required() || m.slot(k).occurrences > 0 || a.has_default()) continue;
        bool lifted = std::any_of(a.required_unless_ids().begin(), a.required_unless_ids().end(),
                                  [&](std::string_view id) { return m.given(id); });
        if (lifted) continue;
        std::string form = a.usage();
        if (a.is_positional() && form.front() == '[')  // required-unless positionals show as required here
          form = fmt::format("<{}>{}", a.value_label(), a.action() == ArgAction::Repeated ? "..." : "");
        missing.push_back(std::move(form));
      }
      if (!missing.empty()) {
        std::string msg = "the following required arguments were not provided:";
        for (const auto& f : missing) msg += "\n  " + f;
        return error_at(where, msg);
      }
    }
    return true;
  }

  std::span<const std::string> words_;
  ParseResult result_;
  std::vector<Level> levels_;
};

}  // namespace

std::optional<std::string> value_type_error(ValueType type, std::string_view text) { return type_error(type, text); }

std::vector<std::string> masked_words(std::span<const std::string> words, const ParseResult& parsed) {
  std::vector<std::string> out(words.begin(), words.end());
  for (auto [index, offset] : parsed.secret_spans) {
    if (index >= out.size() || offset > out[index].size()) continue;
    out[index] = out[index].substr(0, offset) + mask_secret(out[index].substr(offset));
  }
  return out;
}

ParseResult parse_command_line(const Command& root, std::span<const std::string> words) {
  return Parser(root, words).run();
}

}  // namespace orv::cli
