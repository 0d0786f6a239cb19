// The legs runner: the keyword leg on a scoped thread with its own pooled
// read connection, the vector legs on the caller's thread, and the
// deadline that cuts a slow keyword leg off.
#include "memory/legs_runner.h"

#include <algorithm>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "memory/fts_leg.h"
#include "memory/key_fts_leg.h"
#include "memory/stderr_line.h"
#include "sqlite/sqlite.h"
#include "sqlite/uri.h"
#include "util/env.h"

namespace orv::memory::search {

namespace {

using Clock = std::chrono::steady_clock;

// A read waits up to this long for another connection's lock on the file. That can outlast the
// keyword deadline, which is why the runner interrupts a slow leg rather than counting on the
// time-out.
constexpr int kReadBusyTimeoutMs = 2000;
// A connection goes back to its file's stack only while the stack holds
// at most this many, so at most one more stays idle.
constexpr std::size_t kIdleKeepBelow = 3;

// Stacks of idle connections, keyed by the exact path text. A connection in use is in no stack, so
// the leg that took it is its one user until it is pushed back.
struct ReadPool {
  std::mutex mu;
  std::unordered_map<std::string, std::vector<sqlite::Connection>> idle;
};

ReadPool& read_pool() {
  static ReadPool pool;
  return pool;
}

// Rounds down, so 1.9 ms gives 1, and turns a negative span into 0 before the unsigned cast could
// make it huge.
std::uint64_t whole_ms(Clock::duration d) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
}

}  // namespace

std::size_t idle_read_connections(const std::string& db_path) {
  ReadPool& pool = read_pool();
  std::lock_guard lock(pool.mu);
  auto it = pool.idle.find(db_path);
  return it == pool.idle.end() ? 0 : it->second.size();
}

Result<std::vector<LegHit>> keyword_leg_on_pooled_connection(const std::string& db_path, std::string_view query,
                                                             std::size_t pool_size, bool include_archived,
                                                             const std::optional<std::string>& principal,
                                                             Channel<sqlite::InterruptHandle>& interrupts,
                                                             KeywordDone* done) {
  ReadPool& pool = read_pool();
  std::optional<sqlite::Connection> conn;
  {
    // Held just to take a connection. Opening and querying run without the lock, so a leg stuck on
    // a locked file does not hold up legs on other threads.
    std::lock_guard lock(pool.mu);
    auto it = pool.idle.find(db_path);
    if (it != pool.idle.end() && !it->second.empty()) {
      conn.emplace(std::move(it->second.back()));
      it->second.pop_back();
    }
  }
  if (!conn) {
    auto opened = sqlite::Connection::open(sqlite::read_only_uri(db_path),
                                           sqlite::kReadOnly | sqlite::kUri | sqlite::kNoMutex);
    if (!opened) return fail(opened.error());
    opened->set_busy_timeout(kReadBusyTimeoutMs);
    conn.emplace(std::move(*opened));
  }

  // Sent before the query starts, so that the runner finds a handle while the statement is still
  // running.
  interrupts.send(conn->interrupt_handle());
  std::vector<LegHit> hits = key_fts_leg(*conn, query, pool_size, include_archived, principal);
  if (done) {
    std::lock_guard lock(done->mu);
    done->done = true;
  }

  {
    std::lock_guard lock(pool.mu);
    auto& stack = pool.idle[db_path];
    // With 3 idle the push makes 4; with 4 idle the connection stays in `conn` and is closed when
    // the function returns.
    if (stack.size() <= kIdleKeepBelow) stack.push_back(std::move(*conn));
  }
  return hits;
}

void keyword_thread(Clock::time_point start, const KeywordThreadInputs& inputs, LegsChannels& channels) {
  auto hits = keyword_leg_on_pooled_connection(inputs.db_path, inputs.query, inputs.pool, inputs.include_archived,
                                               inputs.principal, channels.interrupts, &channels.keyword_done);
  {
    // Covers the path where no connection opened and the leg returned before it could set the
    // flag. It must be set before the send, or the runner could take a finished leg for a late
    // one.
    std::lock_guard lock(channels.keyword_done.mu);
    channels.keyword_done.done = true;
  }
  channels.results.send(KeywordMessage{std::move(hits), whole_ms(Clock::now() - start)});
}

