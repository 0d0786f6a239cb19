// The memory tools and the heartbeat briefing read; see memory_tools.h.
#include "mcp_server/memory_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "daemon_search/search_via_daemon.h"
#include "db/database.h"
#include "mcp_server/context.h"
#include "mcp_server/entities_lookup.h"
#include "mcp_server/memory_hits.h"
#include "mcp_server/workspace_files.h"
#include "memory/entity_tables.h"
#include "memory/vault_resolve.h"
#include "memory/vaults.h"
#include "net/http_client.h"
#include "prompt_select/vault_block.h"
#include "scheduler/heartbeat_state.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::brief_cmd {

namespace fs = std::filesystem;

// An empty optional means there is no briefing to show, while an error means the database could
// not be read; `tool_brief` answers the two differently. Rows are walked from the newest back
// until one holds a real answer.
Result<std::optional<Briefing>> latest_heartbeat(const fs::path& root) {
  const fs::path file = root / "MCP-servers" / "orv-console" / "gateway.db";
  std::error_code ec;
  // Before the gateway's first start there is no file, and so no briefing;
  // a read-only open would fail on it rather than create it.
  if (!fs::is_regular_file(file, ec)) return std::optional<Briefing>();
  auto conn = db::Connection::open_read_only(util::path_text(file));
  if (!conn) return fail(std::move(conn).error());
  // Lets the read wait up to two seconds for a lock held by another connection instead of failing
  // at once.
  conn->set_busy_timeout(2000);
  // There is no LIMIT because the number of rows to skip is not known beforehand. Rows are stepped
  // one at a time, so reading ends at the first usable one.
  auto st = conn->prepare(
      "SELECT content, created_at FROM gateway_messages WHERE conversation_id = 'orv-heartbeat' AND "
      "role = 'assistant' ORDER BY id DESC");
  if (!st) return fail(std::move(st).error());
  for (;;) {
    auto row = st->step();
    if (!row) return fail(std::move(row).error());
    // No row is left: each message was empty or a bare HEARTBEAT_OK, which counts as having no
    // briefing.
    if (!*row) return std::optional<Briefing>();
    auto content = st->read_optional_text(0);
    if (!content) return fail(std::move(content).error());
    // A pulse that found nothing new answers HEARTBEAT_OK; the briefing is
    // the last real answer before it.
    if (!*content || util::trim(**content).empty() || util::trim(**content) == "HEARTBEAT_OK") continue;
    Briefing briefing;
    // Trimming served only the test above; the content is handed on as stored, outer white space
    // included.
    briefing.content = std::move(**content);
    briefing.created_at = st->column_optional_text(1);
    // The run count and lens come from the separate heartbeat state, not from the message row.
    // Without that state they stay unset and the briefing is still returned.
    if (auto state = scheduler::read_heartbeat_state(root)) {
      briefing.run_count = state->run_count;
      briefing.lens = state->lens;
    }
    return std::optional<Briefing>(std::move(briefing));
  }
}

}  // namespace orv::brief_cmd

