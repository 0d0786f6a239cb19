// Creating a console skill; see skills_create.h.
#include "mcp_server/skills_create.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "continuity/self_principal.h"
#include "db/database.h"
#include "mcp_server/context.h"
#include "mcp_server/skill_dry_run.h"
#include "mcp_server/workspace_files.h"
#include "scheduler/schedule_text.h"
#include "skill_proposer/action_checks.h"
#include "sqlite/sqlite.h"
#include "user_time/user_time.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;

constexpr std::int64_t kDefaultCap = 20;
constexpr int kGatewayBusyMs = 2000;

constexpr std::string_view kInsertSkill =
    "INSERT INTO skills_meta (name, display_name, prompt_template, schedule_cron, output_format, "
    "principal_id, prefer_model, delivery_mode, delivery_target, required_tools, parameters_json, "
    "history_window, ephemeral, stopping_points_json, current_phase) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)";
constexpr std::string_view kInsertConversation =
    "INSERT OR IGNORE INTO gateway_conversations (id, title, source, sender_name, conversation_type, "
    "principal_id) VALUES (?, ?, 'skill-console', ?, 'skill_console', ?)";
constexpr std::string_view kInsertBinding =
    "INSERT INTO skill_console_bindings (conversation_id, skill_id) VALUES (?, ?)";

// The arguments as the tool reads them; a member of another JSON type than
// its own counts as absent.
struct SkillArguments {
  std::string name;  // trimmed
  std::string display_name;  // trimmed
  std::string prompt_template;
  std::optional<std::string> schedule_cron;
  std::optional<std::string> schedule_timezone;
  std::string output_format = "markdown";
  std::optional<std::string> prefer_model;
  std::string delivery_mode = "console";
  std::optional<std::string> delivery_target;
  std::optional<std::string> required_tools;  // compact JSON text of any value, "null" included
  std::optional<std::string> parameters_json;
  std::int64_t history_window = 0;
  bool ephemeral = false;
  std::optional<std::string> stopping_points_json;
};

std::optional<std::string> text_member(const json& arguments, const char* key) {
  if (!arguments.is_object()) return std::nullopt;
  const auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

Result<SkillArguments> read_arguments(const json& arguments) {
  SkillArguments a;
  auto name = text_member(arguments, "name");
  if (!name) return fail("'name' is required");
  auto display = text_member(arguments, "display_name");
  if (!display) return fail("'display_name' is required");
  auto prompt = text_member(arguments, "prompt_template");
  if (!prompt) return fail("'prompt_template' is required");
  a.name = std::string(util::trim(*name));
  a.display_name = std::string(util::trim(*display));
  a.prompt_template = *std::move(prompt);
  a.schedule_cron = text_member(arguments, "schedule_cron");
  a.schedule_timezone = text_member(arguments, "schedule_timezone");
  if (auto v = text_member(arguments, "output_format")) a.output_format = *std::move(v);
  a.prefer_model = text_member(arguments, "prefer_model");
  if (auto v = text_member(arguments, "delivery_mode")) a.delivery_mode = *std::move(v);
  a.delivery_target = text_member(arguments, "delivery_target");
  a.parameters_json = text_member(arguments, "parameters_json");
  if (!arguments.is_object()) return a;
  if (auto it = arguments.find("required_tools"); it != arguments.end()) a.required_tools = compact(*it);
  if (auto it = arguments.find("history_window"); it != arguments.end() && it->is_number_integer()) {
    const bool too_large =
        it->is_number_unsigned() &&
        it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!too_large) a.history_window = it->get<std::int64_t>();
  }
  if (auto it = arguments.find("ephemeral"); it != arguments.end()) a.ephemeral = it->is_boolean() && it->get<bool>();
  if (auto it = arguments.find("stopping_points"); it != arguments.end() && !it->is_null()) {
    if (it->is_object()) {
      a.stopping_points_json = compact(*it);
    } else if (it->is_array()) {
      a.stopping_points_json = compact(json{{"stopping_points", *it}});
    } else {
      return fail("stopping_points must be a JSON object or array");
    }
  }
  return a;
}

