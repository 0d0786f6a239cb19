// The JSON form of a `summaries` report row.
#include "cli/summaries/report_row.h"

#include "util/json_instances.h"

namespace orv::cli::summaries {

namespace {

nlohmann::json optional_int(const std::optional<std::int64_t>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json();
}

}  // namespace

nlohmann::json report_row_json(const SummaryReportRow& row) {
  return {{"conversation_id", row.conversation_id},
          {"messages", row.messages},
          {"covered_count", row.covered_count},
          {"chars", row.chars},
          {"model", row.model},
          {"decisions", row.decisions},
          {"open_asks", row.open_asks},
          {"entities", row.entities},
          {"dropped_items", row.dropped_items},
          {"judge_ok", optional_int(row.judge_ok)},
          {"judge_total", optional_int(row.judge_total)},
          {"updated_at", row.updated_at},
          {"history_before", optional_int(row.history_before)},
          {"cold_before", row.cold_before},
          {"history_after", row.history_after}};
}

}  // namespace orv::cli::summaries
