// The maintenance jobs a task runs inside the worker instead of as a child
// process: recognised by the lower-cased payload ("mem janitor", "mem
// digest --week", "mem contradictions scan …", the skill jobs and the three
// retired memory jobs), called directly, recorded like any run and tagged
// {"in_process":true,"kind":…}. The tick tries this before every other
// dispatch, whatever the payload type.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "scheduler/kind.h"

namespace orv::scheduler {

struct InProcessJob {
  std::string kind;  // "janitor", "digest-week", "contradictions-scan", …
  bool retired = false;
};

// The job `payload` names, or nothing: the payload lower-cased and compared
// exactly, except the contradictions scan, recognised by its first 23
// characters so that options may follow.
std::optional<InProcessJob> in_process_job(std::string_view payload);

// The value of `option` in `payload`: the word after the first word equal
// to it; nothing when absent or last.
std::optional<std::string> word_after(std::string_view payload, std::string_view option);

// Runs the job of `ctx.payload` (which must name one): a retired job unless
// allowed is disabled with its reason and only logged; any other records
// its run, counts it for today and re-arms the task from the tick's start.
// A job's error becomes the run's "error: {message}"; nothing is returned.
void run_in_process_job(const KindContext& ctx);

}  // namespace orv::scheduler