// ^[a-z][a-z0-9-]{2,40}$
bool valid_skill_name(std::string_view name) {
  if (name.size() < 3 || name.size() > 41) return false;
  if (name[0] < 'a' || name[0] > 'z') return false;
  for (const char c : name.substr(1))
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

Status validate(const SkillArguments& a) {
  if (!valid_skill_name(a.name))
    return fail(fmt::format("name must match ^[a-z][a-z0-9-]{{2,40}}$ \u2014 got '{}'", a.name));
  if (a.prompt_template.find("{{principal_id}}") != std::string::npos ||
      a.prompt_template.find("{{token}}") != std::string::npos)
    return fail("prompt_template may not reference principal_id or token variables");
  if (a.prompt_template.size() < 20 || a.prompt_template.size() > 8000)
    return fail(fmt::format("prompt_template must be 20-8000 chars (got {})", a.prompt_template.size()));
  const std::string& mode = a.delivery_mode;
  if (mode != "console" && mode != "channel" && mode != "broadcast" && mode != "relay")
    return fail(fmt::format("delivery_mode must be one of console|channel|broadcast|relay \u2014 got '{}'", mode));
  if ((mode == "channel" || mode == "broadcast") && !a.delivery_target)
    return fail("delivery_target is required when delivery_mode != 'console'");
  if (a.history_window < 0 || a.history_window > 50)
    return fail(fmt::format("history_window must be 0..=50 \u2014 got {}", a.history_window));
  return {};
}

// The schedule a cron expression gets, worked out before anything is
// written so that a zone or expression the scheduler would refuse refuses
// the whole call.
struct PlannedSchedule {
  std::optional<std::string> zone;
  std::string next_run_at;
};

Result<PlannedSchedule> plan_schedule(std::string_view cron, std::optional<std::string_view> timezone) {
  auto zone = scheduler::default_schedule_timezone("cron", timezone);
  if (!zone) return fail(zone.error());
  PlannedSchedule plan;
  plan.zone = *std::move(zone);
  const auto parsed_zone = user_time::parse_timezone(
      plan.zone ? std::optional<std::string_view>(*plan.zone) : std::nullopt, std::nullopt);
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  auto next = scheduler::next_run(cron, "cron", now, parsed_zone);
  if (!next) return fail(next.error());
  plan.next_run_at = scheduler::instant_text(*next);
  return plan;
}

std::optional<std::int64_t> env_i64(std::string_view name) { return util::parse_i64(env::get(name)); }

Result<sqlite::Connection> open_gateway_db(const std::filesystem::path& path) {
  auto conn = sqlite::Connection::open(
      path.string(), sqlite::kReadWrite | sqlite::kCreate | sqlite::kUri | sqlite::kNoMutex);
  if (!conn) return fail(conn.error().context("open gateway.db at " + util::path_text(path)));
  return conn;
}

std::vector<std::string> required_tool_names(const std::string& stored) {
  std::vector<std::string> names;
  auto value = util::parse_json(stored);
  if (!value || !value->is_array()) return names;
  for (const json& element : *value)
    if (element.is_string()) names.push_back(element.get<std::string>());
  return names;
}

// What runs inside the write transaction on gateway.db: the checks that
// must see every earlier creation, then the self principal and the rows.
Result<std::int64_t> write_skill(sqlite::Connection& gw, db::Database& core, const SkillArguments& a,
                                 const std::string& conversation_id) {
  if (auto taken = gw.query_exists("SELECT 1 FROM skills_meta WHERE name = ? LIMIT 1", a.name); taken && *taken)
    return fail(fmt::format("skill name '{}' already exists", a.name));

  const std::int64_t cap = skill_console_max_active(env_i64("ORV_SKILLS_SOFT_CAP")).value_or(kDefaultCap);
  const std::int64_t active = gw.query_int("SELECT COUNT(*) FROM skills_meta WHERE is_active = 1").value_or(0);
  if (active >= cap)
    return fail(fmt::format(
        "active skill soft cap reached ({}/{}) \u2014 `/disable` a skill from its tab or set "
        "ORV_SKILLS_SOFT_CAP (or legacy ORV_SKILL_CONSOLE_MAX_ACTIVE)",
        active, cap));

  if (a.required_tools) {
    const std::vector<std::string> names = required_tool_names(*a.required_tools);
    const std::vector<std::string> problems = skill_proposer::check_required_servers(core, names);
    if (!problems.empty()) {
      std::string joined;
      for (const std::string& p : problems) joined += (joined.empty() ? "" : "\n  - ") + p;
      return fail("required_tools do not resolve \u2014 no skill was created:\n  - " + joined);
    }
  }

  // Resolved only once every check passed, so a refused call leaves the
  // core database as it was too.
  auto self = continuity::ensure_self_principal(core);
  if (!self) return fail(self.error());
  const std::string& principal = self->id;

  if (auto n = gw.execute(kInsertSkill, a.name, a.display_name, a.prompt_template, a.schedule_cron,
                          a.output_format, principal, a.prefer_model, a.delivery_mode, a.delivery_target,
                          a.required_tools, a.parameters_json, a.history_window,
                          static_cast<std::int64_t>(a.ephemeral ? 1 : 0), a.stopping_points_json);
      !n)
    return fail(n.error());
  auto id = gw.query_int("SELECT id FROM skills_meta WHERE name = ?", a.name);
  if (!id) return fail(id.error());
  if (auto n = gw.execute(kInsertConversation, conversation_id, a.display_name, a.display_name, principal); !n)
    return fail(n.error());
  if (auto n = gw.execute(kInsertBinding, conversation_id, *id); !n) return fail(n.error());
  return *id;
}

Result<std::int64_t> create_in_gateway(const std::filesystem::path& path, db::Database& core,
                                       const SkillArguments& a, const std::string& conversation_id) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return fail("gateway.db not found at " + util::path_text(path));
  auto gw = open_gateway_db(path);
  if (!gw) return std::unexpected(gw.error());
  gw->set_busy_timeout(kGatewayBusyMs);
  // IMMEDIATE: the name check and the insert must not interleave with
  // another creation's.
  if (auto begun = gw->execute_batch("BEGIN IMMEDIATE"); !begun) return fail(begun.error());
  auto id = write_skill(*gw, core, a, conversation_id);
  if (id) {
    if (auto done = gw->execute_batch("COMMIT"); !done) id = std::unexpected(done.error());
  }
  if (!id && gw->in_transaction()) (void)gw->execute_batch("ROLLBACK");
  return id;
}

