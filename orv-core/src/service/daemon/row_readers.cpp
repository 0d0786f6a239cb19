// Row readers and small text routines.
#include "daemon/row_readers.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <limits>

#include "memory/bullet_tags.h"
#include "sqlite/sqlite.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::daemon {
namespace {

// Reads database rows into structs or a map, and formats and matches short texts. The strict
// readers share read_all, which steps the statement and passes each row to a lambda that picks
// columns by index; 32-bit integers go through to_i32, so 2147483648 ends the read with an error
// naming its column. collect_id_map has its own loop, which skips what it cannot read. The text
// routines use no database. A reader consumes its statement from the current position and leaves
// preparing it to the caller.
Result<std::int32_t> to_i32(const sqlite::Statement& st, int column, std::int64_t v) {
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return fail(Error(fmt::format("Integer {} out of range at index: {}, name: {}", v, column,
                                  st.column_name(column))));
  return static_cast<std::int32_t>(v);
}

Result<std::int32_t> read_i32(const sqlite::Statement& st, int column) {
  auto v = st.read_int(column);
  if (!v) return fail(v.error());
  return to_i32(st, column, *v);
}

Result<std::optional<std::int32_t>> read_optional_i32(const sqlite::Statement& st, int column) {
  auto v = st.read_optional_int(column);
  if (!v) return fail(v.error());
  // NULL is a success that holds an empty optional, so callers can tell it from a failed read,
  // which returns above.
  if (!*v) return std::optional<std::int32_t>{};
  auto n = to_i32(st, column, **v);
  if (!n) return fail(n.error());
  return std::optional<std::int32_t>{*n};
}

// Reads every row through `one`, stopping at the first failure.
template <class Row, class F>
Result<std::vector<Row>> read_all(sqlite::Statement& rows, F&& one) {
  std::vector<Row> out;
  for (;;) {
    auto more = rows.step();
    if (!more) return fail(more.error());
    if (!*more) return out;
    auto row = one(rows);
    // Returning here drops the rows gathered so far, so a caller gets the full list or an error
    // and never a partial list.
    if (!row) return fail(row.error());
    out.push_back(*std::move(row));
  }
}

// Works on bytes, so each byte of a non-ASCII character is refused and the limit is 200 bytes. An
// empty label passes, because the loop finds nothing to refuse.
bool page_label_ok(std::string_view label) {
  if (label.size() > 200) return false;
  for (char c : label) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("-./:@_").find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

Result<std::vector<CoreCacheRow>> read_core_cache_rows(sqlite::Statement& rows) {
  return read_all<CoreCacheRow>(rows, [](const sqlite::Statement& st) -> Result<CoreCacheRow> {
    CoreCacheRow row;
    // The indexes follow the column order of the caller's SELECT, not column names; reordering
    // that SELECT would put texts in the wrong fields without an error.
    for (auto [column, field] : {std::pair{0, &row.presence_key}, std::pair{1, &row.memories_json},
                                 std::pair{2, &row.expires_at}}) {
      auto v = st.read_text(column);
      if (!v) return fail(v.error());
      *field = *std::move(v);
    }
    return row;
  });
}

Result<std::vector<CoreChunkRow>> read_core_chunk_rows(sqlite::Statement& rows) {
  return read_all<CoreChunkRow>(rows, [](const sqlite::Statement& st) -> Result<CoreChunkRow> {
    CoreChunkRow row;
    for (auto [column, field] :
         {std::pair{0, &row.id}, std::pair{1, &row.path}, std::pair{4, &row.text},
          std::pair{5, &row.hash}, std::pair{6, &row.model}}) {
      auto v = st.read_text(column);
      if (!v) return fail(v.error());
      *field = *std::move(v);
    }
    // Columns 2 and 3 may be NULL and column 7 may not, which is why they are read apart from the
    // text columns and through different helpers.
    auto start = read_optional_i32(st, 2);
    if (!start) return fail(start.error());
    auto end = read_optional_i32(st, 3);
    if (!end) return fail(end.error());
    auto archived = read_i32(st, 7);
    if (!archived) return fail(archived.error());
    row.start_line = *start;
    row.end_line = *end;
    row.archived = *archived;
    return row;
  });
}

std::map<std::string, std::string> collect_id_map(sqlite::Statement& rows) {
  std::map<std::string, std::string> out;
  for (;;) {
    auto more = rows.step();
    // An error while stepping ends the loop just as the last row does, and the pairs read up to
    // then are returned.
    if (!more || !*more) return out;
    auto key = rows.read_text(0);
    auto value = rows.read_text(1);
    if (key && value) out.insert_or_assign(*std::move(key), *std::move(value));
  }
}

std::vector<std::string> text_blocks(const nlohmann::json& blocks) {
  std::vector<std::string> out;
  if (!blocks.is_array()) return out;
  for (const auto& block : blocks) {
    if (!block.is_object()) continue;
    const auto type = block.find("type");
    const auto text = block.find("text");
    // Both keys must be present before either iterator is dereferenced below.
    if (type == block.end() || text == block.end()) continue;
    if (type->is_string() && type->get_ref<const std::string&>() == "text" && text->is_string())
      out.push_back(text->get<std::string>());
  }
  return out;
}

std::vector<std::string> format_bullet(std::span<const std::string> bullets,
                                       const BulletContext& context) {
  const std::string ref_part = context.reference ? " ref:" + *context.reference : std::string();
  const std::string page_part =
      page_label_ok(context.page_label) ? " page:" + context.page_label : std::string();
  std::vector<std::string> out;
  out.reserve(bullets.size());
  for (const auto& bullet : bullets) {
    // Strips repeated "- " markers before trimming, so "- - x" becomes "x", while "  - x" keeps
    // its dash because the leading spaces hide it from the loop.
    std::string_view rest = bullet;
    while (rest.starts_with("- ")) rest.remove_prefix(2);
    rest = util::trim(rest);
    // The category is taken from the stripped text; with the "- " still in front, the tag would
    // not be at the start.
    const bool preference = memory::bullet_category(rest) == "PREF";
    std::string line = "- scope:" + context.scope;
    if (context.project && !preference) line += " project:" + *context.project;
    line += ref_part;
    line += page_part;
    // The annotations are joined without a separator, so each must bring its own leading space, as
    // in " via:wa".
    line += context.annotation_a;
    line += context.annotation_b;
    line += " | ";
    line += rest;
    out.push_back(std::move(line));
  }
  return out;
}

bool lens_url_matches(std::string_view pattern, std::string_view url) {
  if (url.starts_with("https://"))
    url.remove_prefix(8);
  else if (url.starts_with("http://"))
    url.remove_prefix(7);
  std::string expr = "^";
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '*') {
      if (i + 1 < pattern.size() && pattern[i + 1] == '*') {
        expr += ".*";
        // Skips the second star, which would otherwise be translated again as a single one.
        ++i;
      } else {
        expr += "[^/]*";
      }
    } else if (std::string_view("$()+.?[\\]^{|}").find(c) != std::string_view::npos) {
      // Escaping keeps a literal character from acting as an operator; an unescaped dot would let
      // "example.com" match "exampleXcom".
      expr += '\\';
      expr += c;
    } else {
      expr += c;
    }
  }
  expr += '$';
  RE2::Options options;
  options.set_log_errors(false);
  const RE2 re(expr, options);
  // RE2 reports an expression it cannot compile, such as one with invalid UTF-8, through ok() and
  // not by throwing; such a pattern matches nothing.
  if (!re.ok()) return false;
  return RE2::FullMatch(re2::StringPiece(url.data(), url.size()), re);
}

}  // namespace orv::daemon