namespace orv::mcp_server {
namespace {

using nlohmann::json;
namespace ent = memory::entities;

// An absent `top_k` gives 8 hits; given values are brought into 1 to 20, so 0 becomes 1 and 50
// becomes 20.
constexpr std::uint64_t kSearchDefault = 8;
constexpr std::uint64_t kSearchMax = 20;
// `top` limits how many entities are listed; the two constants after it limit the facts shown
// under each entity.
constexpr std::int64_t kTopMax = 25;
constexpr std::int64_t kFactsDefault = 8;
constexpr std::int64_t kFactsMax = 50;
constexpr std::size_t kFactLineChars = 400;
constexpr auto kRememberLimit = std::chrono::seconds(10);

constexpr std::string_view kNoBriefing =
    "No briefing yet \u2014 the heartbeat has not produced one. `orv-core brief --fresh` queues a run; it "
    "lands within a couple of minutes when the worker is up.";

// A member that is present but null gives a pointer to a null value, not a null pointer, so
// callers test the type as well. The pointer refers into `arguments` and must not outlive it.
const json* member(const json& arguments, const char* key) {
  if (!arguments.is_object()) return nullptr;
  const auto it = arguments.find(key);
  return it == arguments.end() ? nullptr : &*it;
}

// A JSON number that is a whole number of zero or more; anything else
// counts as absent.
std::optional<std::uint64_t> whole_number(const json& arguments, const char* key) {
  const json* value = member(arguments, key);
  if (value == nullptr) return std::nullopt;
  // Unsigned values are taken first because the integer test below also accepts them, and one
  // above the signed maximum would turn negative there. The second test serves non-negative values
  // stored as signed. A number such as 3.0 is a floating-point value and counts as absent.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return std::nullopt;
}

// `high` must be at least 1, since clamping needs its lower bound not to exceed the upper one.
std::uint64_t bounded(std::uint64_t value, std::uint64_t high) { return std::clamp<std::uint64_t>(value, 1, high); }

// The member as trimmed text, when it is a string that is not blank.
std::optional<std::string> text_argument(const json& arguments, const char* key) {
  const json* value = member(arguments, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string text(util::trim(value->get_ref<const std::string&>()));
  if (text.empty()) return std::nullopt;
  return text;
}

// Used as an ordinary answer, not an error, when the search or the context block finds nothing in
// the vault.
std::string no_match(std::string_view vault) { return fmt::format("(no \"{}\" vault memory matched)", vault); }

// The first line that is not blank, cut to 400 characters, then trimmed.
std::string fact_line(std::string_view text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    // `next_line` takes the line off the front of `rest`, which is what moves the loop on to the
    // next one.
    const std::string_view line = util::next_line(rest);
    // The cut comes before the trim, so leading blanks count towards the 400 characters.
    if (!util::trim(line).empty()) return std::string(util::trim(util::first_chars(line, kFactLineChars)));
  }
  return {};
}

// The date a fact became valid is preferred over the date it was recorded. Ten characters keep the
// day of a stamp such as 2025-01-31T08:00:00Z. The separating blanks are part of the returned
// text, so a fact without a date adds nothing to its line.
std::string fact_date(const ent::EntityFact& fact) {
  const std::optional<std::string>& at = fact.valid_at ? fact.valid_at : fact.created_at;
  if (!at) return {};
  return fmt::format("  ({})", util::first_chars(*at, 10));
}

// Turns the vault name into the set of chunk ids that belong to it. `keep_vault_facts` tests every
// fact against this set, hence a hash set.
Result<std::unordered_set<std::string>> vault_members(db::Database& memory, std::string_view name) {
  auto vault = memory::vaults::get_by_name(memory, name);
  if (!vault) return fail(std::move(vault).error());
  auto chunks = memory::vaults::resolve(memory, *vault);
  if (!chunks) return fail(std::move(chunks).error());
  std::unordered_set<std::string> out;
  for (auto& chunk : *chunks) out.insert(std::move(chunk.id));
  return out;
}

// The facts drawn from the vault's chunks, at most `limit`, order kept.
void keep_vault_facts(std::vector<ent::EntityFact>& facts, const std::unordered_set<std::string>& members,
                      std::int64_t limit) {
  // Filtering has to come before the cut: with a limit of 8 and 30 facts of which 12 are in the
  // vault, 8 remain, whereas cutting first could leave none.
  std::erase_if(facts, [&](const ent::EntityFact& f) { return !members.contains(f.chunk_id); });
  if (facts.size() > static_cast<std::size_t>(limit)) facts.resize(static_cast<std::size_t>(limit));
}

// The result carries the briefing twice: as plain text content and as named members in
// `structuredContent`.
json brief_result(const std::string& text, json members) {
  return json{{"content", json::array({{{"type", "text"}, {"text", text}}})},
              {"structuredContent", std::move(members)}};
}

}  // namespace

// Works in one of two ways. With names given, each is resolved and gets an entry even when nothing
// is found; `top` and `kinds` then play no part. With only `top`, entities are taken in rank order
// and those without facts in the vault are left out. No names and no `top` gives an empty list.
Result<std::vector<ent::NameLookup>> vault_entity_lookup(db::Database& memory,
                                                         const std::unordered_set<std::string>& members,
                                                         const std::vector<std::string>& names,
                                                         std::optional<std::int64_t> top,
                                                         const std::vector<std::string>& kinds,
                                                         std::int64_t facts_per_entity) {
  // Every live fact is read (a negative limit is none) and cut only after the
  // vault filter, so facts outside the vault never crowd out those inside.
  constexpr std::int64_t kAll = -1;
  if (!names.empty() || !top) {
    // Resolution reads only, unlike ent::lookup, which first makes sure the
    // entity tables exist: this connection is read-only.
    auto found = memory.with([&](db::Connection& c) -> Result<std::vector<ent::NameLookup>> {
      std::vector<ent::NameLookup> out;
      std::unordered_set<std::string> seen;
      for (const std::string& name : names) {
        const std::string_view trimmed = util::trim(name);
        // Names are compared by their alias key, so two spellings with one key are looked up once
        // and the first spelling is kept for the answer.
        if (trimmed.empty() || !seen.insert(ent::alias_key(trimmed)).second) continue;
        // An unresolved name is kept with an empty entity, so that the rendered answer can say it
        // is unknown.
        ent::NameLookup entry{std::string(trimmed), ent::resolve_name(c, trimmed), {}};
        if (entry.entity) {
          auto facts = ent::newest_facts(c, entry.entity->id, kAll);
          if (!facts) return fail(std::move(facts).error());
          entry.facts = std::move(*facts);
        }
        out.push_back(std::move(entry));
      }
      return out;
    });
    if (!found) return fail(std::move(found).error());
    for (ent::NameLookup& entry : *found) {
      keep_vault_facts(entry.facts, members, facts_per_entity);
      // An entity known only from other vaults is made to look unresolved, so the answer reads "no
      // memory of this name" and does not reveal that it exists elsewhere.
      if (entry.facts.empty()) entry.entity.reset();
    }
    return found;
  }
  // Ranking first makes sure the entity tables exist, which a read-only
  // connection cannot do before the first entity scan; with no mention yet
  // there is nothing to rank anyway.
  auto mentioned = memory.with([](db::Connection& c) -> Result<bool> {
    // One row is enough: `step` returns true as soon as there is a mention and false when the
    // table is empty.
    auto st = c.prepare("SELECT 1 FROM memory_entity_mentions LIMIT 1");
    if (!st) return fail(std::move(st).error());
    return st->step();
  });
  if (!mentioned) return fail(std::move(mentioned).error());
  if (!*mentioned) return std::vector<ent::NameLookup>();
  // The ranking is asked for without a practical limit, because the vault filter drops entities
  // afterwards. With `top` 2 and a ranking of A, B, C where A has no fact in the vault, the answer
  // is B and C.
  auto ranked = ent::ranked(memory, std::numeric_limits<std::int64_t>::max(), kinds);
  if (!ranked) return fail(std::move(ranked).error());
  std::vector<ent::NameLookup> out;
  for (const ent::RankedEntity& entity : *ranked) {
    // Only entities that were kept count towards `top`, and the test comes before the next facts
    // are read, so no query is spent once enough are found.
    if (static_cast<std::int64_t>(out.size()) >= *top) break;
    // Facts are fetched for one entity at a time through a span of length one, so the loop can
    // stop early. `front` relies on one entry coming back for the one passed in.
    auto with = ent::facts_for_entities(memory, std::span<const ent::RankedEntity>(&entity, 1), kAll);
    if (!with) return fail(std::move(with).error());
    std::vector<ent::EntityFact> facts = std::move(with->front().facts);
    keep_vault_facts(facts, members, facts_per_entity);
    if (facts.empty()) continue;
    out.push_back({entity.canonical, ent::EntityRef{entity.id, entity.canonical, entity.kind}, std::move(facts)});
  }
  return out;
}

std::string render_entity_entries(const std::vector<ent::NameLookup>& entries) {
  std::string out;
  for (const ent::NameLookup& entry : entries) {
    if (!entry.entity) {
      out += fmt::format("## {} \u2014 no memory of this name\n\n", entry.name);
      continue;
    }
    out += fmt::format("## {} ({}, entity #{})\n", entry.entity->canonical, entry.entity->kind, entry.entity->id);
    if (entry.facts.empty()) out += "- (known, but no live fact mentions them)\n";
    // A superseded fact is still shown, but marked; a full line looks like "- [chunk:c1] text
    // (2025-01-31) (superseded)".
    for (const ent::EntityFact& fact : entry.facts)
      out += fmt::format("- [chunk:{}] {}{}{}\n", fact.chunk_id, fact_line(fact.text), fact_date(fact),
                         fact.invalid_at ? " (superseded)" : "");
    out += "\n";
  }
  // Every section starts with "## ", so trimming takes white space off the end only.
  return std::string(util::trim(out));
}

// The arguments are checked before the database path is looked up, so a bad call fails with its
// own message even where there is no memory database.
Result<json> tool_memory_search(const json& arguments, const ServerContext& context) {
  const std::optional<std::string> query = text_argument(arguments, "query");
  if (!query) return fail("'query' is required");
  const std::uint64_t top_k = bounded(whole_number(arguments, "top_k").value_or(kSearchDefault), kSearchMax);
  auto path = memory_db_path(context);
  if (!path) return fail(std::move(path).error());

  daemon_search::SearchRequest request;
  request.query = *query;
  request.limit = static_cast<std::size_t>(top_k);
  request.vault = context.vault;
  request.memory_db = *path;
  auto hits = run_memory_task("memory search was cancelled",
                              [&] { return daemon_search::search_via_daemon(request); });
  if (!hits) return fail(std::move(hits).error());
  if (hits->empty()) return text_result(no_match(context.vault));
  std::string text;
  // Line breaks go between hits only, so the answer does not end in one.
  for (const std::string& line : format_memory_hits(*hits)) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text_result(std::move(text));
}

// Takes the same path as the search tool, but asks for one ready-made block of text on the topic
// instead of numbered hits. A block whose "context" is missing or not a string is answered with
// the no-match note.
Result<json> tool_memory_context(const json& arguments, const ServerContext& context) {
  const std::optional<std::string> topic = text_argument(arguments, "topic");
  if (!topic) return fail("'topic' is required");
  auto path = memory_db_path(context);
  if (!path) return fail(std::move(path).error());

  prompt_select::VaultBlockRequest request;
  request.query = *topic;
  request.vault = context.vault;
  request.memory_db = *path;
  auto block = run_memory_task("memory context was cancelled",
                               [&] { return prompt_select::vault_context_block(request); });
  if (!block) return fail(std::move(block).error());
  if (const json* text = member(*block, "context"); text != nullptr && text->is_string() && !text->empty())
    return text_result(text->get<std::string>());
  return text_result(no_match(context.vault));
}

// The arguments are settled first, and then a single memory task opens the database, collects the
// vault's chunks and does the lookup. Entity memory covers more than one vault, so the chunk set
// is what confines the answer to the caller's.
Result<json> tool_entities_lookup(const json& arguments, const ServerContext& context) {
  const json* names_value = member(arguments, "names");
  const json* text_value = member(arguments, "text");
  const std::optional<std::string_view> text =
      text_value != nullptr && text_value->is_string()
          ? std::optional<std::string_view>(text_value->get_ref<const std::string&>())
          : std::nullopt;
  const std::vector<std::string> names =
      ent::collect_lookup_names(names_value != nullptr ? *names_value : json(), text);
  std::optional<std::int64_t> top;
  // A `top` of 0 becomes 1 and 100 becomes 25, while -3, 2.5 or a string counts as not given.
  if (auto given = whole_number(arguments, "top"))
    top = static_cast<std::int64_t>(bounded(*given, static_cast<std::uint64_t>(kTopMax)));
  // The test is on the names collected, not on the arguments, so a `names` or `text` that yields
  // no name counts as missing.
  if (!top && names.empty()) return fail("'names' (array or string), 'text', or 'top' is required");
  std::vector<std::string> kinds;
  if (const json* value = member(arguments, "kinds"); value != nullptr && value->is_string()) {
    std::string_view rest = value->get_ref<const std::string&>();
    for (;;) {
      const std::size_t comma = rest.find(',');
      // Empty parts are skipped, so "person, ,org" gives two kinds. On the last part `comma` is
      // `npos`, and `substr` then takes all that is left before the loop ends.
      if (const std::string_view part = util::trim(rest.substr(0, comma)); !part.empty()) kinds.emplace_back(part);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // Here `top_k` is the number of facts for each entity, not the number of entities: 8 when
  // absent, else 1 to 50.
  const auto facts = static_cast<std::int64_t>(
      bounded(whole_number(arguments, "top_k").value_or(kFactsDefault), static_cast<std::uint64_t>(kFactsMax)));
  auto path = memory_db_path(context);
  if (!path) return fail(std::move(path).error());

  auto entries = run_memory_task("entity lookup was cancelled", [&]() -> Result<std::vector<ent::NameLookup>> {
    auto memory = db::Database::new_memory_readonly(*path);
    if (!memory) return fail(std::move(memory).error());
    auto members = vault_members(**memory, context.vault);
    if (!members) return fail(std::move(members).error());
    return vault_entity_lookup(**memory, *members, names, top, kinds, facts);
  });
  if (!entries) return fail(std::move(entries).error());
  return text_result(render_entity_entries(*entries));
}

// Hands the note to the gateway on this machine and does not write to the memory database itself.
// Success means the gateway accepted it, so a search straight afterwards may not find it yet.
Result<json> tool_remember(const json& arguments, const ServerContext&) {
  const std::optional<std::string> text = text_argument(arguments, "text");
  // The length is counted in bytes after trimming: "a" is refused and "ok" passes.
  if (!text || text->size() < 2) return fail("'text' is required");

  net::HttpRequest request;
  request.method = "POST";
  request.url = fmt::format("http://127.0.0.1:{}/api/capture/remember", gateway_port());
  request.headers = {{"Content-Type", "application/json"}};
  // Building the body as JSON escapes quotes and line breaks in the note, which pasting the text
  // into a string would not.
  request.body = json{{"source", "mcp"}, {"text", *text}}.dump();
  net::HttpPolicy policy;
  policy.total_timeout = kRememberLimit;
  // The request goes to the loopback address, which a proxy would resolve to its own machine.
  policy.proxy = net::HttpPolicy::Proxy::None;
  const net::HttpResponse response = net::http_send(request, policy);
  // Getting no response at all is told apart from a refusal, because only the former is helped by
  // starting the gateway. The status is read only after this check.
  if (!response.ok()) return fail("the orv gateway is not reachable \u2014 start it with ./start-orv.sh");
  if (response.status() < 200 || response.status() > 299)
    return fail(fmt::format("capture lane rejected the note (status {})", response.status()));
  return text_result("Saved to the orv capture lane \u2014 it will be distilled into memory.");
}

// The structured part has two shapes: without a briefing it holds a null "content" and a "note"
// repeating the text, and with one it holds "at", "content", "lens" and "run".
Result<json> tool_brief(const json&, const ServerContext& context) {
  // The briefing is written from every vault, so a client held to one gets
  // only the note; nothing is read for it.
  if (context.vault_held) {
    const std::string note =
        fmt::format("The briefing spans every vault; this client is held to vault \"{}\".", context.vault);
    return brief_result(note, {{"content", nullptr}, {"note", note}});
  }
  auto briefing = brief_cmd::latest_heartbeat(workspace_root());
  // A failed read becomes a tool error, unlike a missing briefing, which is a normal answer with a
  // hint on how to get one.
  if (!briefing) return fail("brief: " + briefing.error().chain());
  if (!*briefing) {
    const std::string note(kNoBriefing);
    return brief_result(note, {{"content", nullptr}, {"note", note}});
  }
  const brief_cmd::Briefing& b = **briefing;
  // Values that are not known are written as null rather than left out, so a client finds the same
  // four members with every briefing.
  return brief_result(b.content, {{"at", b.created_at ? json(*b.created_at) : json(nullptr)},
                                  {"content", b.content},
                                  {"lens", b.lens ? json(*b.lens) : json(nullptr)},
                                  {"run", b.run_count ? json(*b.run_count) : json(nullptr)}});
}

}  // namespace orv::mcp_server
