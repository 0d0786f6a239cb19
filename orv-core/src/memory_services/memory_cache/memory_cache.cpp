// The prompt memory cache table: lookup, store and the row write.
#include "memory_cache/memory_cache.h"

#include <fmt/format.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "config/json_record.h"
#include "db/database.h"
#include "memory/search_result.h"
#include "time_util/time_util.h"

namespace orv::memory_cache {

namespace {

// Far enough ahead that the entry never expires by itself; used only when
// the real expiry cannot be written as a date.
constexpr std::string_view kFarExpiry = "2099-01-01 00:00:00";

// Gives the expiry in the same UTC text form that lookup builds for its comparison, so the two can
// be compared as strings.
std::string expiry_text(Clock::time_point now) {
  using namespace std::chrono;
  // The 300 seconds are taken from the maximum rather than added to `now`, since that addition
  // could itself overflow.
  if (now > Clock::time_point::max() - kTimeToLive) return std::string(kFarExpiry);
  const auto at = now + kTimeToLive;
  const year_month_day ymd{floor<days>(at)};
  // Text order follows time order only while years have four digits: "10000-01-01" would sort
  // before "2026-03-14".
  if (!ymd.ok() || ymd.year() < year(0) || ymd.year() > year(9999)) return std::string(kFarExpiry);
  return time_util::utc_string(at);
}

}  // namespace

// The expiry test is part of the query, with a strict comparison: a row expiring at 12:05:00 is
// found at 12:04:59 and no longer at 12:05:00.
Result<std::optional<std::string>> lookup(db::Database& db, std::string_view key,
                                          Clock::time_point now) {
  const std::string at = time_util::utc_string(now);
  return db.with([&](db::Connection& c) -> Result<std::optional<std::string>> {
    auto st = c.prepare(
        "SELECT memories_json FROM memory_cache WHERE presence_key = ?1 AND expires_at > ?2");
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(key, at); !b) return fail(b.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    // No matching row is a success holding nothing, which keeps a miss apart from a database
    // error.
    if (!*row) return std::optional<std::string>();
    auto text = st->read_text(0);
    if (!text) return fail(text.error());
    return std::optional<std::string>(std::move(*text));
  });
}

Result<bool> store_row(db::Connection& c, std::string_view key, std::string_view list,
                       Clock::time_point now) {
  // A failed question is taken as writable: the insert then says what is wrong.
  if (c.is_read_only("main").value_or(false)) return false;
  auto n = c.execute(
      "INSERT OR REPLACE INTO memory_cache (presence_key, memories_json, expires_at) VALUES (?1, "
      "?2, ?3)",
      key, list, expiry_text(now));
  if (!n) return fail(n.error());
  return true;
}

Result<StoreOutcome> store(db::Database& db, std::string_view key, std::string_view list,
                           Clock::time_point now) {
  // Only a placeholder: it is overwritten in the callback, and the busy branch returns before it
  // is read.
  Result<bool> written = false;
  // try_with answers false when the connection is held elsewhere. Errors of the insert travel
  // through `written`, so they are not mistaken for a busy connection.
  if (!db.try_with([&](db::Connection& c) { written = store_row(c, key, list, now); })) {
    std::fputs(
        "[memory_cache] store skipped — writer busy (search result returned without waiting)\n",
        stderr);
    return StoreOutcome::SkippedBusy;
  }
  if (!written) return fail(written.error());
  return *written ? StoreOutcome::Written : StoreOutcome::NotWritten;
}

// Two counters are needed because SQLite's data_version does not move for commits made on the
// connection that asks; total_changes covers those of the writer.
WriteMark write_mark(db::Database& reader, db::Database& writer) {
  WriteMark mark;
  mark.others = reader.with([](db::Connection& c) { return c.query_int("PRAGMA data_version").value_or(-1); });
  if (&reader == &writer) {
    mark.own = writer.with([](db::Connection& c) { return c.total_changes(); });
  } else if (!writer.try_with([&](db::Connection& c) { mark.own = c.total_changes(); })) {
    mark.own = -1;  // unknown: the store below then keeps nothing
  }
  return mark;
}

Result<StoreOutcome> store_if_unchanged(db::Database& reader, db::Database& writer, const WriteMark& before,
                                        std::string_view key, std::string_view list, Clock::time_point now) {
  // Unknown marks must be turned away before the comparison below, where -1 would equal another
  // -1.
  if (before.own < 0 || before.others < 0) return StoreOutcome::Stale;
  // Stale is the preset answer, so the early return in the callback needs no assignment.
  Result<StoreOutcome> outcome = StoreOutcome::Stale;
  if (!writer.try_with([&](db::Connection& c) {
        // The reader's question runs under the writer's lock, so no write
        // through the writer falls between it and the insert.
        const std::int64_t others =
            &reader == &writer ? c.query_int("PRAGMA data_version").value_or(-1)
                               : reader.with([](db::Connection& r) { return r.query_int("PRAGMA data_version").value_or(-1); });
        // A mark of {7, 40} that now reads {8, 43} means rows changed since the search began, and
        // the list is dropped. A failed query gives -1, which differs from `before` as well.
        if (WriteMark{others, c.total_changes()} != before) return;
        auto written = store_row(c, key, list, now);
        if (!written) outcome = fail(written.error());
        else outcome = *written ? StoreOutcome::Written : StoreOutcome::NotWritten;
      })) {
    std::fputs(
        "[memory_cache] store skipped — writer busy (search result returned without waiting)\n",
        stderr);
    return StoreOutcome::SkippedBusy;
  }
  return outcome;
}

// dump throws on a string that is not valid UTF-8, so callers must be ready for an exception.
std::string results_json(std::span<const memory::SearchResult> results) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& result : results) {
    auto item = config::json_record::to_json(result);
    // operator[] adds a missing key as null, so an absent and a null source_ref both end up
    // erased.
    if (item["source_ref"].is_null()) item.erase("source_ref");
    // A null breakdown is not an object and stays in the output as null; inside an object only the
    // two listed keys are removed, and other nulls remain.
    if (auto& parts = item["score_breakdown"]; parts.is_object()) {
      for (const char* key : {"key_hit", "rerank"})
        if (parts[key].is_null()) parts.erase(key);
    }
    list.push_back(std::move(item));
  }
  return list.dump();
}

}  // namespace orv::memory_cache
