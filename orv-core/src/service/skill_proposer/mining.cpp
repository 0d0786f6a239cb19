// The batch miner: recurring intents in gateway.db proposed as draft skills.
#include "skill_proposer/mining.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>

#include "config/memory_config.h"
#include "db/database.h"
#include "memory/embeddings.h"
#include "memory/vector_legs.h"
#include "skill_proposer/gateway_store.h"
#include "skill_proposer/real_ask.h"
#include "skill_proposer/recurrence.h"
#include "skill_proposer/step_filters.h"
#include "skill_proposer/time_rules.h"
#include "skill_proposer/varying_args.h"
#include "sqlite/sqlite.h"
#include "util/env.h"
#include "util/errctx.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::skill_proposer {

namespace {

// Cosine at which an ask joins a cluster's leader.
constexpr double kClusterThreshold = 0.65;
// Characters of the representative's ask kept as the intent.
constexpr std::size_t kIntentChars = 60;

// A workaround makes a run eligible whatever its step count. The explicit NULL test on
// `user_signal` is needed because NULL <> 'corrected' is not true in SQL and would drop the runs
// without a signal. Ordering by id fixes which ask leads a cluster, as `recurring_cluster` depends
// on the order of its input.
constexpr std::string_view kSelect =
    "SELECT id, COALESCE(prompt_excerpt,''), steps_json, steps_shape_hash, conversation_id FROM "
    "gateway_tool_trajectories\n"
    "         WHERE outcome NOT IN ('failure','abandoned')\n"
    "           AND (user_signal IS NULL OR user_signal <> 'corrected')\n"
    "           AND (step_count >= ?1 OR had_workaround = 1)\n"
    "           AND proposed_skill IS NULL\n"
    "           AND prompt_excerpt IS NOT NULL AND prompt_excerpt <> ''\n"
    "         ORDER BY id";

// Wrapper texts (markup, the system's own "[orv ...]" notes) and asks that
// are not the person's.
bool is_user_intent(const MiningRow& row) {
  const std::string_view ask = util::trim(row.prompt_excerpt);
  if (ask.empty() || ask.front() == '<') return false;
  // Compares the first four bytes without regard to case, so "[ORV note]" is left out too; a
  // shorter ask is simply compared whole.
  if (util::ascii_lower(ask.substr(0, 4)) == "[orv") return false;
  return is_real_ask(row.conversation_id, row.prompt_excerpt);
}

// The value of DEBUG does not matter as long as it is valid UTF-8, so "0" turns the line on as
// well. It goes to stderr and stays out of the report.
void debug_dropped(std::size_t dropped) {
  if (dropped == 0) return;
  const auto debug = env::get("DEBUG");
  if (!debug || !util::is_valid_utf8(*debug)) return;
  const std::string line =
      fmt::format("[skill-propose] dropped {} wrapper trajectories (not user intents)\n", dropped);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Placeholders such as "{{TOPIC}}", times and identifiers can change from run to run without
// saying what the person asked about, so they must not make an argument look like a topic.
bool counts_as_topic_value(std::string_view value) {
  if (value.empty()) return false;
  if (value.size() > 1 && value.starts_with("{{")) return false;
  if (time_placeholder(value)) return false;
  return !looks_like_id(value);
}

// Finding nothing is a normal result: the status is that of writing the line.
Status no_intent(const MiningOptions& options, const skills_registry::TextSink& out) {
  return out(fmt::format("No skill-worthy recurring intent (min_steps={}, min_recurrence={}).\n",
                         options.min_steps, options.min_recurrence));
}

}  // namespace

// A single greedy pass: an ask is placed once and never moved, and a leader never changes, so the
// order of `vectors` can change the clusters.
std::optional<std::vector<std::size_t>> recurring_cluster(
    std::span<const std::optional<std::vector<float>>> vectors, std::size_t min_members) {
  struct Cluster {
    std::vector<std::size_t> members;
    // A view into the caller's `vectors`, not a copy, so it stays valid when `clusters` grows and
    // moves its elements.
    std::span<const float> leader;
  };
  std::vector<Cluster> clusters;
  for (std::size_t pos = 0; pos < vectors.size(); ++pos) {
    if (!vectors[pos]) continue;
    const std::vector<float>& vec = *vectors[pos];
    // Points into `clusters`, which grows only when no match was found, so the pointer is never
    // left dangling.
    Cluster* best = nullptr;
    double best_sim = 0;
    for (Cluster& c : clusters) {
      if (c.leader.size() != vec.size()) continue;
      const double sim = memory::search::cosine_similarity(c.leader, vec);
      // Written as a negation so that a NaN similarity is refused too; `sim < kClusterThreshold`
      // would let it through.
      if (!(sim >= kClusterThreshold)) continue;
      // With similarities of 0.70 and 0.80 to two leaders the ask joins the second; at 0.80 for
      // both, the strict comparison keeps the first.
      if (best == nullptr || sim > best_sim) {
        best = &c;
        best_sim = sim;
      }
    }
    if (best != nullptr)
      best->members.push_back(pos);
    else
      clusters.push_back(Cluster{{pos}, vec});
  }
  // With `min_members` 2 and clusters of 2, 3 and 3 members the winner moves on at each step and
  // ends at the third, since equal sizes also replace it.
  const Cluster* winner = nullptr;
  for (const Cluster& c : clusters)
    if (c.members.size() >= min_members && (winner == nullptr || c.members.size() >= winner->members.size()))
      winner = &c;
  if (winner == nullptr) return std::nullopt;
  return winner->members;
}

std::vector<SlotArgument> topic_variables(std::span<const std::vector<TrajectoryStep>> runs) {
  // Pools the distinct texts of each argument over all the runs, so a value that repeats is held
  // once.
  std::map<SlotArgument, std::set<std::string>> values;
  for (const auto& run : runs)
    for (const TrajectoryStep& step : run) {
      if (!step.ok || is_builtin_server(step.server) || !step.args.is_object()) continue;
      for (const auto& [key, value] : step.args.items()) {
        if (!value.is_string()) continue;
        const auto& text = value.get_ref<const std::string&>();
        if (!counts_as_topic_value(text)) continue;
        values[SlotArgument{step.server, step.tool, key}].insert(text);
      }
    }
  std::vector<SlotArgument> varying;  // the map keeps them sorted
  // An argument seen as "alice" and "bob" varies; one that is "alice" in each run has a set of one
  // and is dropped.
  for (const auto& [arg, seen] : values)
    if (seen.size() >= 2) varying.push_back(arg);
  std::vector<SlotArgument> queries;
  for (const SlotArgument& arg : varying)
    if (is_query_like_arg(arg)) queries.push_back(arg);
  // If a query-like argument and a channel both vary, only the query-like one is returned. If just
  // a channel and a folder of the same tool vary, the result is the channel alone, as it sorts
  // first.
  if (!queries.empty()) return queries;
  if (varying.empty()) return {};
  return {varying.front()};
}

Status mine_skills(db::Database& db, const MiningOptions& options,
                   const skills_registry::TextSink& out) {
  const std::filesystem::path path = config::memory_config::gateway_db_path();
  std::error_code ec;
  // The error-code form does not throw, and a path that cannot be examined ends in the same report
  // as a missing file.
  const auto found = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(found))
    return out(fmt::format("No gateway.db at {} — no trajectories to mine.\n", util::path_text(path)));

