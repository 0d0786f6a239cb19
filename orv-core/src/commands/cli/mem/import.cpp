// `mem import`: the source and path chosen, the importer run, the summary,
// extraction, near-duplicate and flagged lines; and the one-conversation
// import from standard input.
#include "cli/mem/import.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <span>
#include <utility>

#include "config/memory_config.h"
#include "db/database.h"
#include "gateway_extractor/extract_import_job.h"
#include "gateway_store/import_rows.h"
#include "gateway_store/import_store.h"
#include "memory/fact_incremental.h"
#include "memory/import/captured_chat.h"
#include "memory/import/captured_claude_chatgpt.h"
#include "memory/import/chatgpt_export.h"
#include "memory/import/claude_export.h"
#include "memory/import/import_jobs.h"
#include "memory/import/import_report.h"
#include "memory/import/import_source.h"
#include "memory/import/import_undo.h"
#include "memory/import/letta.h"
#include "memory/import/obsidian.h"
#include "memory/import/pack.h"
#include "memory/import/sanitize.h"
#include "memory/import/workspace.h"
#include "memory/import/workspace_detect.h"
#include "memory_extraction/conversation.h"
#include "sqlite/sqlite.h"
#include "util/env.h"
#include "util/sha256.h"
#include "util/text.h"

namespace orv::cli::mem {
namespace {

namespace fs = std::filesystem;
namespace imp = memory::import;
using imp::ImportSource;

// Brings outside memory into memory.db along two routes. A file or folder is either a chat export,
// stored by way of the gateway database under a job that can be distilled at once, or a distilled
// source with an importer of its own; both then share the near-duplicate pass and the
// flagged-lines block. A single conversation from standard input is parsed, sanitized, given a
// stable id, stored between the start and finish of its job, and answered with one JSON line.
// Import errors end the command, while the near-duplicate pass and the page address are best
// effort.
constexpr double kDedupCosine = 0.88;
constexpr double kDedupOverlap = 0.4;
constexpr std::size_t kDefaultDedupMax = 5000;
constexpr std::size_t kFlaggedShown = 20;
constexpr std::uint32_t kForegroundBatches = 1000;



// Built from the full list of sources, so the refusal that prints it needs no change when one is
// added. Two sources a and b would read "a | b".
std::string source_list() {
  std::string out;
  for (const ImportSource kind : imp::all_import_sources()) {
    if (!out.empty()) out += " | ";
    out += imp::source_name(kind);
  }
  return out;
}

// Turns an unknown word into an error, which both imports return before they read or store a
// conversation.
Result<ExtractMode> read_extract_mode(std::string_view text) {
  if (auto mode = parse_extract_mode(text)) return *mode;
  return fail(imp::bad_extract_error(text));
}

// The extraction routine of an Obsidian digest.
Result<std::vector<std::string>> digest_facts(const config::memory_config::MemoryConfig& config,
                                              std::span<const nlohmann::json> messages) {
  return memory_extraction::extract_from_conversation(config, messages, std::nullopt);
}

// Expects a kind that is not a conversation source; import() makes that split. A kind without its
// own case goes to the pack importer, so a new distilled source needs a case here. Only Obsidian
// is handed the digest flag and the extraction routine.
Result<imp::ImportReport> run_distilled(db::Database& db, const fs::path& workspace, ImportSource kind,
                                        const ImportRequest& request) {
  switch (kind) {
    case ImportSource::Obsidian:
      return imp::import_obsidian_vault(db, workspace, request.path, request.digest, request.dry_run,
                                        imp::ObsidianSeams{.extract = digest_facts, .write = {}});
    case ImportSource::Openclaw:
      return imp::import_workspace(db, workspace, request.path, request.dry_run);
    case ImportSource::Letta:
      return imp::import_letta(db, workspace, request.path, request.dry_run);
    default:
      return imp::import_pack(db, workspace, request.path, request.dry_run);
  }
}

void dedup_line(db::Database& db, std::ostream& out, std::ostream& err) {
  const auto stats = near_duplicate_pass(db, import_dedup_max(), err);
  // Silent when the pass failed, which it has already reported on err, and when no chunk was
  // checked.
  if (!stats || stats->checked == 0) return;
  std::string suffix;
  if (stats->backlog > 0) suffix = fmt::format(" ({} left for the daemon)", stats->backlog);
  out << fmt::format("  deduped: {} new chunk(s) checked, {} grouped as near-duplicates, {} conflict(s) queued{}\n",
                     stats->checked, stats->grouped, stats->value_conflicts_queued, suffix);
}

// The conversation of `input` read by its source's reader.
Result<imp::ImportedConversation> read_conversation(ImportSource kind, std::string_view input) {
  switch (kind) {
    case ImportSource::Claude:
      return imp::parse_claude_conversation(input);
    case ImportSource::Chatgpt:
      return imp::parse_chatgpt_conversation(input);
    default:
      // Sources without a reader of their own share this parser, which is told the source's name.
      return imp::parse_captured_conversation(input, imp::source_name(kind));
  }
}

// The page address of a captured conversation, where none is stored yet.
// Best effort: a gateway that cannot be opened or has no such column keeps
// what it has.
void record_source_url(const fs::path& gateway_db, std::string_view conversation, std::string_view url) {
  // The prefix test is case-sensitive; any text that does not begin this way is dropped without a
  // notice.
  if (!url.starts_with("http://") && !url.starts_with("https://")) return;
  auto conn = sqlite::Connection::open(util::path_text(gateway_db), sqlite::kReadWrite);
  if (!conn) return;
  // Waits up to five seconds for a lock held by another connection, where SQLite would otherwise
  // report busy at once.
  conn->set_busy_timeout(5000);
  (void)conn->execute(
      "UPDATE gateway_conversations SET source_url = ?2 WHERE id = ?1 AND (source_url IS NULL OR source_url = '')",
      conversation, url);
}

// The foreground drain of a conversation job, with the memory settings
// (defaults when memory.toml cannot be loaded).
Result<std::uint64_t> extract_now(db::Database& db, const fs::path& project, const fs::path& workspace,
                                  std::string_view source, std::string_view job) {
  const auto config = config::memory_config::MemoryConfig::load().value_or(config::memory_config::MemoryConfig{});
  return gateway_extractor::extract_import_job(db, config, project, workspace, source, job, kForegroundBatches);
}

}  // namespace

std::optional<ExtractMode> parse_extract_mode(std::string_view text) {
  const std::string word = util::to_lower(util::trim(text));
  if (word == "bg" || word == "background") return ExtractMode::Background;
  if (word == "fg" || word == "foreground" || word == "now") return ExtractMode::Now;
  if (word == "skip" || word == "none") return ExtractMode::Skip;
  // An empty word is no mode either, so a caller that wants a default has to fill in the word
  // itself.
  return std::nullopt;
}

std::size_t import_dedup_max() {
  const auto value = env::get("ORV_IMPORT_DEDUP_MAX");
  if (!value) return kDefaultDedupMax;
  const auto n = util::parse_u64(util::trim(*value));
  // An explicit 0 is kept as a cap of 0; only an unset or unreadable value gives the default.
  return n ? static_cast<std::size_t>(*n) : kDefaultDedupMax;
}

// The error is written to err and becomes nullopt, so callers can carry on: the import itself is
// already stored when they get here.
std::optional<memory::fact_groups::IncrementalReport> near_duplicate_pass(db::Database& db, std::size_t cap,
                                                                          std::ostream& err) {
  auto stats = memory::fact_groups::scan_incremental(db, kDedupCosine, kDedupOverlap, cap);
  if (!stats) {
    err << fmt::format("[mem import] non-fatal: near-duplicate pass failed: {}\n", stats.error().chain());
    return std::nullopt;
  }
  return *stats;
}

std::string flagged_block(const std::vector<std::string>& flagged) {
  if (flagged.empty()) return {};
  std::string out = fmt::format("\n⚠ {} line(s) flagged for review (kept, not dropped):\n", flagged.size());
  // Both bounds are needed: a list of 3 stops at its end, and one of 25 stops after 20 lines and
  // is followed by "and 5 more". A list of exactly 20 gets no closing line.
  for (std::size_t i = 0; i < flagged.size() && i < kFlaggedShown; ++i) out += fmt::format("  - {}\n", flagged[i]);
  if (flagged.size() > kFlaggedShown) out += fmt::format("  … and {} more\n", flagged.size() - kFlaggedShown);
  return out;
}

Result<fs::path> import_path(std::string_view source, const std::optional<fs::path>& path, std::ostream& out) {
  if (path) return *path;
  // The name is compared as typed, without trimming or case folding, so "Hermes" without a path is
  // refused like any other source.
  if (source != "hermes" && source != "openclaw")
    return fail("PATH is required (or pass --stdin-json to read one conversation from stdin)");
  const bool hermes = source == "hermes";
  const std::vector<fs::path> found = imp::detect_workspace_source(source);
  // A detected workspace is used only when it is the sole candidate, and it is named on out so the
  // user can see what is being read.
  if (found.size() == 1) {
    out << fmt::format("Found your {} workspace: {}\n", source, util::path_text(found.front()));
    return found.front();
  }
  if (found.empty())
    return fail(fmt::format(
        "no {} workspace found. Looked in {} — each needs a MEMORY.md, USER.md, a memory/ or a memories/ "
        "directory. Pass the path (a workspace directory, or a .zip of one) explicitly if yours is elsewhere.",
        hermes ? "Hermes" : "OpenClaw", hermes ? "~/.hermes and ~/.hermes/profiles/*" : "~/.openclaw/workspace and ~/.openclaw"));
  // Several candidates are listed one per line and none is picked, so the choice stays with the
  // user.
  std::string list;
  for (const fs::path& folder : found) {
    if (!list.empty()) list += "\n";
    list += "  " + util::path_text(folder);
  }
  return fail("found more than one OpenClaw/Hermes workspace — pass the one you mean:\n" + list);
}

// Splits on the kind of source once the database is open. The chat branch stores conversations and
// leaves their distillation to the chosen mode; the other branch runs a single importer. An error
// in either returns at once, so the near-duplicate pass and the flagged lines are reached only
// after a branch has succeeded.
Status import(const fs::path& memory_db, const fs::path& project, const fs::path& workspace,
              const ImportRequest& request, std::ostream& out, std::ostream& err) {
  auto kind = imp::read_import_source(request.source);
  if (!kind) return fail(std::move(kind.error()));

  auto opened = db::Database::new_memory(util::path_text(memory_db));
  if (!opened) return fail(std::move(opened.error()));
  // Refers into opened, which therefore has to stay alive for the rest of the function.
  db::Database& db = **opened;

  imp::ImportReport report;
  if (imp::is_conversation_source(*kind)) {
    // Read ahead of the importer, so a mistyped mode stops the command before any conversation is
    // stored.
    auto mode = read_extract_mode(request.extract);
    if (!mode) return fail(std::move(mode.error()));
    // Captures leave here, so the choice below sees Claude or, for every other kind, takes the
    // ChatGPT importer.
    if (imp::is_browser_capture(*kind)) return fail(imp::browser_capture_refusal(*kind));
    const fs::path gateway_db = gateway_store::project_gateway_db(project);
    auto imported = *kind == ImportSource::Claude
                        ? imp::import_claude_export(db, workspace, gateway_db, request.path, request.dry_run)
                        : imp::import_chatgpt_export(db, gateway_db, request.path, request.dry_run);
    if (!imported) return fail(std::move(imported.error()));
    report = *std::move(imported);
    out << imp::report_line(report) << "\n";
    // A dry run, or an export that brought in no conversation, leaves nothing to distil, so no job
    // line and no extraction follow.
    if (!report.dry_run && report.conversations > 0) {
      const std::string_view name = imp::source_name(*kind);
      switch (*mode) {
        case ExtractMode::Background:
          out << fmt::format(
              "  extraction queued (job {} status=extracting) — the daemon drains it, or run `mem extract-import "
              "--job {}`\n",
              report.job_id, report.job_id);
          break;
        case ExtractMode::Now: {
          // Flushed because extract_now blocks until the foreground work ends; without it the line
          // could sit in the buffer for the whole wait.
          out << "  distilling memory now…\n" << std::flush;
          auto bullets = extract_now(db, project, workspace, name, report.job_id);
          // The report line is already out at this point; a failed extraction ends the command
          // before the near-duplicate pass.
          if (!bullets) return fail(std::move(bullets.error()));
          out << fmt::format("  extracted {} memory bullet(s) → memory/imports/{}/extracted-*.md\n", *bullets, name);
          break;
        }
        case ExtractMode::Skip:
          out << fmt::format(
              "  (extraction skipped — conversations searchable via Recall; run `mem extract-import --job {}` "
              "later)\n",
              report.job_id);
          break;
      }
    }
  } else {
    // A copy, because request is const and the digest flag may have to be cleared.
    ImportRequest distilled = request;
    if (distilled.digest && *kind != ImportSource::Obsidian) {
      err << fmt::format("[mem import] --digest only applies to obsidian; ignoring for {}\n",
                         imp::source_name(*kind));
      distilled.digest = false;
    }
    auto imported = run_distilled(db, workspace, *kind, distilled);
    if (!imported) return fail(std::move(imported.error()));
    report = *std::move(imported);
    out << imp::report_line(report) << "\n";
  }

  // A dry run skips this pass, but the flagged lines after it are printed either way, so a dry run
  // can show them too.
  if (!report.dry_run) dedup_line(db, out, err);
  out << flagged_block(report.warnings);
  return {};
}

// Checks the source, mode and input before it opens a database. Nothing is written to out until
// the last step, so a failed run leaves no partial JSON behind.
Status import_stdin_json(const fs::path& memory_db, const fs::path& project, const fs::path& workspace,
                         const StdinImportRequest& request, std::string_view input, std::ostream& out,
                         std::ostream& err) {
  const auto kind = imp::parse_import_source(request.source);
  if (!kind)
    return fail(fmt::format("unknown source '{}' — --stdin-json supports: {}", request.source, source_list()));
  if (!imp::is_conversation_source(*kind))
    return fail(fmt::format("--stdin-json only applies to conversation sources, not {}", imp::source_name(*kind)));
  auto mode = read_extract_mode(request.extract);
  if (!mode) return fail(std::move(mode.error()));
  // Whitespace counts as empty, so a blank pipe gets this message and not a parser's error.
  if (util::trim(input).empty()) return fail("no JSON on stdin");

  auto parsed = read_conversation(*kind, input);
  if (!parsed) return fail(std::move(parsed.error()));
  imp::ImportedConversation conversation = *std::move(parsed);

  const std::string_view name = imp::source_name(*kind);
  imp::ImportReport report{std::string(name), ""};
  // Sanitizing comes before the id, so that an id derived from the content is taken from the same
  // text that is stored. Flags are labelled with the title and the zero-based message index:
  // "Trip:msg0" is the first message of a chat titled Trip.
  for (std::size_t i = 0; i < conversation.messages.size(); ++i) {
    imp::SanitizedText clean = imp::sanitize(conversation.messages[i].text);
    imp::add_flagged(report, fmt::format("{}:msg{}", conversation.title, i), clean.flagged);
    conversation.messages[i].text = std::move(clean.text);
  }

  // The gateway store keys an id-less chat by its source, title and first
  // message; the job follows the same id, so a repeat lands on one job.
  const std::string id = gateway_store::conversation_id(name, conversation);
  // A source name x and an id 42 give the gateway id "import:x:42" and a job id of "x-cap-" plus
  // the first eight hex digits of the SHA-256 of "42". The job id is short whatever the length of
  // the id, and the same on every repeat.
  const std::string gateway_id = fmt::format("import:{}:{}", name, id);
  report.job_id = fmt::format("{}-cap-{}", name, util::sha256_hex(id).substr(0, 8));
  // A label in the form of a path, not a file that can be opened.
  const fs::path origin = "stdin-json:" + gateway_id;

  auto opened = db::Database::new_memory(util::path_text(memory_db));
  if (!opened) return fail(std::move(opened.error()));
  db::Database& db = **opened;
  if (auto s = imp::start_import_job(db, report.job_id, *kind, origin); !s) return fail(std::move(s.error()));

  const fs::path gateway_db = gateway_store::project_gateway_db(project);
  auto counts = gateway_store::import_conversations(gateway_db, name, {conversation});
  if (!counts) return fail(std::move(counts.error()));
  // Comes after the store, because the update can only touch a row that already exists.
  if (request.url) record_source_url(gateway_db, gateway_id, *request.url);

  // Taken from the store's answer, not from the parsed input; a count of 0 conversations also
  // turns off the extraction below.
  report.conversations = counts->conversations;
  report.messages = counts->messages;
  // The job is finished with its counts first; the foreground extraction then runs under the same
  // job id.
  if (auto s = imp::finish_import_job(db, report.job_id, report); !s) return fail(std::move(s.error()));

  std::uint64_t bullets = 0;
  std::uint64_t deduped = 0;
  // In the modes Background and Skip both numbers stay 0 and the answer goes out right away.
  if (*mode == ExtractMode::Now && report.conversations > 0) {
    auto extracted = extract_now(db, project, workspace, name, report.job_id);
    if (!extracted) return fail(std::move(extracted.error()));
    bullets = *extracted;
    // Without new bullets the pass is not run. If it fails, deduped stays 0 and the answer still
    // says ok, since the conversation is stored.
    if (bullets > 0) {
      if (auto stats = near_duplicate_pass(db, import_dedup_max(), err)) deduped = stats->grouped;
    }
  }

  const nlohmann::json answer = {
      {"conversation", id},        {"deduped", deduped}, {"extracted_bullets", bullets},
      {"job_id", report.job_id},   {"messages", report.messages}, {"ok", true},
      {"source", std::string(name)}, {"title", conversation.title},
  };
  // Without an indent, dump() adds no line breaks and escapes those inside strings, so the answer
  // is exactly one line.
  out << answer.dump() << "\n";
  return {};
}

}  // namespace orv::cli::mem
