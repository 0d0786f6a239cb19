// What reading one trigger poll costs: event extraction of a 5,000-element
// tool result as `call` prints it (a progress line, then the result
// envelope whose text holds the JSON), followed by the seen-id test
// against 500 remembered ids, as a run does it; against a bare parse of
// the same payload JSON. The two sides take turns run by run; the report
// gives each side's median and p99 and the ratio of the medians. Not a
// test; by hand on an optimised build:
//   build/release/orv-core/bench_automation_events [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "automations/extract_events.h"
#include "util/json_instances.h"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kElements = 5'000;
constexpr int kRemembered = 500;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  json items = json::array();
  for (int i = 0; i < kElements; ++i)
    items.push_back({{"id", "evt-" + std::to_string(i)},
                     {"title", "Issue number " + std::to_string(i)},
                     {"at", "2025-01-01T00:00:00Z"},
                     {"labels", json::array({"bug", "triage"})}});
  const std::string payload = json{{"items", items}}.dump();
  const json envelope = {{"content", json::array({{{"type", "text"}, {"text", payload}}})}};
  const std::string output = "⚡ Calling tool list on tracker (using connection pool)...\n📤 Result:\n" +
                             envelope.dump(2) + "\n";
  std::vector<std::string> remembered;
  for (int i = 0; i < kRemembered; ++i) remembered.push_back("evt-" + std::to_string(i * 3));

  std::vector<double> orv_us, bare_us;
  std::size_t sink = 0;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    const auto x = orv::automations::extract_events(output, std::nullopt);
    const std::unordered_set<std::string> seen(remembered.begin(), remembered.end());
    std::size_t fresh = 0;
    for (const auto& e : x.events) fresh += seen.contains(e.id) ? 0 : 1;
    orv_us.push_back(micros(Clock::now() - t0));
    if (x.events.size() != kElements || fresh != kElements - kRemembered) {
      std::fprintf(stderr, "bench_automation_events: %zu events, %zu new\n", x.events.size(), fresh);
      return 1;
    }
    t0 = Clock::now();
    const json bare = json::parse(payload);
    bare_us.push_back(micros(Clock::now() - t0));
    sink += bare["items"].size();
  }
  const double orv_med = percentile(orv_us, 0.5), bare_med = percentile(bare_us, 0.5);
  std::printf("automation event extraction, %d elements, %d remembered ids, %d runs each\n", kElements,
              kRemembered, runs);
  std::printf("  extract_events + seen-id test: median %.0f us, p99 %.0f us\n", orv_med,
              percentile(orv_us, 0.99));
  std::printf("  bare parse of the payload:     median %.0f us, p99 %.0f us\n", bare_med,
              percentile(bare_us, 0.99));
  std::printf("  ratio of medians: %.2f\n", orv_med / bare_med);
  return sink == 0 ? 1 : 0;
}
