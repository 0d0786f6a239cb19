// The practice curriculum: mines prompts that failed (the gateway's tool
// trajectories, the signal log), groups them into recurring gaps by
// embedding similarity, has the LLM design one practice instruction per gap,
// queues it in skill_practice_queue and, on opt-in, sends pending tasks to
// the gateway as chat turns.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "skill_curriculum/curriculum_data.h"
#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::project {
struct Root;
}

namespace orv::skill_curriculum {

// Two failure texts belong to one gap at this cosine or above.
inline constexpr double kGapSimilarity = 0.65;

// The excerpts of failed, abandoned or corrected trajectories in the
// gateway's database; nothing when it is missing, and what was read so far
// when a read fails.
std::vector<std::string> gateway_failure_prompts();

// Groups `texts` by their embeddings: each joins the most similar cluster
// (cosine of its vector against the cluster's first vector, of the same
// length, at least kGapSimilarity; the earlier on a tie) or starts one. A
// text whose embedding fails joins none. Positions into `texts`.
std::vector<std::vector<std::size_t>> cluster_texts(std::span<const std::string> texts);

// The SHA-256 (lower-case hex) of the label lower-cased, its words joined
// by single spaces.
std::string gap_hash(std::string_view label);

// The instruction of one practice task: "[curriculum] " and the LLM's
// instruction, or "[curriculum] " and the trimmed label when the LLM is
// switched off (ORV_SKILL_PROPOSER_NO_LLM=1), fails or answers less than
// 8 bytes.
std::string design_practice_prompt(std::string_view label);

// The LLM's answer cleaned: its first non-blank line, trimmed, double
// quotes stripped from both ends.
std::string first_instruction_line(std::string_view answer);

// POSTs one practice turn to `base_url` + "/chat/heartbeat" (600 s limit,
// "X-Scheduler-Secret" from ORV_GATEWAY_SCHEDULER_SECRET when set); the
// reply's "response" text, empty when it has none.
Result<std::string> post_practice_task(std::string_view base_url, std::string_view prompt,
                                       std::size_t position);

// One run of `skill curriculum`, its report on `out`. Ends with an error on
// a failed queue write, read of the tasks to run, status update or write to
// `out`; everything else degrades to fewer texts, gaps or fallback prompts.
Status run_curriculum(db::Database& db, const project::Root& root, bool enqueue, bool dry_run,
                      std::ostream& out);

}  // namespace orv::skill_curriculum
