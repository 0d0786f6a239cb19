// Compiling and matching gitignore patterns.
#include "memory/scanner_glob.h"

#include <array>
#include <utility>

namespace orv::memory::scanner {
namespace {

using Token = GlobRule::Token;
using Kind = Token::Kind;

Token simple(Kind kind, char byte = 0) {
  Token t;
  t.kind = kind;
  t.byte = byte;
  return t;
}

// Ranges are stored flat, two bytes each, because in_class reads the set in steps of two. Every
// addition must keep the length even: "[a-cx]" becomes "acxx".
void add_range(std::string& set, char lo, char hi) {
  set += lo;
  set += hi;
}

// The ASCII ranges of a [:name:] class; false for an unknown name.
bool add_named_class(std::string& set, std::string_view name) {
  struct Named {
    std::string_view name;
    std::string_view ranges;
  };
  // Each ranges text is a run of low-high pairs, so "!/:@[`{~" is four ranges. "cntrl" gives its
  // length because its first byte is zero, which would end a plain C string at once.
  static constexpr std::array<Named, 12> kClasses = {{
      {"alnum", "09AZaz"},
      {"alpha", "AZaz"},
      {"blank", "  \t\t"},
      {"cntrl", std::string_view("\x00\x1f\x7f\x7f", 4)},
      {"digit", "09"},
      {"graph", "!~"},
      {"lower", "az"},
      {"print", " ~"},
      {"punct", "!/:@[`{~"},
      {"space", "\t\r  "},
      {"upper", "AZ"},
      {"xdigit", "09AFaf"},
  }};
  for (const auto& c : kClasses) {
    if (c.name == name) {
      set += c.ranges;
      return true;
    }
  }
  return false;
}

// Reads the class that starts at p[i] == '['; i ends after its ']'.
Result<Token> read_class(std::string_view p, std::size_t& i) {
  Token t;
  t.kind = Kind::Class;
  std::size_t j = i + 1;
  if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
    t.negated = true;
    ++j;
  }
  // A "]" in first place, also after "!" or "^", is a member and not the end: "[]a]" matches "]"
  // or "a".
  bool first = true;
  for (;;) {
    if (j >= p.size()) return fail("unclosed character class");
    char c = p[j];
    if (c == ']' && !first) break;
    first = false;
    if (c == '[' && j + 1 < p.size() && p[j + 1] == ':') {
      // Without a closing ":]" the "[" falls through and becomes an ordinary member.
      const auto close = p.find(":]", j + 2);
      if (close != std::string_view::npos) {
        if (!add_named_class(t.set, p.substr(j + 2, close - j - 2)))
          return fail("unknown character class");
        j = close + 2;
        continue;
      }
    }
    if (c == '\\') {
      if (++j >= p.size()) return fail("unclosed character class");
      c = p[j];
    }
    // A "-" makes a range only with a byte after it other than "]", so "[a-]" holds "a" and "-". A
    // reversed range such as "z-a" is stored too, but no byte can satisfy it.
    if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
      std::size_t k = j + 2;
      if (p[k] == '\\' && ++k >= p.size()) return fail("unclosed character class");
      add_range(t.set, c, p[k]);
      j = k + 1;
    } else {
      add_range(t.set, c, c);
      ++j;
    }
  }
  i = j + 1;
  return t;
}

Result<std::vector<Token>> tokenize(std::string_view p) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '\\') {
      if (i + 1 >= p.size()) return fail("trailing backslash");
      out.push_back(simple(Kind::Literal, p[i + 1]));
      i += 2;
    } else if (c == '?') {
      out.push_back(simple(Kind::AnyOne));
      ++i;
    } else if (c == '*') {
      std::size_t run = 0;
      while (i + run < p.size() && p[i + run] == '*') ++run;
      // Two or more stars are special only as a whole component. Elsewhere, as in "a**b", the run
      // acts as one "*". Testing at_end first also keeps p[i + run] in range in the next branch.
      const bool starts_component = i == 0 || p[i - 1] == '/';
      const bool at_end = i + run == p.size();
      if (run >= 2 && starts_component && at_end) {
        out.push_back(simple(Kind::Rest));
        i += run;
      } else if (run >= 2 && starts_component && p[i + run] == '/') {
        out.push_back(simple(Kind::AnyDirs));
        i += run + 1;
      } else {
        out.push_back(simple(Kind::Star));
        i += run;
      }
    } else if (c == '[') {
      auto t = read_class(p, i);
      if (!t) return fail(t.error());
      out.push_back(std::move(*t));
    } else {
      out.push_back(simple(Kind::Literal, c));
      ++i;
    }
  }
  return out;
}

