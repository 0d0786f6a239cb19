// Row identifiers.
#include "cli/mem/row_ids.h"

#include "util/json_instances.h"

namespace orv::cli::mem {

// Pushes exactly one entry for each row, missing ids included, so entry i of the answer belongs to
// row i of the input.
nlohmann::json row_ids(const nlohmann::json& rows) {
  auto ids = nlohmann::json::array();
  if (!rows.is_array()) return ids;
  for (const auto& row : rows) {
    const auto id = row.is_object() ? row.find("id") : row.end();
    ids.push_back(row.is_object() && id != row.end() ? *id : nlohmann::json(nullptr));
  }
  return ids;
}

}  // namespace orv::cli::mem
