// Test support for JSON records: read one JSON text in both forms (parsed
// value and straight from the text) and compare the outcomes with a table.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/json_record.h"
#include "util/json_instances.h"

namespace orv::records::testing {

// The error text of a reading, or "<ok>" when it read.
template <class R>
std::string outcome(const R& result) {
  return result ? std::string("<ok>") : result.error().message();
}

// Reads T from `text` parsed first (the parsed-value form).
template <class T>
Result<T> from_parsed(std::string_view text) {
  return config::json_record::read_value<T>(nlohmann::json::parse(text));
}

template <class T>
Result<T> from_text(std::string_view text) {
  return config::json_record::read_text<T>(text);
}

// One row: the JSON text, the parsed-value outcome and the text outcome
// ("<ok>" where the form reads).
struct Case {
  std::string json;
  std::string parsed;
  std::string text;
};

// " at line 1 column <n>": the place just past the first `marker` in the
// one-line `json`, where reading stops for a failure about that part.
inline std::string past(std::string_view json, std::string_view marker) {
  const auto at = json.find(marker);
  EXPECT_NE(at, std::string_view::npos) << marker << " not in " << json;
  return " at line 1 column " + std::to_string(at + marker.size());
}

// A row whose two forms fail alike, the text form just past `marker`.
inline Case fails(std::string json, std::string message, std::string_view marker) {
  std::string text = message + past(json, marker);
  return Case{std::move(json), std::move(message), std::move(text)};
}

// A row whose two forms read.
inline Case reads(std::string json) { return Case{std::move(json), "<ok>", "<ok>"}; }

template <class T>
void expect_outcomes(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(outcome(from_parsed<T>(c.json)), c.parsed);
    EXPECT_EQ(outcome(from_text<T>(c.json)), c.text);
  }
}

// Reads `json` in both forms, expects both to succeed and to agree, and
// returns the record.
template <class T>
T read_both(std::string_view json) {
  auto parsed = from_parsed<T>(json);
  auto text = from_text<T>(json);
  EXPECT_TRUE(parsed.has_value()) << json << ": " << outcome(parsed);
  EXPECT_TRUE(text.has_value()) << json << ": " << outcome(text);
  if (!parsed || !text) return T{};
  EXPECT_TRUE(*parsed == *text) << json;
  return *parsed;
}

// Writes the record and reads it back in both forms.
template <class T>
void expect_round_trip(const T& record) {
  const std::string written = config::json_record::to_json(record).dump();
  SCOPED_TRACE(written);
  EXPECT_TRUE(read_both<T>(written) == record);
}

}  // namespace orv::records::testing
