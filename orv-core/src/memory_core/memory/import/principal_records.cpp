// Writing a principal's source entries and its `sources.json`.
#include "memory/import/principal_records.h"

#include "util/json_instances.h"

namespace orv::memory::import::principal {

// Builds a principal's index as ordered JSON, so members come out in the order they are put in,
// while the entries follow the sorted map.
nlohmann::ordered_json source_entry_json(const SourceEntry& entry) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["file"] = entry.file;
  if (entry.hash) out["hash"] = *entry.hash;
  return out;
}

std::string sources_json_text(const PrincipalSources& sources) {
  nlohmann::ordered_json by_key = nlohmann::ordered_json::object();
  for (const auto& [key, entry] : sources.sources) by_key[key] = source_entry_json(entry);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["principal"] = sources.principal;
  out["sources"] = std::move(by_key);
  // Bytes that are not valid UTF-8 are written as U+FFFD, where the default handler would throw.
  return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace orv::memory::import::principal
