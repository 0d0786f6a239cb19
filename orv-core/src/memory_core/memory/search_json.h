// The JSON forms of search records as they leave the process (daemon
// replies, the local API's memory routes, `mem search`). Two ways of
// writing that agree on keys and values: straight to text with members in
// declaration order, and as an in-memory value whose keys sort. Absent
// optionals are null, except SearchResult's "source_ref" and the
// breakdown's "key_hit" and "rerank", which are left out; numbers that are
// not finite are null. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "memory/search_result.h"
#include "util/error.h"

namespace orv::memory {

// One library document (a memory_sources row) of the page-match answer.
struct PageDocument {
  static constexpr std::string_view kName = "PageDocument";
  std::int64_t id = 0;
  std::string name;  // display_name
  std::string kind;
  std::int64_t chunk_count = 0;
  std::optional<std::string> source_url;
  std::optional<std::string> created_at;
  void fields(auto& f) {
    f.required("id", id);
    f.required("name", name);
    f.required("kind", kind);
    f.required("chunk_count", chunk_count);
    f("source_url", source_url);
    f("created_at", created_at);
  }
  friend bool operator==(const PageDocument&, const PageDocument&) = default;
};

// Straight to text. Fails only on text that is not valid UTF-8.
Result<std::string> json_text(const SearchResult& result);
Result<std::string> json_text(const ScoreBreakdown& parts);
Result<std::string> json_text(const KeyHit& key);
Result<std::string> json_text(const PageDocument& document);
// A JSON array in list order.
Result<std::string> json_text(std::span<const SearchResult> results);

// As in-memory values; never fails.
nlohmann::json json_value(const SearchResult& result);
nlohmann::json json_value(const ScoreBreakdown& parts);
nlohmann::json json_value(const KeyHit& key);
nlohmann::json json_value(const PageDocument& document);
nlohmann::json json_value(std::span<const SearchResult> results);

// The value as compact text; the writer's failure (invalid UTF-8) as error.
Result<std::string> json_value_text(const nlohmann::json& value);
// Byte for byte the text of json_value(results), written without building
// the value; fails only on text that is not valid UTF-8.
Result<std::string> json_value_dump(std::span<const SearchResult> results);

}  // namespace orv::memory
