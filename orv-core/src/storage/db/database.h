// Database: the one way every process of orv reaches SQLite — a single
// connection behind a lock, shared by reference counting.
//
// Thread-safe: every operation takes the lock for its statement or batch.
// A transaction left open by a holder that failed midway is rolled back
// before the next holder gets the connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/sqlite_names.h"
#include "util/error.h"

namespace orv::records {
struct TurnEventRow;
struct TurnBlobRow;
// records/mcp_catalogue.h
struct Tool;
struct Prompt;
struct Resource;
}  // namespace orv::records

namespace orv::db {

class Database;
// db/catalogue.h, db/credentials.h, db/server_side.h
struct ToolCatalogEntry;
struct ToolCatalogView;
struct ToolProviderRow;
struct CapabilityCounts;
struct ServerCredential;
struct OAuthConfig;
struct NewServerCredential;  // db/oauth_records.h
struct ExpiringToken;
struct ProbeCandidate;
struct OAuthPending;
struct ServerRootRow;
struct ServerSamplingRow;
struct ServerApprovalRow;
struct ServerProgressRow;
// Record types of the typed record operations, defined in their own headers.
struct PrunedTurnLog;        // db/turn_events.h
enum class GuestTurn : int;  // db/turn_events.h
struct CommitmentLaneState;  // db/open_loops.h
using DatabasePtr = std::shared_ptr<Database>;

// Records of the typed operations, declared in their own headers.
struct ScheduledTask;
struct TaskSchedule;
struct TaskSummary;
struct TaskRecurrence;
struct ConversationSession;
struct ConversationEntry;
struct ToolExecutionRecord;
struct SkillRecord;          // db/skills.h
struct SkillLifecycleRow;    // db/skills.h
struct HookRecord;           // db/rows_core.h
struct NewHook;              // db/hooks.h
struct IntentEmbedding;      // db/rows_core.h
struct SkillTriggerRow;      // db/intents.h
struct SkillMetrics;         // db/skill_learning.h
struct SkillDraftRow;        // db/skill_learning.h
struct PracticeItem;         // db/skill_learning.h
struct PracticeGap;          // db/skill_learning.h
struct RouteOutcomeCounts;   // db/skill_learning.h
struct SelfMadeProvenance;   // db/skill_learning.h
struct OfferHistory;         // db/skill_learning.h
struct ProposedAutomationRow;  // db/skill_learning.h
struct ConversationContextRecord;
struct MetricAggregate;
struct ToolPerformanceStat;
struct LivePeer;  // db/live_peers.h
// db/servers.h
struct MCPConnectionType;
struct StoredServerConfig;
struct ServerMetadataUpdate;  // db/server_metadata.h
struct NamedServerConfig;
struct ServerRegistration;
struct ServerLaunchRow;
struct ServerListRow;
struct ToolAvailability;

// The person's own principal, written by insert_self_principal.
struct SelfPrincipal {
  std::string id;
  std::string tenant_id;
  std::string display_name;
  std::optional<std::string> email;
};

struct WalCheckpoint {
  std::int64_t busy = 0;
  std::int64_t log = 0;
  std::int64_t checkpointed = 0;
};

class Database {
 public:
  // --- Core file (orv-core.db) ---
  // Opens (creating) the core file, cleans orphans, brings the schema to
  // head: the fast path when the file is stamped complete (or, unstamped,
  // passes the full check and is stamped), else the base schema, the
  // migrations and the memory tables. Refuses a memory.db path.
  static Result<DatabasePtr> new_(std::string_view path);
  // Asked on the calling thread of new_with_timeout while the file opens on
  // its own: until it has answered, the open writes nothing to the file (it
  // opens and reads it; creating it, switching its journal, the clean-up and
  // the schema steps wait). On false the open ends with an error, unwritten.
  using WhileOpening = std::function<bool()>;
  // new_ on a thread of its own, giving up after `seconds`.
  static Result<DatabasePtr> new_with_timeout(std::string_view path, std::uint64_t seconds,
                                              const WhileOpening& meanwhile = {});
  // Read-write, shorter busy wait, no schema work.
  static Result<DatabasePtr> open_existing(std::string_view path);
  // Read-only snapshot of any database file.
  static Result<DatabasePtr> open_immutable(std::string_view path);

