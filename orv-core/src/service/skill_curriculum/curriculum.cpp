// The practice curriculum; see curriculum.h.
#include "skill_curriculum/curriculum.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>

#include "config/memory_config.h"
#include "db/database.h"
#include "db/skill_learning.h"
#include "gateway/base_url.h"
#include "memory/embeddings.h"
#include "memory/vector_legs.h"
#include "net/http_client.h"
#include "net/http_status.h"
#include "project/root.h"
#include "skill_proposer/model_ask.h"
#include "sqlite/sqlite.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/sha256.h"
#include "util/text.h"

namespace orv::skill_curriculum {

namespace {

// Turns prompts that failed repeatedly into practice tasks. A run gathers texts from the gateway's
// SQLite file and from the signal log, drops noise, clusters the rest by embedding and keeps the
// groups that recur. Each gap gets a hash and a designed prompt and is offered to the queue table.
// Execution is a separate phase that reads pending rows back from the database, so it can pick up
// tasks from earlier runs too. Mining errors only shrink the input, while failed queue writes and
// report writes end the run.
constexpr std::string_view kGatewayFailuresSql =
    "SELECT COALESCE(prompt_excerpt,'') FROM gateway_tool_trajectories\n"
    "WHERE (outcome IN ('failure','abandoned') OR user_signal = 'corrected')\n"
    "AND prompt_excerpt IS NOT NULL AND prompt_excerpt <> ''";

constexpr std::string_view kDesignSystem =
    "You design ONE concrete practice task. The user repeatedly tried something that failed or "
    "went unhandled. Write a single self-contained instruction (one sentence, imperative) that "
    "would exercise that capability end-to-end using available tools, so the system can learn a "
    "reusable skill from doing it. Output ONLY the instruction text, no preamble, no quotes.";

// The noise filter drops texts that start with this same tag, which keeps practice turns that fail
// from being mined as new gaps. It spells the tag itself, so both must change together.
constexpr std::string_view kPracticePrefix = "[curriculum]";
// This feeds the report line alone; gap_representatives compares against its own literal 2, so a
// new threshold has to be set in both places.
constexpr std::size_t kMinClusterSize = 2;
constexpr std::size_t kMinInstructionBytes = 8;
constexpr std::uint64_t kDefaultRunCap = 2;
constexpr std::chrono::seconds kPracticeTimeout{600};

// Writes `text` and reports a stream that stopped taking it.
Status put(std::ostream& out, std::string_view text) {
  out << text;
  if (!out) return fail("failed to write the curriculum report");
  return {};
}

std::string fallback_prompt(std::string_view label) {
  return fmt::format("{} {}", kPracticePrefix, util::trim(label));
}

// The representative is the first member's vector and is not averaged or replaced as members join,
// so the grouping depends on the order of the input texts.
struct Cluster {
  std::vector<float> representative;
  std::vector<std::size_t> members;
};

}  // namespace

std::vector<std::string> gateway_failure_prompts() {
  std::vector<std::string> texts;
  const std::filesystem::path path = config::memory_config::gateway_db_path();
  std::error_code ec;
  // A missing gateway database is an ordinary case and yields no texts. The error_code overload
  // turns a failed lookup into the same outcome instead of an exception.
  if (!std::filesystem::exists(path, ec)) return texts;
  auto conn = sqlite::Connection::open_read_only(path.string());
  if (!conn) return texts;
  auto st = conn->prepare(kGatewayFailuresSql);
  if (!st) return texts;
  for (;;) {
    auto more = st->step();
    // A failed step and the end of the rows leave the loop the same way, keeping the rows already
    // read.
    if (!more || !*more) break;
    auto text = st->read_text(0);
    if (!text) break;
    texts.push_back(std::move(*text));
  }
  return texts;
}

std::vector<std::vector<std::size_t>> cluster_texts(std::span<const std::string> texts) {
  std::vector<Cluster> clusters;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto vector = memory::embeddings::embed_single(texts[i]);
    // The text is skipped but its position stays used, so the indices in the groups still match
    // `texts`.
    if (!vector) continue;
    Cluster* best = nullptr;
    double best_similarity = 0;
    for (Cluster& cluster : clusters) {
      if (cluster.representative.size() != vector->size()) continue;
      const double similarity = memory::search::cosine_similarity(*vector, cluster.representative);
      if (similarity < kGapSimilarity) continue;
      // The comparison is strict, so on a tie the earlier cluster stays. With similarities 0.70 to
      // the first cluster and 0.80 to the second, the text joins the second; with 0.60 to both, it
      // starts its own.
      if (best == nullptr || similarity > best_similarity) {
        best = &cluster;
        best_similarity = similarity;
      }
    }
    if (best != nullptr)
      best->members.push_back(i);
    else
      clusters.push_back({std::move(*vector), {i}});
  }
  std::vector<std::vector<std::size_t>> groups;
  groups.reserve(clusters.size());
  for (Cluster& cluster : clusters) groups.push_back(std::move(cluster.members));
  return groups;
}