std::string schedule_note(db::Database& core, const SkillArguments& a, const PlannedSchedule& plan,
                          std::int64_t id, const std::string& conversation_id) {
  const std::string& cron = *a.schedule_cron;
  const std::string payload = compact(json{{"skill_id", id}, {"conversation_id", conversation_id}});
  auto added = core.add_scheduled_task(
      "skill:" + a.name, cron, "cron", "skill_run", payload, false, std::optional<std::string_view>(plan.next_run_at),
      plan.zone ? std::optional<std::string_view>(*plan.zone) : std::nullopt);
  if (!added)
    return fmt::format("cron `{}` recorded but scheduler register failed: {} (use /cron to retry)", cron,
                       added.error().chain());
  return fmt::format("cron `{}` registered (next fire honors expression)", cron);
}

}  // namespace

std::optional<std::int64_t> skill_console_max_active(std::optional<std::int64_t> soft_cap) {
  if (soft_cap) return soft_cap;
  return env_i64("ORV_SKILL_CONSOLE_MAX_ACTIVE");
}

Result<json> tool_skills_create(const json& arguments, const ServerContext& context) {
  auto read = read_arguments(arguments);
  if (!read) return std::unexpected(read.error());
  const SkillArguments& a = *read;
  if (auto valid = validate(a); !valid) return std::unexpected(valid.error());

  std::optional<PlannedSchedule> plan;
  if (a.schedule_cron) {
    auto planned = plan_schedule(*a.schedule_cron, a.schedule_timezone);
    if (!planned) return std::unexpected(planned.error());
    plan = *std::move(planned);
  }
  if (!context.db) return fail("the core database is not open");

  const auto override_path = env::get("ORV_GATEWAY_DB_PATH");
  const std::filesystem::path path =
      gateway_db_path(override_path && !override_path->empty()
                          ? std::optional<std::filesystem::path>(*override_path)
                          : std::nullopt);
  const std::string conversation_id = "workbench:skill-console:" + a.name;
  auto id = create_in_gateway(path, *context.db, a, conversation_id);
  if (!id) return std::unexpected(id.error());

  std::vector<std::string> notes;
  if (plan) notes.push_back(schedule_note(*context.db, a, *plan, *id, conversation_id));
  if (a.delivery_mode == "relay") {
    notes.emplace_back("delivery_mode `relay`: scheduled runs are texted on the orv line");
  } else if (a.delivery_mode != "console") {
    notes.push_back(fmt::format("delivery_mode `{}` recorded (Phase 2 wires channel posting)", a.delivery_mode));
  }
  if (a.history_window >= 1)
    notes.push_back(fmt::format("history_window={} recorded (Phase 2 wires injection)", a.history_window));
  if (a.ephemeral) notes.emplace_back("ephemeral=true recorded (Phase 2 wires auto-cleanup after first reply)");
  try {
    if (auto note = skill_dry_run(conversation_id, *id)) notes.push_back(*std::move(note));
  } catch (const std::exception&) {
    // A dry run that breaks down adds no note; the skill stands.
  }

  std::string notes_text;
  for (const std::string& note : notes) notes_text += (notes_text.empty() ? "\nNotes: " : "; ") + note;
  return text_result(fmt::format(
      "\u2705 Created skill `{}` (id={}). Console tab is at `{}`. Open the gateway and you'll see a new "
      "conversation. Reply in it to talk to the skill.{}",
      a.name, *id, conversation_id, notes_text));
}

}  // namespace orv::mcp_server