  // --- Memory file (memory.db) ---
  static Result<DatabasePtr> new_memory(std::string_view path);
  static Result<DatabasePtr> new_memory_readonly(std::string_view path);

  explicit Database(Connection connection) : conn_(std::move(connection)) {}
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs `f(Connection&)` under the lock and returns what it returns.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mu_);
    recover_abandoned_transaction();
    return std::forward<F>(f)(conn_);
  }

  // Runs `f(Connection&)` only when the lock is free at once: true when it
  // ran, false when another thread held the lock. For writers that must
  // never hold a reader back.
  template <class F>
  bool try_with(F&& f) {
    std::unique_lock lock(mu_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    recover_abandoned_transaction();
    std::forward<F>(f)(conn_);
    return true;
  }

  // --- Scheduled tasks (db/scheduled_tasks.cpp; records in db/scheduled_tasks.h) ---
  // Adds an enabled task, refused with the no-row error ("Query returned no
  // rows") while an enabled task has `name`. The check and the insert are
  // one write transaction, so two processes never both add the name.
  Result<std::int64_t> add_scheduled_task(std::string_view name, std::string_view schedule,
                                          std::string_view schedule_type,
                                          std::string_view payload_type, std::string_view payload,
                                          bool one_shot,
                                          std::optional<std::string_view> next_run_at,
                                          std::optional<std::string_view> timezone);
  Result<std::vector<ScheduledTask>> list_scheduled_tasks();
  Status delete_scheduled_task(std::int64_t id);
  // Every row of that exact name, enabled or not.
  Status delete_tasks_named(std::string_view name);
  // Enabled, and `next_run_at` NULL or not after `now` (compared as text).
  Result<bool> is_task_due(std::int64_t id, std::string_view now);
  // The lookups by name take the oldest row of that exact name.
  Result<std::optional<TaskSchedule>> get_task_schedule_by_name(std::string_view name);
  Result<std::optional<std::int64_t>> find_task_id_by_name(std::string_view name);
  Result<std::optional<TaskSummary>> get_task_summary(std::int64_t id);
  // A missing id is the no-row error for these two.
  Result<TaskRecurrence> get_task_recurrence(std::int64_t id);
  Result<std::int64_t> get_task_run_count(std::int64_t id);
  // Never fail: every failure reads as nothing.
  std::optional<std::string> get_task_next_run_at(std::int64_t id);
  std::optional<std::string> get_task_timezone(std::int64_t id);
  Result<bool> is_task_enabled(std::int64_t id);
  Result<bool> has_enabled_task_named(std::string_view name);

  // --- Scheduled task runs, daily counts, metadata (db/task_runs.cpp) ---
  Result<std::int64_t> start_task_run(std::int64_t task_id, std::string_view task_name,
                                      std::optional<std::string_view> scheduled_for);
  Status record_deferred_run(std::int64_t task_id, std::string_view task_name,
                             std::string_view reason);
  // Grades the run's lateness against its task, closes it with the settled
  // outcome and counts it on the task, all in one write transaction. Only a
  // failing close is an error.
  Status finish_task_run(std::int64_t run_id, std::string_view status,
                         std::optional<std::string_view> reason,
                         std::optional<std::int64_t> output_chars,
                         std::optional<std::string_view> delivered_to,
                         std::optional<bool> delivery_ok, std::optional<std::string_view> meta);
  Result<bool> target_delivered_within_days(std::string_view target, std::int64_t days);
  // The open loop (a JSON object, as db/rows_core.h decodes it) of the newest
  // commitment reminder delivered on `platform` within `hours`.
  Result<std::optional<nlohmann::json>> find_awaiting_commitment_loop(
      std::string_view platform, std::int64_t hours);
  // Today's count on the person's clock; no row is 0.
  Result<std::int32_t> get_daily_run_count();
  // Nothing when the key is absent or the read fails.
  std::optional<std::string> get_metadata(std::string_view key);

  // --- Conversation analytics (db/conversations.cpp; records in db/conversations.h) ---
  Result<std::vector<ConversationSession>> list_conversation_sessions(
      std::optional<std::uint32_t> limit, std::optional<std::uint32_t> days,
      std::optional<std::string_view> session_type);
  Result<std::vector<ConversationEntry>> list_conversation_entries(std::string_view session_id);
  Result<std::vector<ToolExecutionRecord>> list_entry_tool_executions(std::string_view entry_id);
  Result<std::vector<std::pair<std::string, double>>> session_metrics(
      std::string_view session_id, std::string_view metric_type);
  Result<std::vector<ConversationContextRecord>> query_conversation_context(
      std::optional<std::string_view> entry_id, std::optional<std::string_view> context_type,
      std::optional<std::uint32_t> limit);
  Result<std::vector<MetricAggregate>> aggregate_metrics(std::string_view metric_type,
                                                         std::optional<std::string_view> session_id,
                                                         std::optional<std::uint32_t> days);
  Result<std::vector<ToolPerformanceStat>> tool_performance_stats(std::uint32_t days);
  Result<std::vector<std::pair<std::string, std::uint32_t>>> top_query_first_words(
      std::uint32_t days);

  // --- MCP server registry (db/servers.cpp, db/server_removal.cpp; records in db/servers.h) ---
  // The stored connection of one server by exact name; nothing when none.
  // A NULL or non-text connection_type, command or args fails the call.
  Result<std::optional<StoredServerConfig>> get_server_config(std::string_view name);
  // Every server's stored connection, by name; the first unreadable row
  // fails the whole list.
  Result<std::vector<NamedServerConfig>> list_server_configs();
  // Registers `name` or replaces its connection and description (an absent
  // description clears the stored one); the row keeps its id.
  Result<std::int64_t> upsert_server(std::string_view name, const MCPConnectionType& connection,
                                     std::optional<std::string_view> description);
  // The same, also writing install_method, tags, external_registry and
  // metadata (each NULL when absent).
  Result<std::int64_t> upsert_server_with_metadata(const ServerRegistration& registration);
  Result<std::optional<ServerLaunchRow>> get_server(std::string_view name);
  Result<bool> server_exists(std::string_view name);
  // A NULL flag is a column-type error here, though the listings count it
  // as active.
  Result<std::optional<bool>> server_active(std::string_view name);
  Result<std::optional<std::string>> server_health_status(std::string_view name);
  // Nothing for a NULL or empty reminder.
  Result<std::optional<std::string>> server_reminder_message(std::string_view name);
  // Stores the reminder that came with an installed server (db/server_reminder.cpp).
  // A name with no row changes nothing and succeeds.
  Status set_reminder_message(std::string_view name, std::string_view message);
  // These three fail only when their statement cannot be prepared; any other
  // failure gives "ephemeral", {"requires_session":false} and nothing.
  Result<std::string> server_lifecycle_type(std::string_view name);
  Result<nlohmann::json> server_session_config(std::string_view name);
  Result<std::optional<std::string>> server_protocol_version(std::int64_t server_id);
  // Saves the protocol version a server last agreed to; an unknown id
  // changes nothing and succeeds.
  Status save_protocol_version(std::int64_t server_id, std::string_view version);
  Result<std::vector<ServerListRow>> list_servers();
  // Servers whose active flag is not 0 (NULL counts as active).
  Result<std::vector<ServerListRow>> list_active_servers();
  Result<ToolAvailability> tool_availability(std::string_view server_name,
                                             std::string_view tool_name);
  // An unregistered name changes nothing and succeeds.
  Status set_server_active(std::string_view name, bool active);
  // Replaces the "startup_config" member of the server's metadata, keeping
  // the others, in one write transaction. Metadata that is JSON but not an
  // object (nor null) fails with "metadata of server '<name>' is not a JSON
  // object" and stays as it is.
  Status set_server_startup_config(std::string_view name, const nlohmann::json& startup_config);
  // Overwrites the descriptive columns that `update` holds; an absent value
  // keeps the stored one (db/server_metadata.cpp). An unregistered name
  // changes nothing and succeeds.
  Status update_server_metadata(std::string_view name, const ServerMetadataUpdate& update);
  // Deletes the server's rows in every table that holds them, the orphans of
  // the catalogue and credential tables, and the server row, in one write
  // transaction: all of it or nothing. An unregistered name is the no-row
  // error ("Query returned no rows").
  Status remove_server(std::string_view name);
  // True when no server row of `name` remains and nothing of it is left.
  Result<bool> removal_leftovers(std::string_view name);

  // --- Small accessors and upkeep ---
  Result<WalCheckpoint> wal_checkpoint();
  Status checkpoint_truncate();
  // A passive checkpoint (db/database.cpp): copies into the file what the
  // write-ahead log holds, as far as readers and writers let it, waiting
  // for neither.
  Result<WalCheckpoint> checkpoint_passive();
  // Leaves the connection's checkpoints to the caller, and the log's size
  // in pages after its latest commit, read without the lock (see
  // Connection::defer_checkpoints).
  void defer_checkpoints();
  std::int64_t wal_pages() const { return conn_.wal_pages(); }
  std::optional<std::string> file_path();
  std::optional<std::filesystem::path> parent_dir();
  Result<std::int32_t> max_schema_version();
  Result<std::int64_t> count_servers();
  Result<std::int32_t> count_intent_mappings();
  bool import_job_is_extracting(std::string_view job_id);
  Status insert_self_principal(const SelfPrincipal& principal);
  Status create_intelligence_views();
  // SQLite's quick check of the whole file: fails with SQLite's own error
  // when the file cannot be read, and with "database disk image is
  // malformed" (code SQLITE_CORRUPT, the first problem found, one line, as
  // its cause) when the check finds damage. Reads every page: for commands that answer
  // for the file as a whole, not for every open.
  Status check_integrity();

  // --- Turn event log and turn receipts (db/turn_events.h) ---
  Result<std::uint64_t> write_turn_events(std::span<const records::TurnEventRow> events,
                                          std::span<const records::TurnBlobRow> blobs);
  Result<std::int64_t> max_turn_event_id();
  Result<PrunedTurnLog> prune_turn_log(std::int64_t payload_days);
  GuestTurn turn_redacted_for_guest(std::string_view turn_id);
  Result<bool> set_receipt_lane(std::string_view turn_id, std::string_view lane, std::uint64_t chars,
                                std::optional<std::uint64_t> ms);

  // --- Open loops and commitment lane state (db/open_loops.h) ---
  Result<std::vector<nlohmann::json>> list_open_loops(bool open_only, std::optional<std::string_view> kind);
  Result<std::optional<nlohmann::json>> get_open_loop(std::int64_t id);
  Result<bool> snooze_open_loop(std::int64_t id, std::string_view until, std::string_view at);
  Result<bool> merge_open_loop_ref(std::int64_t id, const nlohmann::json& patch);
  Result<std::int64_t> count_open_loops_by_ref(std::string_view kind, std::string_view key,
                                               std::string_view value);
  Result<CommitmentLaneState> commitment_lane_state();
  Result<bool> commitment_lane_primed();

  // --- Agent session records (db/agent_sessions.h) ---
  Status upsert_agent_session(std::string_view session_key, std::string_view host, std::string_view cwd,
                              std::string_view touched_json);

  // --- Skill registry (db/skills.cpp; records in db/skills.h) ---
  // Names compare exactly. The three record reads take rows whose
  // is_active is 1; a NULL is_active counts as active only for
  // active_skill_file_path.
  Result<std::optional<SkillRecord>> get_active_skill(std::string_view name);
  Result<std::vector<SkillRecord>> list_active_skills();
  // Name or description LIKE "%query%": wildcards in `query` stay wildcards.
  Result<std::vector<SkillRecord>> search_active_skills(std::string_view query);
  // These three read the row whether or not it is active.
  Result<std::optional<std::pair<std::string, std::string>>> skill_description_and_hash(
      std::string_view name);
  Result<std::optional<std::string>> skill_provenance(std::string_view name);
  Result<std::optional<SkillLifecycleRow>> skill_lifecycle(std::string_view name);
  Result<std::optional<std::string>> active_skill_file_path(std::string_view name);
  // An unregistered name changes nothing and is no error.
  Status deactivate_skill(std::string_view name);

  // --- Hook records (db/hooks.cpp; record in db/rows_core.h) ---
  Result<std::optional<HookRecord>> get_hook(std::int64_t id);
  // Hooks of `event_name` whose enabled is exactly 1, by priority then id.
  Result<std::vector<HookRecord>> hooks_for_event(std::string_view event_name);
  // Every hook by event, priority and id; with an event, that event's hooks
  // (enabled or not) by priority and id. The first row that does not read
  // fails the listing.
  Result<std::vector<HookRecord>> list_hooks(std::optional<std::string_view> event_name);
  // These three advance HOOKS_GENERATION (db/hooks.h) once they succeed. A
  // new hook is enabled; the id of the new row.
  Result<std::int64_t> insert_hook(const NewHook& hook);
  // An id that names no row is no error.
  Status delete_hook(std::int64_t id);
  Status set_hook_enabled(std::int64_t id, bool enabled);

  // --- Intent mappings and embeddings (db/intents.cpp; records in db/intents.h) ---
  // Brings the server's generated phrases (priority 40) in line with its
  // stored tools in one write transaction; the number inserted. An
  // unregistered server gives 0.
  Result<std::int64_t> regenerate_intent_mappings(std::string_view server_name);
  // Whether `keyword` is mapped to anything but the trigger of `skill_name`.
  Result<bool> intent_keyword_taken(std::string_view keyword, std::string_view skill_name);
  // Load-skill triggers below priority 80.
  Result<std::vector<SkillTriggerRow>> list_skill_intent_keywords();
  // Every trigger whose "skill_name" is exactly `skill_name`; the number deleted.
  Result<std::int64_t> delete_skill_intent_mappings(std::string_view skill_name);
  Result<std::int64_t> count_intent_embeddings();
  // Without the embeddings of registered servers that are switched off.
  Result<std::vector<IntentEmbedding>> load_intent_embeddings();

  // --- Tool intent embeddings (db/tool_intent_embeddings.cpp) ---
  // Deletes the server's "keyword" and "description" rows of
  // intent_embeddings; rows of other sources ("synthetic", "user_feedback")
  // stay.
  Status delete_tool_intent_embeddings(std::string_view server_name);
  // One row; the vector is stored as its 32-bit floats, little-endian, one
  // after another (4 bytes per dimension, no header).
  Status insert_intent_embedding(std::string_view server_name, std::string_view tool_name,
                                 std::string_view source_type, std::string_view source_text,
                                 std::span<const float> embedding);

  // --- Parameter rules (db/parameter_rules.cpp) ---
  // One compact JSON text per rule, members in name order; JSON columns
  // that do not parse read as [] or {}.
  Result<std::vector<std::string>> load_parameter_rules();
  Result<std::vector<std::string>> load_parameter_rules_for_server(std::string_view server_name);
  Result<std::int64_t> count_parameter_rules();

  // --- Skill learning (db/skill_learning.cpp; records in db/skill_learning.h) ---
  Result<std::optional<SkillMetrics>> skill_metrics(std::string_view skill_name);
  // Learned drafts, by name.
  Result<std::vector<std::string>> autonomous_draft_names();
  // Learned skills in every state.
  Result<std::set<std::string>> autonomous_skill_names();
  // Drafts and candidates: learned before hand-made, candidates before drafts.
  Result<std::vector<SkillDraftRow>> list_skill_drafts();
  // The oldest `limit` pending items.
  Result<std::vector<PracticeItem>> pending_practice_items(std::uint64_t limit);
  // Pending gaps, largest first.
  Result<std::vector<PracticeGap>> pending_practice_gaps();
  Result<bool> has_skill_embedding(std::string_view skill_name, std::string_view content_hash);
  // Automatic routings whose matched keywords hold one of `keywords` exactly;
  // no keywords gives zeros without touching the database.
  Result<RouteOutcomeCounts> keyword_route_outcomes(std::span<const std::string> keywords);

  // --- Skill audit log and learning evidence (db/skill_audit.cpp) ---
  // Appends one row to skill_audit_log; an absent state is stored as NULL.
  Status append_skill_audit(std::string_view skill_name, std::optional<std::string_view> from_state,
                            std::optional<std::string_view> to_state, std::string_view actor,
                            std::string_view reason, std::string_view detail);
  // Stores the outcome of a verification on the registry row; a name with
  // no row succeeds and changes nothing.
  Status set_verify_status(std::string_view skill_name, std::string_view status,
                           std::string_view report);
  // Keywords of the routes whose tool_parameters match the LIKE pattern,
  // highest priority first, then by keyword; NULL keywords are passed over.
  Result<std::vector<std::string>> skill_trigger_keywords(std::string_view like_pattern);
  // The same rows narrowed to the routes whose parsed "skill_name" is
  // exactly `skill_name` (the pattern only finds candidates).
  Result<std::vector<std::string>> skill_trigger_keywords_exact(std::string_view like_pattern,
                                                                std::string_view skill_name);
  // Self-made skills with their stored provenance, in table order.
  Result<std::vector<SelfMadeProvenance>> autonomous_skill_provenances();
  // "offered" rows of all time and the newest "declined offer"; a failing
  // count gives 0 and a failing MAX gives none.
  OfferHistory offer_history(std::string_view skill_name);
  // "offered" rows written less than six hours ago.
  Result<std::int64_t> count_offers_last_6h(std::string_view skill_name);
  // "asked again" rows written strictly after `since`.
  Result<std::int64_t> count_asked_again_since(std::string_view skill_name, std::string_view since);

  // --- Drafts and proposed automations of the skill proposer (db/skill_drafts.cpp) ---
  // Registers an inert learned draft (version 0.1.0, inactive, lifecycle
  // "draft", origin "autonomous"); false when a skill of that name exists.
  Result<bool> insert_skill_draft(std::string_view name, std::string_view description,
                                  std::string_view file_path, std::string_view directory_path,
                                  std::span<const std::string> required_servers,
                                  std::string_view content_hash, std::string_view provenance);
  // Removes a draft row this process inserted when its files could not be
  // written; only rows of origin "autonomous" in state "draft" are touched.
  Status forget_skill_draft(std::string_view name);
  // Stores a disabled automation proposal; 1 when inserted, 0 when an
  // automation of that name exists (the existing row is left as it was).
  Result<std::int64_t> insert_proposed_automation_row(const ProposedAutomationRow& row);

  // --- Live peer sessions (db/live_peers.h) ---
  // Sessions other than `own_session_key` seen in the last `window_secs`
  // seconds, newest first, at most 25; unreadable rows skipped.
  Result<std::vector<LivePeer>> list_live_peer_sessions(std::string_view own_session_key,
                                                        std::uint64_t window_secs);

  // --- Tool, prompt and resource catalogue (db/catalogue.cpp; records in db/catalogue.h) ---
  // Each replace makes the server's stored catalogue what the server just
  // reported, in one write transaction: a failure leaves the previous one.
  // A name (URI) reported twice is stored once, as first given. Tools are
  // kept by name, so enabled, timeout_seconds and required_intents survive;
  // tools no longer reported are deleted.
  Status replace_server_tools(std::int64_t server_id, std::span<const records::Tool> tools);
  Status replace_server_prompts(std::int64_t server_id, std::span<const records::Prompt> prompts);
  Status replace_server_resources(std::int64_t server_id,
                                  std::span<const records::Resource> resources);
  // By tool name; every server's by server name then tool name (byte-wise).
  Result<std::vector<ToolCatalogEntry>> list_server_tools(std::string_view server_name);
  Result<std::vector<ToolCatalogEntry>> list_all_tools();
  // Tools whose name or description is LIKE %query% (wildcards in `query`
  // act as such; ASCII case ignored).
  Result<std::vector<ToolCatalogEntry>> search_tools(std::string_view query);
  // The rows list_server_tools (`server_name` set), search_tools (`query`
  // set, `server_name` not) or list_all_tools would return, in their order,
  // handed to `visit` one at a time with their texts unread into copies
  // (the views last until `visit` returns). The first unreadable row, with
  // the error those lists give, or the first failing `visit` ends the walk.
  // `visit` runs under the lock and must not use this Database.
  Status visit_catalog_tools(std::optional<std::string_view> server_name,
                             std::optional<std::string_view> query,
                             const std::function<Status(const ToolCatalogView&)>& visit);
  // The MCP client's records rebuilt from the stored rows: empty texts read
  // as absent, JSON that does not parse as absent. Tools with enabled 0 are
  // left out (NULL counts as enabled).
  Result<std::vector<records::Tool>> list_enabled_server_tools(std::string_view server_name);
  Result<std::vector<records::Prompt>> list_server_prompts(std::string_view server_name);
  Result<std::vector<records::Resource>> list_server_resources(std::string_view server_name);
  // One server offering `tool_name` (the first by server name); nothing when none does.
  Result<std::optional<ToolProviderRow>> find_tool(std::string_view tool_name);
  // Nothing when the tool is unknown or its stored schema does not parse.
  Result<std::optional<nlohmann::json>> get_tool_input_schema(std::string_view server_name,
                                                              std::string_view tool_name);
  // The same schema as its stored JSON text; nothing also when it is NULL.
  Result<std::optional<std::string>> get_tool_input_schema_text(std::string_view server_name,
                                                                std::string_view tool_name);
  // Seconds; nothing when the tool is unknown or has no time-out of its own.
  Result<std::optional<std::int64_t>> get_tool_timeout(std::string_view server_name,
                                                       std::string_view tool_name);
  // 0, 0, 0 for a name that is not registered.
  Result<CapabilityCounts> server_capability_counts(std::string_view server_name);

  // --- Server credentials and OAuth settings (db/credentials.cpp; records in db/credentials.h) ---
  // A server's credentials, decrypted under the install key beside this
  // file. A value that cannot be decrypted comes back empty with its reason,
  // and its row is marked needs_reauth (reason and time of the first
  // detection kept; a failing mark is ignored). No server of the name gives
  // an empty list.
  Result<std::vector<ServerCredential>> load_server_credentials(std::int64_t server_id);
  Result<std::vector<ServerCredential>> load_server_credentials_by_name(std::string_view server_name);
  // Nothing when the server has no settings; the client secret decrypted as
  // credential values are (absent with its reason when it cannot be).
  Result<std::optional<OAuthConfig>> get_oauth_config(std::int64_t server_id);

  // --- OAuth writes, renewal bookkeeping and pending authorisations (db/oauth_records.cpp; records in db/oauth_records.h) ---
  // Saves are INSERT OR REPLACE on the table's unique key: the new row has a
  // new id and every column the statement does not name starts from its
  // default. A present secret is sealed under the install key first; a
  // failed sealing writes nothing. Each returns the id of the row written.
  Result<std::int64_t> save_oauth_config(const OAuthConfig& config);
  Status delete_oauth_config(std::int64_t server_id);
  Result<std::int64_t> save_dynamic_oauth_client(std::int64_t server_id, std::string_view client_id,
                                                 std::optional<std::string_view> client_secret,
                                                 std::string_view registration_endpoint,
                                                 std::optional<std::string_view> expires_at);
  Result<std::int64_t> save_server_credential(const NewServerCredential& credential);
  // A type the server does not have changes nothing and succeeds.
  Status delete_server_credential(std::int64_t server_id, std::string_view credential_type);
  // Both OAuth token rows of the server.
  Status delete_oauth_tokens(std::int64_t server_id);
  // CAST(expires_at AS INTEGER) of the access-token row; no row or a NULL
  // expiry is an error, an empty or non-numeric text reads 0.
  Result<std::int64_t> oauth_token_expiry(std::int64_t server_id);
  Status reset_refresh_failures(std::int64_t server_id);
  // Counts one more failed renewal with its text (cut to 500 characters) and
  // returns the new count; no access-token row is an error.
  Result<std::int64_t> record_refresh_failure(std::int64_t server_id, std::string_view error_text);
  Status record_refresh_skip(std::int64_t server_id, std::string_view stored_text);
  // Access tokens expiring before now + max(window, a fifth of the lifetime
  // connection_health last saw); in the store's order.
  Result<std::vector<ExpiringToken>> list_expiring_oauth_tokens(std::int64_t now, std::int64_t window);
  // Idle remote servers not probed for 7 days and without a good call for
  // 30; never fails (an error gives an empty list).
  std::vector<ProbeCandidate> list_probe_candidates();
  Status record_probe_outcome(std::int64_t server_id, std::string_view outcome, std::string_view probe_time);
  // Creates oauth_pending and its index when missing; every pending
  // operation's caller runs it first.
  Status ensure_oauth_pending_table();
  // Replaces a row of the same state.
  Status save_oauth_pending(const OAuthPending& pending);
  // No row is an error.
  Result<OAuthPending> get_oauth_pending(std::string_view state);
  Status delete_oauth_pending(std::string_view state);
  // Reads and deletes the row in one statement, so of two callers with one
  // state exactly one gets it; no row is the same error as get_oauth_pending's.
  Result<OAuthPending> take_oauth_pending(std::string_view state);
  // Deletes the rows created before `cutoff` (Unix seconds).
  Status prune_oauth_pending(std::int64_t cutoff);

  // --- Server roots, sampling, approvals and progress (db/server_side.cpp; records in db/server_side.h) ---
  // Empty lists for a server without rows (or an unknown id).
  Result<std::vector<ServerRootRow>> list_server_roots(std::int64_t server_id);
  Result<std::vector<ServerSamplingRow>> list_server_sampling(std::int64_t server_id);
  // Newest request first.
  Result<std::vector<ServerApprovalRow>> list_server_approvals(std::int64_t server_id);
  // Newest start first.
  Result<std::vector<ServerProgressRow>> list_server_progress(std::int64_t server_id);
  // Whether the server's policy for `operation_type` is "auto" and enabled.
  // A row that cannot be read is false; only a statement that cannot be
  // prepared or bound is an error.
  Result<bool> auto_approval_enabled(std::int64_t server_id, std::string_view operation_type);
  // Sets progress and message (NULL when absent) of the server's operation
  // `operation_id`, whatever its status; another server's operation of the
  // same id is left alone. No such row changes nothing.
  Status update_server_progress(std::int64_t server_id, std::string_view operation_id,
                                double progress, std::optional<std::string_view> message);

  // --- Server settings a connect writes (db/server_settings.cpp) ---
  // (The server's roots and approval policies: db/server_admin.h.)
  // Adds a row (enabled); sampling rows have no unique key, so every call adds one.
  Status set_server_sampling(std::int64_t server_id, std::string_view sampling_type,
                             std::string_view configuration);
  // Adds a row; notification rows have no unique key either.
  Status set_server_notification(std::int64_t server_id, std::string_view notification_type,
                                 bool enabled, std::string_view handler_config);

  // --- The prompt-search cache of memory.db (db/memory_cache.cpp) ---
  // Empties the cache of prompt searches; an error is ignored.
  void clear_memory_cache();
  // The rows of memory_chunks, hidden and archived ones included
  // (db/memory_counts.cpp).
  Result<std::int64_t> count_memory_chunks();

 private:
  void recover_abandoned_transaction();

  std::mutex mu_;
  Connection conn_;
};

