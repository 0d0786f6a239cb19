// The legs runner of hybrid search: the keyword leg runs on a thread of its
// own, on a pooled read-only connection to the same file, while the two
// vector legs run on the caller's thread, which holds the memory
// connection. Past its deadline the keyword leg's statement is interrupted
// and the search ranks on the vector legs alone.
//
// Thread-safety: run_legs_parallel is called by the thread that holds the
// memory connection; the read-connection pool is process-wide and guarded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "memory/search_candidate.h"
#include "memory/search_timings.h"
#include "memory/vector_legs.h"
#include "util/error.h"

namespace orv::memory::search {

// A many-sender, one-receiver queue between the keyword thread and the
// runner. close() marks that no sender will send again, so that a receiver
// never waits for a message that can no longer come.
template <class T>
class Channel {
 public:
  void send(T value) {
    {
      std::lock_guard lock(mu_);
      items_.push_back(std::move(value));
    }
    cv_.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  // Never waits.
  std::optional<T> try_recv() {
    std::lock_guard lock(mu_);
    return pop();
  }
  // Nothing once the channel is closed and empty, or when `timeout` passed.
  std::optional<T> recv_for(std::chrono::steady_clock::duration timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return !items_.empty() || closed_; });
    return pop();
  }
  // Nothing once the channel is closed and empty.
  std::optional<T> recv() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !items_.empty() || closed_; });
    return pop();
  }
  bool closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  std::optional<T> pop() {
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

// The keyword thread's message: its hits (an error when its connection
// could not be had) and its own elapsed whole milliseconds.
struct KeywordMessage {
  Result<std::vector<LegHit>> hits;
  std::uint64_t elapsed_ms = 0;
};

// Set by the keyword thread once its leg has returned; read by the runner
// under the same lock before and after it interrupts.
struct KeywordDone {
  std::mutex mu;
  bool done = false;
};

// What the keyword thread needs; present only when the keyword leg runs in
// parallel (the switch is on and the memory file's name is known).
struct KeywordThreadInputs {
  std::string db_path;
  std::string query;
  std::size_t pool = 0;
  bool include_archived = false;
  std::optional<std::string> principal;
};

// The per-search pieces shared between the runner and the keyword thread,
// made afresh by hybrid search for each search.
struct LegsChannels {
  Channel<KeywordMessage> results;
  Channel<sqlite::InterruptHandle> interrupts;
  KeywordDone keyword_done;
};

struct LegsInputs {
  std::optional<KeywordThreadInputs> keyword;  // none: no keyword thread
  LegsChannels* channels = nullptr;            // required when `keyword` is set
  db::Connection* conn = nullptr;              // the memory connection, held by the caller
  VectorQuery query;
  std::size_t pool = 0;
  bool include_archived = false;
  std::optional<std::string> principal;
  std::chrono::milliseconds keyword_deadline{0};
  std::chrono::steady_clock::time_point legs_start;
};

struct LegsOutcome {
  ChunkVectorLegResult vector;  // empty when that leg failed
  // None: no keyword thread ran, or it ended without a usable message.
  // Empty: the keyword leg was interrupted.
  std::optional<std::vector<LegHit>> keyword_hits;
  KeyMatches key_matches;  // empty with key generation off
};

// Runs the legs; fills key_pool_ms, vec_ms and, when the keyword thread
// reported, fts_ms, overlap_ms, fts_parallel; fts_deadline_hit when the
// deadline passed with the keyword leg unfinished. Returns only after the
// keyword thread has ended.
LegsOutcome run_legs_parallel(const LegsInputs& inputs, SearchTimings& timings);

// The keyword thread's body: the keyword leg on a pooled connection, then
// keyword_done, then one message on the results channel.
void keyword_thread(std::chrono::steady_clock::time_point start, const KeywordThreadInputs& inputs,
                    LegsChannels& channels);

// The keyword leg on an idle read-only connection of `db_path` (opened
// anew when none is idle, busy time-out 2 s), whose interrupt handle is
// sent on `interrupts` before the leg runs. `done`, when given, is set as
// soon as the leg returns, while the connection is still checked out, so
// that an interrupt under its lock can only reach this leg's connection
// and never one that went back to the pool or was closed. At most four
// idle connections per file are kept afterwards. An error only when no
// connection opened.
Result<std::vector<LegHit>> keyword_leg_on_pooled_connection(const std::string& db_path, std::string_view query,
                                                             std::size_t pool, bool include_archived,
                                                             const std::optional<std::string>& principal,
                                                             Channel<sqlite::InterruptHandle>& interrupts,
                                                             KeywordDone* done = nullptr);

// Idle pooled connections of `db_path` now.
std::size_t idle_read_connections(const std::string& db_path);

}  // namespace orv::memory::search
