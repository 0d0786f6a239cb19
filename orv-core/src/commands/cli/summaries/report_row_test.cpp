// The JSON form of a `summaries` report row, as written text.
#include "cli/summaries/report_row.h"

#include <gtest/gtest.h>

#include "util/json_instances.h"

namespace orv::cli::summaries {
namespace {

TEST(SummaryReportRowJson, EveryKeyInByteOrder) {
  const SummaryReportRow judged{"conv-1", 40, 38, 1200, "tiny", 3, 2, 5, 1, 4, 5,
                                "2026-03-01 10:00:00", 12, 7, 2};
  EXPECT_EQ(report_row_json(judged).dump(),
            "{\"chars\":1200,\"cold_before\":7,\"conversation_id\":\"conv-1\",\"covered_count\":38,"
            "\"decisions\":3,\"dropped_items\":1,\"entities\":5,\"history_after\":2,"
            "\"history_before\":12,\"judge_ok\":4,\"judge_total\":5,\"messages\":40,"
            "\"model\":\"tiny\",\"open_asks\":2,\"updated_at\":\"2026-03-01 10:00:00\"}");

  // An unrun judge and an unknown history keep their keys as null; empty
  // texts stay strings.
  const SummaryReportRow bare{};
  EXPECT_EQ(report_row_json(bare).dump(),
            "{\"chars\":0,\"cold_before\":0,\"conversation_id\":\"\",\"covered_count\":0,"
            "\"decisions\":0,\"dropped_items\":0,\"entities\":0,\"history_after\":0,"
            "\"history_before\":null,\"judge_ok\":null,\"judge_total\":null,\"messages\":0,"
            "\"model\":\"\",\"open_asks\":0,\"updated_at\":\"\"}");
}

TEST(SummaryReportRowJson, CountsKeepSignAndFullRange) {
  SummaryReportRow row;
  row.messages = -1;
  row.dropped_items = -9223372036854775807LL - 1;
  row.decisions = 18446744073709551615ULL;
  row.judge_ok = 0;
  const nlohmann::json json = report_row_json(row);
  EXPECT_EQ(json.size(), 15u);
  EXPECT_EQ(json["messages"].dump(), "-1");
  EXPECT_EQ(json["dropped_items"].dump(), "-9223372036854775808");
  EXPECT_EQ(json["decisions"].dump(), "18446744073709551615");
  EXPECT_EQ(json["judge_ok"].dump(), "0");
  EXPECT_TRUE(json["judge_total"].is_null());
}

}  // namespace
}  // namespace orv::cli::summaries
