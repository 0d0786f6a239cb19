// The daemon's "search" command: the payload read and checked, the road
// chosen from its principal (the hybrid search kept to one principal, or
// continuity recall, optionally as of a past date), the search run within
// the blocking pool's places and its hits answered as JSON. With a place
// free the search runs on the calling thread, which spares two thread
// hand-offs per search; else it queues on the pool while the calling thread
// waits.
//
// A search whose client has closed the connection, or that runs past its
// time limit, is stopped with SQLite's interrupt on its connection and
// answers "search failed: interrupted". The interrupt reaches whatever runs
// on that connection at that instant; it is sent only while this search's
// job holds the connection, so at worst a statement of another search that
// shares the connection is cut short between two of this one's. That
// other search notices it (sqlite::InterruptWatch), runs again, and after
// three cut runs answers its hits with "recall_degraded":"interrupted".
//
// Thread-safe: every call is independent; the calling thread runs or waits
// for the search.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/daemon_state.h"
#include "daemon/memory_searches.h"
#include "memory/search_result.h"

namespace orv::daemon {

class BlockingPool;

// How long a search may run before it is interrupted.
inline constexpr std::chrono::milliseconds kSearchLimit{30000};

// The "recall_degraded" value of a reply whose hits may be short: every run
// of the search had statements stopped by an interrupt meant for another
// search on the same connection.
inline constexpr std::string_view kInterruptedReason = "interrupted";

// The recall road's job: owns its texts and one reference to its connection.
struct RecallJob {
  std::string query;
  std::optional<std::string> scope;
  std::optional<std::string> project;
  std::optional<std::string> as_of;
  std::shared_ptr<db::Database> db;
  std::size_t top_k = 10;
  bool fast = false;
  bool include_archived = false;
};

// Continuity recall (fast mode when `fast`, else the mode that explains its
// scores), as of `as_of` when given; browse mode on, no principal.
Result<Hits> recall_task(const RecallJob& job);

// What a search runs with; the defaults are the daemon's own.
struct SearchRun {
  std::chrono::milliseconds limit = kSearchLimit;
  std::function<Result<Hits>(const SearchRequest&)> principal_body = search_task;
  std::function<Result<Hits>(const RecallJob&)> recall_body = recall_task;
  // Null: the process-wide blocking_pool().
  BlockingPool* pool = nullptr;
  // The client's end of the connection, watched for its close; -1 watches
  // the connection of the calling thread (ClientConnection), if any.
  int client_fd = -1;
};

// The "search" command. Never fails: every outcome is a reply value.
nlohmann::json handle_search(const nlohmann::json& request, const StatePtr& state);
nlohmann::json handle_search(const nlohmann::json& request, const StatePtr& state,
                             const SearchRun& run);
// The same command answered as its reply line: byte for byte what encoding
// handle_search's value gives (daemon_link::encode_reply), with the hits
// written straight to text; fails where that encoding fails.
Result<std::string> search_reply_line(const nlohmann::json& request, const StatePtr& state);
Result<std::string> search_reply_line(const nlohmann::json& request, const StatePtr& state,
                                      const SearchRun& run);

// Marks, for the lifetime of the scope, the connection the calling thread
// is serving, so that its blocking commands can see the client go away.
class ClientConnection {
 public:
  explicit ClientConnection(int fd);
  ~ClientConnection();
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // The calling thread's connection, or -1.
  static int current();

 private:
  int previous_;
};

// True once the peer of `fd` has closed (or shut down its sending side of)
// the connection; false for -1.
bool client_gone(int fd);

}  // namespace orv::daemon