// Case and spacing are removed before hashing so that variants of one label share a hash: "
// Deploy   the APP " and "deploy the app" give the same value.
std::string gap_hash(std::string_view label) {
  const std::string lowered = util::to_lower(label);
  std::string normalised;
  for (const std::string_view word : util::white_space_words(lowered)) {
    if (!normalised.empty()) normalised += ' ';
    normalised += word;
  }
  return util::sha256_hex(normalised);
}

std::string first_instruction_line(std::string_view answer) {
  std::string_view rest = answer;
  while (!rest.empty()) {
    // `next_line` must consume the line from `rest`, as nothing else in the loop shortens it.
    const std::string_view line = util::trim(util::next_line(rest));
    if (line.empty()) continue;
    // The line is not trimmed again once the quotes are gone, and a line of quotes alone returns
    // empty instead of moving on to the next line. The length check in design_practice_prompt then
    // picks the fallback.
    std::string_view text = line;
    while (text.starts_with('"')) text.remove_prefix(1);
    while (text.ends_with('"')) text.remove_suffix(1);
    return std::string(text);
  }
  return {};
}

std::string design_practice_prompt(std::string_view label) {
  const std::string_view trimmed = util::trim(label);
  const std::string user = fmt::format(
      "The user repeatedly attempted this and it failed or was not handled:\n\"{}\"\n\nWrite the "
      "practice instruction.",
      trimmed);
  auto answer = skill_proposer::ask_model(user, kDesignSystem);
  if (!answer) return fallback_prompt(trimmed);
  const std::string instruction = first_instruction_line(*answer);
  // The length is in bytes: "Run it" has 6 and is replaced by the label, as is an empty answer.
  if (instruction.size() < kMinInstructionBytes) return fallback_prompt(trimmed);
  return fmt::format("{} {}", kPracticePrefix, instruction);
}

Result<std::string> post_practice_task(std::string_view base_url, std::string_view prompt,
                                       std::size_t position) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  // Positions restart at 0 in each run, so the first task of every run posts as
  // "curriculum-practice-0".
  body["conversationId"] = fmt::format("curriculum-practice-{}", position);
  body["message"] = std::string(prompt);
  body["senderName"] = "orv Curriculum";
  body["source"] = "curriculum";

  net::HttpRequest request;
  request.method = "POST";
  request.url = fmt::format("{}/chat/heartbeat", base_url);
  request.headers.emplace_back("Content-Type", "application/json");
  // An empty variable is treated like an unset one, and the header is left out.
  if (auto secret = env::get("ORV_GATEWAY_SCHEDULER_SECRET"); secret && !secret->empty())
    request.headers.emplace_back("X-Scheduler-Secret", *secret);
  request.body = body.dump();
  net::HttpPolicy policy;
  policy.total_timeout = kPracticeTimeout;
  policy.proxy = net::HttpPolicy::Proxy::EnvironmentExceptLoopback;
  const net::HttpResponse response = net::http_send(request, policy);
  // This catches a request that got no usable response; an HTTP error status is a separate case,
  // tested below.
  if (!response.ok())
    return fail(Error(response.message).context("curriculum practice POST to gateway failed"));
  const long status = response.status();
  if (status < 200 || status > 299) {
    return fail(fmt::format("gateway returned {}: {}", net::status_text(status), response.body));
  }
  auto reply = util::parse_json(response.body);
  // After a 2xx status, an unreadable reply is still a success with empty text, so the caller
  // marks the task done with "ran (0 chars)".
  if (!reply || !reply->is_object()) return std::string();
  const auto it = reply->find("response");
  if (it == reply->end() || !it->is_string()) return std::string();
  return it->get<std::string>();
}

