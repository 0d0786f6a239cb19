// The worker guard of the `board` verbs: which verbs write, what a worker
// process may write, and the check of its write token.
#include "cli/board_cmd/worker_guard.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "board_jwt/write_token.h"
#include "cli/board_cmd/frame.h"
#include "db/database.h"
#include "sqlite/sqlite.h"
#include "util/env.h"

namespace orv::cli::board {

namespace {

namespace jwt = orv::board::jwt;

// The writing verbs a worker is given, and those of them that act on the
// token's run.
enum class WorkerWrite { Heartbeat, Comment, Complete, Block, RunSpend };

// Matches the whole name exactly. Any other verb gives nothing, which check_worker_verb turns into
// a refusal, so a worker gains a verb only by an entry here.
std::optional<WorkerWrite> worker_write(std::string_view verb) {
  if (verb == "heartbeat") return WorkerWrite::Heartbeat;
  if (verb == "comment") return WorkerWrite::Comment;
  if (verb == "complete") return WorkerWrite::Complete;
  if (verb == "block") return WorkerWrite::Block;
  if (verb == "run-spend") return WorkerWrite::RunSpend;
  return std::nullopt;
}

// Complete, block and run-spend need the token's run to be the task's current one. Heartbeat and
// comment need only a valid token for the task, so they are accepted without reading board.db.
bool acts_on_run(WorkerWrite write) {
  return write == WorkerWrite::Complete || write == WorkerWrite::Block ||
         write == WorkerWrite::RunSpend;
}

// The `false` marks the verb as not writing. No task is recorded because check_worker_access
// accepts a read before looking at one.
VerbAccess reads(std::string_view verb) {
  return {std::string(verb), false, std::nullopt, std::nullopt};
}
// A verb without a task id passes nullopt, which skips the comparison with the worker's own task
// in check_worker_verb.
VerbAccess writes(std::string_view verb, std::optional<std::string> task = std::nullopt) {
  return {std::string(verb), true, std::move(task), std::nullopt};
}

// Gives all refusals the same opening, such as "board assign refused for a board worker: ",
// followed by the reason.
Error refusal(const VerbAccess& access, std::string_view why) {
  return Error("board " + access.verb + " refused for a board worker: " + std::string(why));
}

// ORV_PROJECT_PATH when set, else the working folder: where the board verbs
// find orv-core.db.
std::filesystem::path core_folder() {
  // A variable that is set but empty still counts and gives an empty path. So does a working
  // folder that cannot be read, and in both cases "orv-core.db" is then looked up as a relative
  // path.
  if (const char* root = std::getenv("ORV_PROJECT_PATH")) return std::filesystem::path(root);
  std::error_code ec;
  auto here = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path() : here;
}

// The error_code overload does not throw: a path that cannot be examined counts as no file.
bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The signing key of orv-core.db, read through a read-only connection (which
// sees a live write-ahead log) that creates nothing, not even a credential
// key. No file or no row gives none: a worker's writes are then refused.
Result<std::optional<std::vector<std::uint8_t>>> load_signing_key() {
  const auto folder = core_folder();
  const auto core_path = folder / "orv-core.db";
  // Tested before opening so that a missing database means "no key" instead of an open error. The
  // two end differently: no key is a refusal from check_worker_access, an error is reported as an
  // unreadable key.
  if (!is_file(core_path)) return std::nullopt;
  auto conn = sqlite::Connection::open_read_only(core_path.string());
  if (!conn) return fail(conn.error());
  // Lets a read wait up to 2000 ms for a lock held by another process before it fails as busy.
  conn->set_busy_timeout(2000);
  db::Database core(std::move(*conn));
  auto text = jwt::read_key(core, jwt::CredentialKeyUse::LoadOnly);
  if (!text) return fail(text.error());
  // The outer result is a read error and the inner optional a missing row, so only a row that is
  // present reaches the decoding below.
  if (!*text) return std::nullopt;
  auto bytes = jwt::decode_key_text(**text);
  if (!bytes) return fail(bytes.error());
  return std::optional<std::vector<std::uint8_t>>(std::move(*bytes));
}

// Passes the guard's two lookups on to the board database. It keeps a reference, so the database
// must outlive it, as `db` does in guard_worker_verb.
class BoardStore final : public GuardStore {
 public:
  explicit BoardStore(orv::board::BoardDatabase& db) : db_(db) {}
  Result<std::optional<orv::board::Task>> task(std::string_view task_id) override {
    return db_.get_task(task_id);
  }
  Result<std::optional<orv::board::TaskRun>> run(std::string_view run_id) override {
    return db_.get_run(run_id);
  }

 private:
  orv::board::BoardDatabase& db_;
};

// The refusals that need neither the key nor the store: the verb, its task
// and the presence of a token.
Status check_worker_verb(const VerbAccess& access, const WorkerIdentity& worker) {
  // The verb is checked first, then the task, then the token, so a worker calling `assign` is told
  // about the verb even when its token is missing too.
  if (!worker_write(access.verb))
    return fail(refusal(access,
                        "its only writing verbs are heartbeat, comment, complete, block and "
                        "run-spend, for its own task (ORV_BOARD_TASK=" +
                            worker.task_id + ")"));
  // Applies only when the verb names a task. run-spend names a run instead, which
  // check_worker_access compares with the token's run.
  if (access.task_id && *access.task_id != worker.task_id)
    return fail(refusal(access, "task " + *access.task_id + " is not its task " + worker.task_id));
  // Only presence is tested here. The later `*worker.token` relies on this check having passed.
  if (!worker.token || worker.token->empty())
    return fail(refusal(access, "ORV_BOARD_WRITE_TOKEN is not set"));
  return {};
}

}  // namespace

// Sorts a parsed command by type into reading or writing, with the task or run it names. The
// sorting decides what a worker may do: a read passes unchecked, while a write goes through the
// token checks.
VerbAccess verb_access(const cmd::BoardCommand& command) {
  return command.visit([](const auto& v) -> VerbAccess {
    using V = std::decay_t<decltype(v)>;
    namespace bc = cmd::board_cmd;
    const std::string_view name = V::kName;
    if constexpr (std::is_same_v<V, bc::Migrate>)
      return v.status ? reads(name) : writes(name);
    else if constexpr (std::is_same_v<V, bc::Comment> || std::is_same_v<V, bc::Complete> ||
                       std::is_same_v<V, bc::Block> || std::is_same_v<V, bc::Heartbeat> ||
                       std::is_same_v<V, bc::Assign> || std::is_same_v<V, bc::Unblock> ||
                       std::is_same_v<V, bc::Archive> || std::is_same_v<V, bc::Approve> ||
                       std::is_same_v<V, bc::Deny> || std::is_same_v<V, bc::GateSet> ||
                       std::is_same_v<V, bc::NotifySubscribe> ||
                       std::is_same_v<V, bc::NotifyUnsubscribe>)
      return writes(name, v.id);
    else if constexpr (std::is_same_v<V, bc::RunSpend>)
      return VerbAccess{std::string(name), true, std::nullopt, v.run_id};
    else if constexpr (std::is_same_v<V, bc::List> || std::is_same_v<V, bc::Show> ||
                       std::is_same_v<V, bc::Runs> || std::is_same_v<V, bc::Search> ||
                       std::is_same_v<V, bc::NotifyList> || std::is_same_v<V, bc::Pending> ||
                       std::is_same_v<V, bc::Context> || std::is_same_v<V, bc::Ask> ||
                       std::is_same_v<V, bc::Status> || std::is_same_v<V, bc::Assignees>)
      return reads(name);
    else if constexpr (std::is_same_v<V, bc::Plan> || std::is_same_v<V, bc::Specify>)
      return v.dry_run ? reads(name) : writes(name);
    else if constexpr (std::is_same_v<V, bc::Budget>) {
      // Budget has subcommands of its own, so a second visit sorts them: Report reads, and the
      // others write to the task they name.
      return v.command.visit([](const auto& sub) -> VerbAccess {
        using S = std::decay_t<decltype(sub)>;
        // The two-word name matches no entry in worker_write, so a worker is refused the writing
        // budget subcommands even for its own task.
        const std::string full = "budget " + std::string(S::kName);
        if constexpr (std::is_same_v<S, cmd::board_budget_cmd::Report>)
          return reads(full);
        else
          return writes(full, sub.id);
      });
    } else if constexpr (std::is_same_v<V, bc::Templates>) {
      return v.command.visit([](const auto& sub) -> VerbAccess {
        using S = std::decay_t<decltype(sub)>;
        // As with budget, the full name matches no worker verb. The writing subcommands carry no
        // task, so for a worker it is the verb check that refuses them.
        const std::string full = "templates " + std::string(S::kName);
        if constexpr (std::is_same_v<S, cmd::board_templates_cmd::List> ||
                      std::is_same_v<S, cmd::board_templates_cmd::Show>)
          return reads(full);
        else
          return writes(full);
      });
    } else {
      // create, link, unlink, dispatch (its steps 1 to 5 write even in a dry
      // run), notifier, and any verb added later until it is sorted here.
      return writes(name);
    }
  });
}

std::optional<WorkerIdentity> worker_identity_from_env() {
  // Set at all is enough: an empty or unreadable value is a worker whose
  // task matches none, so its writes are all refused.
  if (!env::is_set("ORV_BOARD_TASK")) return std::nullopt;
  // An unreadable task value becomes an empty id. The token stays optional, and check_worker_verb
  // refuses an absent and an empty one alike.
  return WorkerIdentity{env::get("ORV_BOARD_TASK").value_or(""), env::get("ORV_BOARD_WRITE_TOKEN")};
}

// Key, store and time all come from the caller, so the decision depends on its arguments alone. It
// passes from checks on the verb to the token and then to the store, and the first failure ends
// it. `now` is in seconds since the epoch.
Status check_worker_access(const VerbAccess& access, const WorkerIdentity& worker,
                           std::optional<std::span<const std::uint8_t>> key, GuardStore& store,
                           std::int64_t now) {
  if (!access.writes) return {};
  // guard_worker_verb has already run this check, but repeating it lets this function stand alone:
  // the dereferences of `write` and `worker.token` below depend on it.
  if (auto s = check_worker_verb(access, worker); !s) return s;
  const auto write = worker_write(access.verb);
  // A missing key refuses the write instead of skipping the token check.
  if (!key)
    return fail(refusal(
        access, "no write token key in orv-core.db to check ORV_BOARD_WRITE_TOKEN against"));
  auto claims = jwt::verify_write_token(*key, *worker.token, now);
  if (!claims) return fail(refusal(access, claims.error().message()));
  // A valid token is not enough: with ORV_BOARD_TASK=T1, a token issued for T2 is refused even
  // though it verifies.
  if (claims->task_id != worker.task_id)
    return fail(refusal(
        access, "the write token is for task " + claims->task_id + ", not " + worker.task_id));
  // Heartbeat and comment are accepted here, before the store is touched. The caller relies on
  // that when it passes a store that holds nothing.
  if (!acts_on_run(*write)) return {};

  // Among the verbs that get this far, only run-spend names a run. Complete and block leave it
  // empty and are judged by the token's run below.
  if (access.run_id && *access.run_id != claims->run_id)
    return fail(refusal(
        access, "run " + *access.run_id + " is not the write token's run " + claims->run_id));
  auto task = store.task(worker.task_id);
  if (!task) return fail(task.error());
  // A failed read is passed on as it is, while a task that does not exist is a refusal.
  if (!*task) return fail(refusal(access, "task not found: " + worker.task_id));
  auto run = store.run(claims->run_id);
  if (!run) return fail(run.error());
  // All four must hold: the task points to the token's run, the run exists, it belongs to this
  // task and it has not ended. If the token is for R1 and the task has moved on to R2, the write
  // is refused. `*run` is tested before the fields behind it are read.
  const bool current = (*task)->current_run_id == claims->run_id && *run &&
                       (*run)->task_id == worker.task_id && !(*run)->ended_at;
  if (!current)
    return fail(
        refusal(access, "the write token's run " + claims->run_id +
                            " is not the task's current run (it has ended or was replaced)"));
  return {};
}

Status guard_worker_verb(const cmd::BoardCommand& command) {
  auto worker = worker_identity_from_env();
  // Without ORV_BOARD_TASK the process is not a worker, and no verb is restricted.
  if (!worker) return {};
  const VerbAccess access = verb_access(command);
  if (!access.writes) return {};
  // Run before the key is loaded, so a refused verb, a foreign task or a missing token is reported
  // without opening any database.
  if (auto s = check_worker_verb(access, *worker); !s) return s;

  auto key = load_signing_key();
  // The refusal text is added as context, so the message names the refused verb as well as the
  // cause of the failed read.
  if (!key)
    return fail(
        key.error().context(refusal(access, "the write token key cannot be read").message()));
  // The span borrows the bytes held in `key`, which must stay alive until check_worker_access
  // returns. It stays empty when no key was found, and that leads to a refusal there.
  std::optional<std::span<const std::uint8_t>> key_view;
  if (*key) key_view = std::span<const std::uint8_t>(**key);

  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // Only the run verbs read board.db here; the verb opens it again itself.
  struct NoStore final : GuardStore {
    // Answers "nothing found", so a run check that did reach this store would end in a refusal,
    // not an acceptance.
    Result<std::optional<orv::board::Task>> task(std::string_view) override { return std::nullopt; }
    Result<std::optional<orv::board::TaskRun>> run(std::string_view) override {
      return std::nullopt;
    }
  };
  // The dereference relies on check_worker_verb having passed, which guarantees that the verb is
  // in worker_write.
  if (!acts_on_run(*worker_write(access.verb))) {
    NoStore none;
    return check_worker_access(access, *worker, key_view, none, now);
  }
  auto db = open_board();
  if (!db) return fail(db.error());
  // Declared after `db`, so it is destroyed first and its reference never dangles.
  BoardStore store(*db);
  return check_worker_access(access, *worker, key_view, store, now);
}

}  // namespace orv::cli::board