LegsOutcome run_legs_parallel(const LegsInputs& in, SearchTimings& timings) {
  LegsOutcome out;
  LegsChannels* channels = in.keyword ? in.channels : nullptr;

  std::optional<std::thread> worker;
  if (channels) {
    try {
      // The worker reads `in` and `channels` by reference, so the join below has to come before
      // this function returns.
      worker.emplace([&in, channels] {
        try {
          keyword_thread(Clock::now(), *in.keyword, *channels);
        } catch (...) {
          // A failed keyword thread only costs the parallel run: the search
          // runs the keyword leg itself.
        }
        // Reached after a failure too; without it the runner's untimed recv() would wait forever
        // for a message that was not sent.
        channels->results.close();
      });
    } catch (...) {
      worker.reset();
    }
  }

  const auto side_start = Clock::now();
  if (switch_on("ORV_KEYGEN_ENABLED")) {
    out.key_matches = key_vector_leg(*in.conn, in.query, in.include_archived);
    if (!out.key_matches.empty() && env::get("DEBUG")) {
      write_stderr_line(fmt::format("[key-pool] {} facts have a question-key match this query",
                                    out.key_matches.size()));
    }
  }
  timings.key_pool_ms = whole_ms(Clock::now() - side_start);

  const auto vec_start = Clock::now();
  auto vector = chunk_vector_leg(*in.conn, in.query, in.pool, out.key_matches, in.include_archived, in.principal);
  if (vector) out.vector = std::move(*vector);
  const auto vec_end = Clock::now();
  timings.vec_ms = whole_ms(vec_end - vec_start);
  const std::uint64_t vec_side_ms = whole_ms(vec_end - side_start);

  if (!worker) return out;

  const auto elapsed = Clock::now() - in.legs_start;
  // The deadline counts from legs_start, so time spent in the vector legs uses it up: 700 ms with
  // 250 ms gone leaves 450 ms. At zero the wait still picks up a message already queued.
  const auto left = elapsed >= in.keyword_deadline ? Clock::duration::zero() : in.keyword_deadline - elapsed;
  std::optional<KeywordMessage> message = channels->results.recv_for(left);
  bool interrupted = false;
  if (!message && !channels->results.closed()) {
    bool done = false;
    {
      // One lock spans the check and the interrupt, so the leg cannot finish and give its
      // connection back in between. A leg found done here keeps its hits.
      std::lock_guard lock(channels->keyword_done.mu);
      if (!channels->keyword_done.done) {
        if (auto handle = channels->interrupts.try_recv()) handle->interrupt();
      }
      done = channels->keyword_done.done;
    }
    if (!done) {
      write_stderr_line(fmt::format(
          "[mem-search] keyword leg past {}ms deadline — interrupted, ranking on the meaning leg alone "
          "(vec_side_ms={})",
          in.keyword_deadline.count(), vec_side_ms));
      timings.fts_deadline_hit = true;
      interrupted = true;
    }
  }
  // Waits without a limit for the interrupted or just finished leg, whose message still carries
  // its elapsed time.
  if (!message) message = channels->results.recv();
  worker->join();

  if (message) {
    timings.fts_ms = message->elapsed_ms;
    // The shorter of the two sides: 40 ms of vector work beside a 90 ms keyword leg counts as 40
    // ms of overlap.
    timings.overlap_ms = std::min(vec_side_ms, message->elapsed_ms);
    timings.fts_parallel = true;
    if (interrupted) {
      out.keyword_hits = std::vector<LegHit>{};
    } else if (message->hits) {
      out.keyword_hits = std::move(*message->hits);
    }
  }
  return out;
}

}  // namespace orv::memory::search