Status run_curriculum(db::Database& db, const project::Root& root, bool enqueue, bool dry_run,
                      std::ostream& out) {
  // Mining.
  std::vector<std::string> texts = gateway_failure_prompts();
  // A failed read of the signal log is passed over, and the run goes on with the gateway's texts.
  if (auto routed = failure_signal_prompts(db))
    texts.insert(texts.end(), std::make_move_iterator(routed->begin()),
                 std::make_move_iterator(routed->end()));
  // This has to come before clustering: it spares embedding the noise, and erasing later would
  // shift the positions that the groups hold.
  drop_noise_texts(texts);

  // Clustering.
  const auto groups = cluster_texts(texts);
  const std::vector<CurriculumGap> gaps = gap_representatives(groups, texts);
  if (auto s = put(out, fmt::format("Mined {} failure-signal prompts \u2192 {} recurring gap(s) "
                                    "(\u2265{}x).\n",
                                    texts.size(), gaps.size(), kMinClusterSize));
      !s)
    return s;

  // Per gap.
  std::size_t queued = 0;
  for (const CurriculumGap& gap : gaps) {
    const std::string_view label = util::trim(gap.label);
    const std::string hash = gap_hash(gap.label);
    // A dry run stops here for each gap, before the model is asked or the queue is written.
    if (dry_run) {
      if (auto s = put(out, fmt::format("  \u2022 gap ({}x): {}\n", gap.source_size, label)); !s)
        return s;
      continue;
    }
    // The prompt is a column of the row, so it is designed before the insert, even for a gap whose
    // insert then adds nothing.
    const std::string prompt = design_practice_prompt(label);
    auto added = insert_practice_gap(db, hash, label, prompt,
                                     static_cast<std::int64_t>(gap.source_size));
    if (!added) return fail(added.error());
    // False means that the insert was ignored: the stored row keeps its prompt, and the gap is
    // neither counted nor printed.
    if (!*added) continue;
    ++queued;
    if (auto s = put(out, fmt::format("  + queued practice for gap ({}x): {}\n      \u2192 {}\n",
                                      gap.source_size, label, prompt));
        !s)
      return s;
  }

  // Report and execution.
  if (!dry_run) {
    if (auto s = put(out, fmt::format("{} new practice task(s) queued.\n", queued)); !s) return s;
  }
  // The count is informative only, so a failed read prints 0 instead of ending the run.
  const auto pending = db.pending_practice_gaps();
  if (auto s = put(out, fmt::format("Pending practice queue: {} task(s).\n",
                                    pending ? pending->size() : 0));
      !s)
    return s;
  if (!enqueue) return {};
  // Only the exact value "1" opts in. The test precedes the dry-run return, so a dry run with
  // enqueue prints this hint as well.
  if (env::get("ORV_SKILL_CURRICULUM_AUTORUN") != "1")
    return put(out,
               "(enqueue requested but ORV_SKILL_CURRICULUM_AUTORUN is not set \u2014 practice "
               "tasks stay PENDING.)\n");
  if (dry_run) return {};

  // An unset or unparsable variable falls back to 2.
  const std::uint64_t cap =
      util::parse_u64(env::get("ORV_SKILL_CURRICULUM_MAX")).value_or(kDefaultRunCap);
  auto tasks = db.pending_practice_items(cap);
  if (!tasks) return fail(tasks.error());
  if (auto s = put(out, fmt::format("AUTORUN: executing {} practice task(s) (cap {})\u2026\n",
                                    tasks->size(), cap));
      !s)
    return s;
  const std::string base_url = gateway::base_url(root);
  for (std::size_t position = 0; position < tasks->size(); ++position) {
    const db::PracticeItem& task = (*tasks)[position];
    const std::string_view label = util::trim(task.gap_label);
    // Tasks run one after another, each allowed up to 600 s, so the default cap of 2 can hold a
    // run for 1200 s.
    auto reply = post_practice_task(base_url, task.practice_prompt, position);
    std::string line;
    std::string outcome;
    std::string_view status;
    if (reply) {
      status = "done";
      outcome = fmt::format("ran ({} chars)", util::utf8_length(*reply));
      line = fmt::format("  \u2713 practiced: {}\n", label);
    } else {
      // Staying pending leaves the task eligible for a later run, with the error kept as its last
      // outcome.
      status = "pending";
      outcome = fmt::format("error: {}", reply.error().message());
      line = fmt::format("  \u2717 failed (stays pending): {} \u2014 {}\n", label,
                         reply.error().message());
    }
    // The status is stored before the line is printed, so a report stream that fails cannot leave
    // a finished task pending and have it posted again.
    auto updated = update_practice_status(db, task.id, status, outcome);
    if (!updated) return fail(updated.error());
    if (auto s = put(out, line); !s) return s;
  }
  return put(out,
             "Practice runs flow back into the loop; resulting drafts require HUMAN promotion "
             "(never auto-promoted).\n");
}

}  // namespace orv::skill_curriculum
