// `mem refs`; see refs.h.
#include "cli/mem/refs.h"

#include <fmt/format.h>

#include <ostream>
#include <utility>

#include "db/database.h"
#include "memory/record_ops.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::cli::mem {

// Finds stored references by a text query and prints them as a JSON array or a readable list. refs
// opens the database immutable, has refs_patterns build two LIKE patterns, passes both to
// find_refs and formats the rows. The two error builders put a fixed prefix before the whole chain
// of the cause.
Error memory_db_readonly_error(const Error& cause) {
  return Error("memory.db readonly open failed: " + cause.chain());
}

Error memory_db_writable_error(const Error& cause) {
  return Error("memory.db writable open failed: " + cause.chain());
}

std::pair<std::string, std::string> refs_patterns(std::string_view query) {
  // Each round drops the full UTF-8 length of the sign, not one byte. "§§4.2" gives "%§§4.2%" and
  // "%4.2%"; a query without a leading sign gives the same pattern twice.
  std::string_view bare = query;
  while (bare.starts_with("§")) bare.remove_prefix(std::string_view("§").size());
  return {fmt::format("%{}%", query), fmt::format("%{}%", bare)};
}

Status refs(const std::filesystem::path& memory_db, std::string_view query, bool json, std::ostream& out) {
  auto db = db::Database::open_immutable(util::path_text(memory_db));
  if (!db) return fail(memory_db_readonly_error(db.error()));
  const auto [with_sign, without_sign] = refs_patterns(query);
  auto rows = memory::record_ops::find_refs(**db, with_sign, without_sign);
  if (!rows) return fail(rows.error());

  // Handled before the empty check, so a query without matches prints an empty array and never the
  // hint.
  if (json) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& r : *rows)
      list.push_back({{"kind", r.kind},
                      {"raw", r.raw},
                      {"target", util::json_or_null<nlohmann::ordered_json>(r.target)},
                      {"path", r.path},
                      {"start_line", r.start_line},
                      {"end_line", r.end_line}});
    // With the replace handler, invalid UTF-8 in a stored text becomes the replacement character;
    // the default handler would throw.
    out << list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    return {};
  }
  if (rows->empty()) {
    out << fmt::format("No refs matching '{}' found.\n", query)
        << "Hint: if you just edited memory, run `orv-core mem flush` or restart the daemon to trigger a sync.\n";
    return {};
  }
  out << fmt::format("{} ref(s) matching '{}':\n\n", rows->size(), query);
  for (const auto& r : *rows)
    out << fmt::format("  [{}] {}\n    in {}:{}-{}\n    → {}\n\n", r.kind, r.raw, r.path, r.start_line, r.end_line,
                       r.target.value_or("(unresolved)"));
  return {};
}

}  // namespace orv::cli::mem