// --- Extraction queue (db/extraction_queue.h) ---
// Free operations in db::extraction_queue that take the core file's path:
// each opens a connection of its own, so the daemon's extractor, import
// jobs and commands share the queue through SQLite's locking alone.

// --- Free operations of the database module ---

// Read-only snapshot connection of any database file, without settings.
Result<DatabasePtr> open_immutable_connection(std::string_view path);

// A passive checkpoint through `c` (Database::checkpoint_passive without
// the lock, for a caller that holds it).
Result<WalCheckpoint> checkpoint_passive(Connection& c);

// The stored schema version of the core file (0 without schema_version).
Result<std::int32_t> read_schema_version(Database& db);
Result<std::int32_t> read_schema_version(Connection& c);
// Whether the core file holds what its schema steps make: the structural
// marks of the late migrations, migration 91's own row, and the last index of
// the memory tables (the last thing the schema steps commit).
bool schema_is_current(Database& db);

// Steps of opening the core file (db/core_schema.cpp, db/migrations/).
Status create_base_schema(Database& db);
Status run_migrations(Database& db);

// Steps of opening the memory file (db/memory_schema.cpp).
Status apply_memory_schema(Connection& c);
Status heal_memory_db(Connection& c);
Status upgrade_memory_user_version(Connection& c);
// The memory tables' definitions applied to the core file, in one write
// transaction; the last of the core file's schema steps.
Status init_memory_tables(Database& db);

// Upkeep steps the migration runner runs after the last migration.
Result<std::int64_t> lock_servers_to_bundled_node(Database& db);
Result<std::int64_t> delete_orphan_intent_mappings(Database& db);

// Whether DEBUG is set (present with valid text): the switch of the
// database module's diagnostics.
bool debug_enabled();

}  // namespace orv::db
