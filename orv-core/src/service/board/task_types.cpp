/*
 * Converts task statuses and run outcomes to their stored texts and back, and prepares search
 * text. Each parser compares its input with the writer's text for every value in the header's
 * array, so a spelling exists in one place, but a new enumerator needs both a case and an array
 * entry.
 */
#include "board/task_types.h"

#include "tokenizer/unicode.h"

namespace orv::board {

std::string_view task_status_text(TaskStatus status) {
  switch (status) {
    case TaskStatus::Plan: return "plan";
    case TaskStatus::Triage: return "triage";
    case TaskStatus::Todo: return "todo";
    case TaskStatus::Ready: return "ready";
    case TaskStatus::Running: return "running";
    case TaskStatus::Blocked: return "blocked";
    case TaskStatus::Done: return "done";
    case TaskStatus::Archived: return "archived";
    case TaskStatus::PendingApproval: return "pending_approval";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "";
}

std::optional<TaskStatus> parse_task_status(std::string_view text) {
  for (TaskStatus s : kTaskStatuses) {
    if (task_status_text(s) == text) return s;
  }
  return std::nullopt;
}

std::string_view run_outcome_text(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Completed: return "completed";
    case RunOutcome::Blocked: return "blocked";
    case RunOutcome::Crashed: return "crashed";
    case RunOutcome::TimedOut: return "timed_out";
    case RunOutcome::SpawnFailed: return "spawn_failed";
    case RunOutcome::GaveUp: return "gave_up";
    case RunOutcome::Reclaimed: return "reclaimed";
    case RunOutcome::BudgetExceeded: return "budget_exceeded";
  }
  return "";
}

std::optional<RunOutcome> parse_run_outcome(std::string_view text) {
  for (RunOutcome o : kRunOutcomes) {
    if (run_outcome_text(o) == text) return o;
  }
  return std::nullopt;
}

std::string search_match_text(std::string_view query) {
  namespace u = tokenizer::unicode;
  std::string out;
  // Enough for any input, since no step adds more bytes than it consumes.
  out.reserve(query.size());
  std::size_t i = 0;
  while (i < query.size()) {
    const std::size_t start = i;
    const auto lead = static_cast<unsigned char>(query[i]);
    const std::size_t len = u::sequence_length(lead);
    // A truncated or stray sequence is no letter: it becomes a space.
    bool whole = start + len <= query.size() && (len == 1 ? lead < 0x80 : true);
    for (std::size_t k = 1; whole && k < len; ++k) {
      whole = (static_cast<unsigned char>(query[start + k]) & 0xC0) == 0x80;
    }
    // Only the lead byte is skipped, so the next byte is judged afresh: 0xC3 followed by 'a' gives
    // a space and then 'a'.
    if (!whole) {
      out += ' ';
      i = start + 1;
      continue;
    }
    const char32_t c = u::next(query, i);
    i = start + len;
    const bool keep = u::is_alphanumeric(c) || u::is_whitespace(c) || c == U'"' || c == U'\'' ||
                      c == U'-' || c == U'_';
    if (keep) {
      // The original bytes are copied whole, while a rejected character gives one space whatever
      // its length: the three bytes of '€' become one.
      out.append(query.substr(start, len));
    } else {
      out += ' ';
    }
  }
  return out;
}

}  // namespace orv::board
