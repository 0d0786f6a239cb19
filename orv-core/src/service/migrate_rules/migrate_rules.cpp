// The parameter-rule report behind `migrate-rules`.
#include "migrate_rules/migrate_rules.h"

#include <fmt/format.h>

#include <cstdint>
#include <string_view>

#include "db/database.h"
#include "project/output.h"

namespace orv::migrate_rules {
namespace {

// A failed count reads as 0, so verify() treats it like an empty table.
std::int64_t rule_count(db::Database& db) { return db.count_parameter_rules().value_or(0); }

// Up to three decimals, without trailing zeros ("1.5", "12", "3.142").
std::string decimal(double value) {
  // The fixed three decimals guarantee a point, which stops the loop below before it reaches zeros
  // of the whole part: "120.000" becomes "120." and then "120".
  std::string text = fmt::format("{:.3f}", value);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

// The unit is chosen before rounding: 1500 ns gives "1.5µs", and 999999999 ns stays in
// milliseconds and prints as "1000ms".
std::string duration_text(std::chrono::nanoseconds elapsed) {
  const double ns = static_cast<double>(elapsed.count());
  if (ns >= 1e9) return decimal(ns / 1e9) + "s";
  if (ns >= 1e6) return decimal(ns / 1e6) + "ms";
  if (ns >= 1e3) return decimal(ns / 1e3) + "\u00b5s";
  return decimal(ns) + "ns";
}

void run(db::Database& db) {
  project::print_text("\u2139\ufe0f Migration already completed. Database contains parameter rules.\n");
  project::print_text(
      "\U0001F4CA Use 'orv-core migrate-rules --verify' to check database integrity.\n");
  project::print_text(fmt::format("\U0001F4CA Database contains: {} parameter rules\n", rule_count(db)));
}

bool verify(db::Database& db) {
  project::print_text("\U0001F50D Verifying database integrity...\n");
  // Counted once, so the printed number and the verdict cannot disagree.
  const std::int64_t count = rule_count(db);
  project::print_text(fmt::format("\U0001F4CA Database contains: {} parameter rules\n", count));
  if (count > 0) {
    project::print_text("\u2705 Database contains parameter rules\n");
    return true;
  }
  project::print_text("\u274C Database appears empty - migration may have failed\n");
  return false;
}

// Both loads must succeed before a result is printed; when one fails, the heading is the only
// output.
Status performance_test(db::Database& db) {
  using Clock = std::chrono::steady_clock;
  project::print_text("\u26A1 Performance test: Database loading performance\n");

  const auto all_started = Clock::now();
  auto all = db.load_parameter_rules();
  // Taken right after the load, so neither the error check nor the printing is in the figure.
  const auto total_time = Clock::now() - all_started;
  if (!all) return fail(std::move(all).error());

  const auto server_started = Clock::now();
  // A server without rules is no failure: it gives a count of 0.
  auto server = db.load_parameter_rules_for_server("mcp-monitor");
  const auto server_time = Clock::now() - server_started;
  if (!server) return fail(std::move(server).error());

  const std::size_t total_count = all->size();
  const std::size_t server_count = server->size();
  project::print_text("\U0001F4CA Database Performance Results:\n");
  project::print_text(fmt::format("   All rules:       {} ({} rules)\n", duration_text(total_time),
                                  total_count));
  project::print_text(fmt::format("   Server-specific: {} ({} rules)\n",
                                  duration_text(server_time), server_count));

  const double total_ns = static_cast<double>(total_time.count());
  // The share of time saved: 10 ms against 4 ms gives 60.0%. A server load that was no faster
  // gives 0, and the same test keeps a zero total from being the divisor.
  const double improvement =
      total_time > server_time ? (total_ns - static_cast<double>(server_time.count())) / total_ns * 100.0
                               : 0.0;
  project::print_text(fmt::format("\U0001F680 Server-specific improvement: {:.1f}%\n", improvement));
  // Worked out from rule counts, not bytes: 50 rules of 200 give 75.0%. The counts are unsigned
  // and come from two separate loads, so the second condition keeps the subtraction from wrapping
  // should the server's count be the larger.
  const double reduction = total_count > 0 && total_count >= server_count
                               ? static_cast<double>(total_count - server_count) /
                                     static_cast<double>(total_count) * 100.0
                               : 0.0;
  project::print_text(fmt::format("\U0001F4CA Memory reduction: {:.1f}%\n", reduction));
  return {};
}

}  // namespace orv::migrate_rules