bool in_class(const Token& t, char c) {
  // Bytes are compared unsigned, since a signed char would put those from 0x80 up below the ASCII
  // ones.
  const auto u = static_cast<unsigned char>(c);
  bool hit = false;
  for (std::size_t k = 0; k + 1 < t.set.size() && !hit; k += 2) {
    hit =
        u >= static_cast<unsigned char>(t.set[k]) && u <= static_cast<unsigned char>(t.set[k + 1]);
  }
  return hit != t.negated;
}

// Matches tokens from ti on against the rest of the path. Single-byte tokens are consumed in the
// loop; Star and AnyDirs recurse to try each possible end. Success needs the whole text used up,
// unless Rest is reached.
bool match_from(const std::vector<Token>& tokens, std::size_t ti, std::string_view s) {
  for (; ti < tokens.size(); ++ti) {
    const Token& t = tokens[ti];
    switch (t.kind) {
      case Kind::Literal:
        if (s.empty() || s.front() != t.byte) return false;
        s.remove_prefix(1);
        break;
      case Kind::AnyOne:
        if (s.empty() || s.front() == '/') return false;
        s.remove_prefix(1);
        break;
      case Kind::Class:
        if (s.empty() || s.front() == '/' || !in_class(t, s.front())) return false;
        s.remove_prefix(1);
        break;
      case Kind::Star:
        // Tries the shortest run first. The rest is tried before the stop test, so a star can end
        // just before a slash or at the end of the text but never cross a slash. For "*.md" on
        // "a.md", k = 0 fails and k = 1 matches.
        for (std::size_t k = 0;; ++k) {
          if (match_from(tokens, ti + 1, s.substr(k))) return true;
          if (k == s.size() || s[k] == '/') return false;
        }
      case Kind::AnyDirs:
        if (match_from(tokens, ti + 1, s)) return true;
        // Resumes only just after a slash, so that the next token begins at the start of a
        // component.
        for (std::size_t k = 0; k < s.size(); ++k) {
          if (s[k] == '/' && match_from(tokens, ti + 1, s.substr(k + 1))) return true;
        }
        return false;
      case Kind::Rest:
        // tokenize makes Rest only at the end of a pattern, so nothing is left to check.
        return true;
    }
  }
  return s.empty();
}

// Git drops trailing blanks of a line unless a backslash escapes them.
std::string_view trim_trailing_spaces(std::string_view line) {
  // Length of the text to keep. For "foo" followed by a backslash and two spaces, the escape sets
  // it to 5, and the second space is dropped. A lone final backslash is kept, which makes compile
  // reject the line.
  std::size_t keep = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      keep = i + 2;
      ++i;
    } else if (line[i] != ' ') {
      keep = i + 1;
    }
  }
  return line.substr(0, keep);
}

}  // namespace

Result<GlobRule> GlobRule::compile(std::string_view pattern) {
  GlobRule rule;
  if (pattern.starts_with('!')) {
    rule.negated_ = true;
    pattern.remove_prefix(1);
  }
  if (pattern.ends_with('/')) {
    rule.dir_only_ = true;
    pattern.remove_suffix(1);
  }
  // The trailing slash is gone by now but the leading one is not: "drafts/" stays unanchored,
  // while "/drafts" is anchored.
  rule.anchored_ = pattern.contains('/');
  if (pattern.starts_with('/')) pattern.remove_prefix(1);
  if (pattern.empty()) return fail("empty pattern");
  auto tokens = tokenize(pattern);
  if (!tokens) return fail(tokens.error());
  rule.tokens_ = std::move(*tokens);
  return rule;
}

std::optional<GlobRule> GlobRule::parse_line(std::string_view line) {
  // This test comes before trimming, and only a "#" in the first column counts. A name starting
  // with "#" can be written with a backslash before it.
  if (line.empty() || line.front() == '#') return std::nullopt;
  line = trim_trailing_spaces(line);
  if (line.empty()) return std::nullopt;
  auto rule = compile(line);
  if (!rule) return std::nullopt;
  return std::move(*rule);
}

bool GlobRule::matches(std::string_view relative, bool is_dir) const {
  if (dir_only_ && !is_dir) return false;
  if (!anchored_) {
    if (const auto slash = relative.rfind('/'); slash != std::string_view::npos)
      relative.remove_prefix(slash + 1);
  }
  return match_from(tokens_, 0, relative);
}

IgnoreFile IgnoreFile::parse(std::string_view text) {
  IgnoreFile file;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    if (auto rule = GlobRule::parse_line(text.substr(0, nl)))
      file.rules.push_back(std::move(*rule));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  }
  return file;
}

std::optional<bool> IgnoreFile::decide(std::string_view relative, bool is_dir) const {
  // Searching backwards makes the first hit the last matching rule: with "*.md" followed by
  // "!a.md", "a.md" gives false and "b.md" gives true. An empty result lets the caller ask a less
  // specific file.
  for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
    if (it->matches(relative, is_dir)) return !it->negated();
  }
  return std::nullopt;
}

}  // namespace orv::memory::scanner
