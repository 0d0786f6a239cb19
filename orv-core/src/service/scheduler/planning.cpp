// The planning step; see planning.h and kinds.h.
#include "scheduler/planning.h"

#include <fmt/format.h>

#include <algorithm>

#include "config/memory_config.h"
#include "db/database.h"
#include "llm/llm_complete.h"
#include "memory_render/render.h"
#include "memory_search/recall.h"
#include "util/env.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::scheduler {
namespace {

namespace mc = config::memory_config;

// Builds the prompt for one planning call and turns the model's answer into a PlanStep.
// plan_next_task settles the provider and the plan file first, then joins the plan, recalled
// memories and a presence summary into one message. The reply goes through read_plan_reply, which
// picks out the TASK and SCHEDULE lines. Missing memories or presence only leave their part of the
// prompt blank, while a missing provider, plan path, plan file or model reply ends the step with
// an error.
constexpr std::string_view kSystemPrompt =
    "You are orv's planner. Output exactly two lines when possible: TASK: <one concrete next "
    "task>. SCHEDULE: qo 'autonomous continue' in Nh (or every Nh). No other text.";

bool self_improve(std::string_view payload) {
  return util::to_lower(payload).find("self improve") != std::string::npos;
}

// The text without a leading "qo 'x'" (or "qo \"x\"") prefix.
std::string_view without_prefix(std::string_view rest, std::string_view single_quoted) {
  // Both quote styles have the same length, so the size of the single-quoted form also cuts the
  // double-quoted one. The result is a view into rest, not into this local string.
  std::string double_quoted(single_quoted);
  std::replace(double_quoted.begin(), double_quoted.end(), '\'', '"');
  if (rest.starts_with(single_quoted) || rest.starts_with(double_quoted))
    return rest.substr(single_quoted.size());
  return rest;
}

std::string recent_memory(db::Database& db) {
  memory_search::RecallRequest request;
  request.query = "next task build plan status";
  request.top_k = 5;
  request.top_k_explicit = true;
  auto hits = memory_search::continuity_recall(db, request, false);
  // A failed recall is treated like one without hits, so planning goes on with an empty memory
  // part.
  if (!hits) return {};
  std::string out;
  for (const auto& hit : *hits) {
    if (!out.empty()) out += "\n\n";
    out += hit.text;
  }
  return out;
}

std::string presence(const std::filesystem::path& root) {
  auto memory = db::Database::open_immutable(util::path_text(root / "memory.db"));
  if (!memory) return {};
  // The environment's budget is loaded first and then overridden, so the planner's own host and
  // size win over whatever from_env set.
  auto budget = memory::render::RenderBudget::from_env();
  budget.host = "planner";
  budget.max_chars = planner_presence_chars();
  auto rendered = memory::render::memory_render(**memory, budget);
  if (!rendered || util::trim(rendered->markdown).empty()) return {};
  return rendered->markdown;
}

}  // namespace

bool use_planning() {
  auto v = env::get("ORV_SCHEDULER_USE_PLANNING");
  if (!v) return true;
  // The comparison is exact and case-sensitive: "no" turns planning off, "False" and "off" leave
  // it on.
  return *v != "false" && *v != "no" && *v != "0";
}

std::size_t planner_presence_chars() {
  auto v = env::get("ORV_PLANNER_PRESENCE_CHARS");
  auto n = util::parse_u64(v ? std::optional<std::string_view>(*v) : std::nullopt);
  if (!n) return 2500;
  // The clamp runs on the 64-bit value before the cast, so a huge number becomes 8000 and 100
  // becomes 500.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*n, 500, 8000));
}

std::string_view planner_system_prompt() { return kSystemPrompt; }

PlanStep read_plan_reply(std::string_view reply) {
  PlanStep step;
  std::string_view rest = reply;
  while (!rest.empty()) {
    const std::string_view line = util::trim(util::next_line(rest));
    if (line.starts_with("TASK:")) {
      const std::string_view task = util::trim(line.substr(5));
      // A blank task is no task.
      if (task.empty()) step.task.reset();
      else step.task = std::string(task);
    } else if (line.starts_with("SCHEDULE:")) {
      std::string_view s = util::trim(line.substr(9));
      const std::string_view after = without_prefix(s, "qo 'autonomous continue'");
      // A changed length means the first prefix was removed; only otherwise is the second one
      // tried. For "qo 'self improve' in 5m" the first try changes nothing, the second leaves " in
      // 5m", and the trim below gives "in 5m".
      s = after.size() != s.size() ? after : without_prefix(s, "qo 'self improve'");
      s = util::trim(s);
      if (!s.empty()) step.schedule = std::string(s);
    }
  }
  return step;
}

Result<PlanStep> plan_next_task(const std::filesystem::path& root, db::Database& core,
                                db::Database* memory, std::string_view stored_payload) {
  auto loaded = mc::MemoryConfig::load();
  // A config that fails to load falls back to defaults, so the provider check below decides
  // whether planning can go on.
  const mc::MemoryConfig config = loaded ? *loaded : mc::MemoryConfig{};
  const std::string provider = mc::extractor_provider(config);
  if (provider.empty() || provider == "heuristic")
    return fail(
        "Planning step requires extraction.provider or ORV_MEMORY_EXTRACTION_PROVIDER "
        "(anthropic, ollama, claude, or script)");

  const bool improve = self_improve(stored_payload);
  const auto self_path = env::get("ORV_SELF_IMPROVE_PLAN_PATH");
  const auto auto_path = env::get("ORV_AUTONOMOUS_PLAN_PATH");
  std::optional<std::string> chosen;
  // A self-improve payload prefers its own plan but falls back to the autonomous one; other
  // payloads never look at the self-improve path.
  if (improve && self_path) chosen = self_path;
  else if (auto_path) chosen = auto_path;
  if (!chosen)
    return fail(
        "ORV_AUTONOMOUS_PLAN_PATH not set in .env (for self-improve set "
        "ORV_SELF_IMPROVE_PLAN_PATH or ORV_AUTONOMOUS_PLAN_PATH)");
  // Joining with an absolute path replaces root, so the variable may hold either a path relative
  // to root or an absolute one.
  const std::filesystem::path plan_path = root / std::string(util::trim(*chosen));
  auto plan = util::read_file(plan_path);
  if (!plan)
    return fail(fmt::format("plan file {}: {}", util::path_text(plan_path), plan.error().message()));

  // Without a memory database the recall runs on the core database instead.
  const std::string memories = recent_memory(memory ? *memory : core);
  const std::string context = fmt::format("## Plan\n{}\n\n## Recent memory\n{}\n\n## Presence\n{}",
                                          util::to_valid_utf8(*plan), memories, presence(root));
  const std::string_view hint = improve
                                    ? "SCHEDULE: qo 'self improve' in 10m (or in 5m)."
                                    : "SCHEDULE: qo 'autonomous continue' in 4h (or every 4h).";
  const std::string message = context +
                              "\n\nWhat is the ONE next task? Output: TASK: <description>. "
                              "Optional: " +
                              std::string(hint);
  auto reply = llm::llm_complete(config, message, kSystemPrompt);
  if (!reply) return fail(reply.error().message());
  // A reply without either line is still a success, with both fields empty; the caller has to
  // check for a missing task.
  return read_plan_reply(*reply);
}

}  // namespace orv::scheduler
