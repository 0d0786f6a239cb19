// What a registered server offered the last time it was asked (`tools`,
// `prompts`, `resources`), as the catalogue reads of Database return it when
// they do not hand back the MCP client's own records (records/mcp_catalogue.h).
// Plain values that own their texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::db {

// One stored tool with the name of its server. Texts are as stored: an empty
// description or schema stays empty; only NULL reads as absent. The schema is
// JSON text, not parsed.
struct ToolCatalogEntry {
  std::string server;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> input_schema;

  friend bool operator==(const ToolCatalogEntry&, const ToolCatalogEntry&) = default;
};

// One stored tool as Database::visit_catalog_tools shows it: views into the
// row being read, valid during the visit only.
struct ToolCatalogView {
  std::string_view server;
  std::string_view name;
  std::optional<std::string_view> description;
  std::optional<std::string_view> input_schema;
};

// A server that offers a tool of a given name, with that tool's texts.
struct ToolProviderRow {
  std::string server;
  std::optional<std::string> description;
  std::optional<std::string> input_schema;

  friend bool operator==(const ToolProviderRow&, const ToolProviderRow&) = default;
};

// How many tools, prompts and resources a server has stored.
struct CapabilityCounts {
  std::int64_t tools_count = 0;
  std::int64_t prompts_count = 0;
  std::int64_t resources_count = 0;

  friend bool operator==(const CapabilityCounts&, const CapabilityCounts&) = default;
};

}  // namespace orv::db
