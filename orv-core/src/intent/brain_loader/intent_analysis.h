// The intent analysis answer of the local HTTP API: which stored intent
// mappings the brain loader's intent resolution finds for one sentence, with
// their keyword, stored tool parameters and confidence. Nothing runs: the
// resolution is asked in its read-only mode, so an "add intent" or "remove
// intent" sentence is looked up like any other and changes no mapping.
//
// Each call builds a loader of its own and drops it with the answer; calls
// may run at once on one Database. Thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "brain_loader/records.h"

namespace orv::db {
class Database;
}
namespace orv::connection_pool {
class ConnectionPool;
}

namespace orv::brain_loader {

struct AnalysisAnswer {
  int status = 500;
  std::string content_type;  // "application/json", or "text/plain" for a refused body
  std::string body;
};

// The request body, a JSON object with the text member "query" (others are
// ignored), answered:
// - 200 {"data":{"matches":[...],"query":<the query unchanged>},"ok":true}
//   when mappings match;
// - 500 {"error":<text>,"ok":false} when the resolution answers otherwise
//   (no match, an intent command's answer, a read error);
// - 400 with a plain-text reason when the body is not such an object.
// Keys in byte order, compact, no line end. `pool` null: the process-wide
// pool.
AnalysisAnswer analyze_intents(std::shared_ptr<db::Database> db, std::string_view body,
                               std::shared_ptr<connection_pool::ConnectionPool> pool = nullptr);

// One object per match, in order: "confidence" (null when not finite),
// "keyword", "parameters" (the stored JSON text as a string, or null),
// "server", "tool".
nlohmann::json matches_to_json(const std::vector<IntentMatch>& matches);

}  // namespace orv::brain_loader
