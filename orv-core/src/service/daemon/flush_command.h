// Four commands of the daemon that change shared state: "flush" (memory
// capture at the end of an assistant session, one at a time), "evict" (drop
// a server's pooled MCP connection), "extract_now" (wake the live
// extraction task) and "turn_events" (append a turn's events to the turn
// event log; a finished turn wakes the extraction task too). Each gives the
// complete reply value.
//
// The process-wide values below are shared with the periodic tasks. All
// functions are safe to call from many connections at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "daemon/daemon_state.h"
#include "daemon/flush_body.h"

namespace orv::daemon {

// True exactly while a flush body runs (the command's or the periodic
// flush's); taken by compare-and-set, never waited on.
extern std::atomic<bool> FLUSH_IN_PROGRESS;
// Wake-ups of the extraction task so far; only grows.
extern std::atomic<std::uint64_t> EXTRACT_POKES;

// A wake-up that holds at most one pending signal: a notify while nobody
// waits is kept for the next wait, and several such notifies count as one.
class WakeSignal {
 public:
  void notify();
  // Takes the pending signal, waiting up to `limit` for one. True when a
  // signal was taken.
  bool wait_for(std::chrono::milliseconds limit);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
};

// The extraction task's wake-up.
extern WakeSignal EXTRACT_NOTIFY;

// The blocking step of a flush: the transcript choice and the flush.
using FlushBody = std::function<Status(const FlushInput&)>;
// The body the daemon runs: flush_transcript on the memory flush backend of
// the input's project.
Status default_flush_body(const FlushInput& input);

// "flush": {"data":{},"ok":true}; {"data":{"skipped":"flush already in
// progress"},"ok":true} while another flush runs; "flush error: …" or
// "task panic: …" when the body fails or throws. A transcript_path the
// check refuses is dropped from the hook text before the body sees it.
nlohmann::json flush_command(const nlohmann::json& request, const DaemonState& state,
                             const FlushBody& body = default_flush_body);

// What "evict" runs to drop a server's pooled MCP connection: true when the
// process's pool had one. The pool sits above the daemon, so the command
// layer installs it at start-up; until then nothing is pooled here.
using EvictHook = bool (*)(std::string_view server_name);
void set_evict_hook(EvictHook hook);

// "evict": "evict needs payload.server" without a name; else
// {"data":{"evicted":<the hook's answer>},"ok":true} (false without a hook).
nlohmann::json evict_command(const nlohmann::json& request);

// "extract_now": {"data":{"poked":true,"pokes":N},"ok":true}.
nlohmann::json extract_now_command();

// "turn_events": "events required", "bad events: …" (one event that does
// not read refuses the whole batch), {"ok":true,"written":0} for an empty
// list, "orv-core.db is not open in this daemon"; else the batch (events and
// blobs) written to orv-core.db in one transaction, answered
// {"fanned_out":F,"ok":true,"turn_id":<first event's>,"written":W}, W the
// events stored (duplicates and a second "turn/end" not counted), F whether
// the batch holds a "turn/end" (which wakes the extraction task like
// "extract_now"). A failed write answers its error and writes nothing.
nlohmann::json turn_events_command(const nlohmann::json& request, const DaemonState& state);

}  // namespace orv::daemon
