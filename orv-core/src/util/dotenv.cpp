// .env parsing and loading; see dotenv.h.
#include "util/dotenv.h"

#include <system_error>

#include "util/env.h"
#include "util/file.h"

namespace orv::dotenv {
namespace {

// Reads KEY=VALUE text line by line and puts the assignments into the process environment. Each
// line is trimmed, stripped of a leading export and split at its first "="; the value is tried as
// a quoted one and otherwise read as plain text with its comment cut off. Loading applies the
// parsed pairs in file order, while a separate search climbs from a folder towards the root to
// find one that holds a .env file.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Returns the unquoted value, or nothing when `v` does not open with a quote
// that is closed on the line.
std::optional<std::string> quoted_value(std::string_view v) {
  if (v.empty() || (v.front() != '"' && v.front() != '\'')) return std::nullopt;
  const char q = v.front();
  std::string out;
  for (std::size_t i = 1; i < v.size(); ++i) {
    char c = v[i];
    if (c == q) return out;
    // Only these three escapes are decoded, and only in double quotes. In any other pair the
    // backslash stays, so `"a\tb"` keeps the backslash and the "t".
    if (q == '"' && c == '\\' && i + 1 < v.size()) {
      char n = v[i + 1];
      if (n == 'n' || n == '"' || n == '\\') {
        out += n == 'n' ? '\n' : n;
        ++i;
        continue;
      }
    }
    out += c;
  }
  // The quote was never closed, so the caller reads the value as unquoted and the opening quote
  // stays in it.
  return std::nullopt;
}

std::string unquoted_value(std::string_view v) {
  // Starting at 1 keeps a "#" that opens the value, as in `#fff`. `a#b` is also kept whole, while
  // `a #b` gives "a".
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (v[i] == '#' && is_blank(v[i - 1])) {
      v = v.substr(0, i);
      break;
    }
  }
  return std::string(trim(v));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);

    // Carriage return counts as blank, so lines ending in CRLF lose it here.
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    // The blank after the word is required, so `exported=1` and `export=1` keep their full keys.
    if (line.starts_with("export") && line.size() > 6 && is_blank(line[6])) {
      line = trim(line.substr(7));
    }
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto key = trim(line.substr(0, eq));
    bool bad_key = key.empty();
    // A blank inside the key rejects the line, as in `A B=1`.
    for (char c : key) bad_key = bad_key || is_blank(c) || c == '\0';
    if (bad_key) continue;

    auto raw = trim(line.substr(eq + 1));
    std::string value;
    if (auto q = quoted_value(raw)) {
      value = std::move(*q);
    } else {
      value = unquoted_value(raw);
    }
    out.emplace_back(std::string(key), std::move(value));
  }
  return out;
}

std::size_t load_file(const std::filesystem::path& path, bool override_existing) {
  auto text = util::read_file(path);
  if (!text) return 0;

  std::size_t set_count = 0;
  for (const auto& [key, value] : parse(*text)) {
    // Looked up for each pair, so a repeated key meets its own earlier assignment: `A=1` then
    // `A=2` leaves 1 and counts 1, or with `override_existing` leaves 2 and counts 2.
    if (!override_existing && env::is_set(key)) continue;
    // env::set ignores such values, so they are skipped before they can be counted.
    if (value.find('\0') != std::string::npos) continue;
    env::set(key, value);
    ++set_count;
  }
  return set_count;
}

std::optional<std::filesystem::path> find_upwards(
    const std::filesystem::path& start_folder,
    const std::function<bool(const std::filesystem::path&)>& accept) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::absolute(start_folder, ec);
  if (ec) return std::nullopt;
  folder = folder.lexically_normal();
  // A path such as "/a/b/" has no file name and its parent is "/a/b"; dropping the slash avoids
  // testing the same folder twice.
  if (folder.has_filename() == false && folder != folder.root_path()) folder = folder.parent_path();
  for (;;) {
    std::error_code fec;
    // An error while looking counts as no file here, and the climb goes on.
    if (std::filesystem::is_regular_file(folder / ".env", fec) && (!accept || accept(folder))) {
      return folder;
    }
    auto parent = folder.parent_path();
    // The root is its own parent, which ends the climb.
    if (parent == folder || parent.empty()) return std::nullopt;
    folder = std::move(parent);
  }
}

}  // namespace orv::dotenv