  auto gateway = errctx::with_context(open_gateway_existing(path),
                                      [] { return std::string("open gateway.db"); });
  if (!gateway) return fail(gateway.error());

  std::vector<MiningRow> rows;
  {
    // The enclosing block ends the statement once the rows are collected, so it is no longer open
    // on `gateway` when that connection is passed on below.
    auto st = gateway->prepare(kSelect);
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, options.min_steps); !b) return fail(b.error());
    auto read = collect_mining_rows(*st);
    if (!read) return fail(read.error());
    rows = std::move(*read);
  }

  // Rows without steps go first and are not counted, so the difference passed to `debug_dropped`
  // is the number of wrapper texts alone.
  std::erase_if(rows, [](const MiningRow& row) { return row.steps.empty(); });
  const std::size_t with_steps = rows.size();
  std::erase_if(rows, [](const MiningRow& row) { return !is_user_intent(row); });
  debug_dropped(with_steps - rows.size());

  // Too few rows can never form a cluster, so this returns before any ask is embedded.
  if (rows.size() < options.min_recurrence) return no_intent(options, out);
  // An ask that does not embed joins no cluster.
  std::vector<std::optional<std::vector<float>>> vectors;
  vectors.reserve(rows.size());
  // A failed embedding still takes its place as an empty entry. That keeps `vectors` and `rows` in
  // step, and the positions in `members` can index `rows` directly.
  for (const MiningRow& row : rows) {
    auto vec = memory::embeddings::embed_single(row.prompt_excerpt);
    vectors.push_back(vec ? std::optional(std::move(*vec)) : std::nullopt);
  }
  const auto members = recurring_cluster(vectors, options.min_recurrence);
  if (!members) return no_intent(options, out);

  // A reference into `rows`, which must not be changed from here on.
  const MiningRow& rep = rows[best_representative(rows, *members)];
  // Arguments can be compared only between runs that made the same calls, so members of another
  // shape are left out here. They still count as evidence, since `trajectory_ids` is built from
  // the whole cluster.
  std::vector<std::vector<TrajectoryStep>> same_shape;
  for (std::size_t pos : *members)
    if (rows[pos].steps_shape_hash == rep.steps_shape_hash) same_shape.push_back(rows[pos].steps);

  RecurrenceInputs in;
  in.intent = util::first_chars(rep.prompt_excerpt, kIntentChars);
  in.shape_hash = rep.steps_shape_hash;
  in.steps = rep.steps;
  in.trajectory_ids = cluster_trajectory_ids(rows, *members);
  in.topic_arguments = topic_variables(same_shape);
  in.dry_run = options.dry_run;
  // The outcome is already in the report written to `out`, so only an error is passed on.
  auto proposed = propose_from_recurrence(db, *gateway, in, out);
  if (!proposed) return fail(proposed.error());
  return {};
}

}  // namespace orv::skill_proposer
