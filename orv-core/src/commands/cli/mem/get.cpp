// `mem get`; see get.h.
#include "cli/mem/get.h"

#include <fmt/format.h>

#include <ostream>

#include "db/database.h"
#include "memory/record_ops.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::cli::mem {

Status get(const std::filesystem::path& memory_db, std::string_view key, bool json, std::ostream& out) {
  const std::string path = util::path_text(memory_db);
  auto db = db::Database::open_immutable(path);
  // The second open replaces the first result, so the snapshot's error is dropped and only a
  // failure of this open is reported.
  if (!db) db = db::Database::new_memory(path);
  if (!db) return fail(db.error());

  auto rows = memory::record_ops::get_chunks(**db, key);
  if (!rows) return fail(rows.error());

  if (json) {
    // ordered_json keeps members in the order they are written, so each row reads id, path, scope,
    // text; plain nlohmann::json would sort them by name.
    auto results = nlohmann::ordered_json::array();
    for (const auto& row : *rows)
      results.push_back({{"id", row.id}, {"path", row.path}, {"scope", util::json_or_null<nlohmann::ordered_json>(row.scope)},
                         {"text", row.text}});
    const nlohmann::ordered_json answer{{"count", rows->size()}, {"results", std::move(results)}};
    out << answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    return {};
  }
  // Finding nothing is a success, not an error. The JSON form above has no such message and
  // answers with a count of 0 and an empty array.
  if (rows->empty()) {
    out << fmt::format("no memory found for '{}'\n", key);
    return {};
  }
  for (const auto& row : *rows) out << fmt::format("[{}] {}\n{}\n\n", row.scope.value_or(""), row.path, row.text);
  return {};
}

}  // namespace orv::cli::mem
