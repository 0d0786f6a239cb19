// One row of the `summaries` report: a conversation's stored summary with
// the counts the report adds around it, and the row's JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace orv::cli::summaries {

struct SummaryReportRow {
  std::string conversation_id;
  std::int64_t messages = 0;
  std::int64_t covered_count = 0;
  std::int64_t chars = 0;
  std::string model;
  std::uint64_t decisions = 0;
  std::uint64_t open_asks = 0;
  std::uint64_t entities = 0;
  std::int64_t dropped_items = 0;
  std::optional<std::int64_t> judge_ok;  // none while the judge has not run
  std::optional<std::int64_t> judge_total;
  std::string updated_at;
  std::optional<std::int64_t> history_before;
  std::int64_t cold_before = 0;
  std::int64_t history_after = 0;

  friend bool operator==(const SummaryReportRow&, const SummaryReportRow&) = default;
};

// The row as a JSON object keyed by the field names: every key present
// (an absent optional as null, an empty text as ""), and the keys in byte
// order as the object sorts them.
nlohmann::json report_row_json(const SummaryReportRow& row);

}  // namespace orv::cli::summaries
