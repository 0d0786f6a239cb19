// The intent signal as the prompt hook injects it: the guarded run of the
// signal, the "### orv Workflow Offer" and "### Intent Signal" blocks with
// the hint for running the top match by hand, and the auto-route outcome in
// signal_log.
//
// Thread-safe; the statements take the core database's lock for their own
// duration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "intent_signal/intent_signal.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::prompt_hook {

// The intent signal of `prompt`, with anything it throws caught on this
// thread and handed back as the error.
Result<std::optional<intent_signal::IntentSignal>> intent_signal_guarded(db::Database& db,
                                                                         std::string_view prompt,
                                                                         std::string_view source);

// The markdown of a signal (possibly empty): the workflow offer, the fired
// signal's matches and the run hint for the first match that is not the
// skill loader, when its input schema can be read.
std::string render_intent_signal(const intent_signal::IntentSignal& signal, db::Database& db);

// Marks the newest signal_log row of `scan_window` auto-routed with
// `outcome`; the number of rows changed (0 when the scan was never logged).
Result<std::uint64_t> record_signal_outcome(db::Database& db, std::string_view outcome,
                                            std::string_view scan_window);

}  // namespace orv::prompt_hook
