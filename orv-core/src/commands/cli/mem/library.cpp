// `mem library`; see library.h.
#include "cli/mem/library.h"

#include <fmt/format.h>

#include <algorithm>
#include <istream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <system_error>
#include <vector>

#include "config/memory_config.h"
#include "db/database.h"
#include "db/sqlite_names.h"
#include "memory/library_cards.h"
#include "memory/library_extract.h"
#include "memory/library_ingest.h"
#include "memory/library_sections.h"
#include "memory/library_sources.h"
#include "memory/library_sync.h"
#include "memory/library_url.h"
#include "memory_search/library_match.h"
#include "util/file.h"
#include "util/text.h"
#include "util/visited_dirs.h"

namespace orv::cli::mem {
namespace {

namespace fs = std::filesystem;
namespace lib = memory::library;
namespace cards = memory::cards;
namespace lc = cmd::mem_library_cmd;
using config::memory_config::MemoryConfig;

// Each sub-command of the document library is one run_sub overload that calls the library's own
// operations and prints what they return. The exported library() opens the database, loads the
// configuration, bundles both with the streams into a Run, and dispatches on the command's type to
// the matching overload. Run holds only references, so whatever it points at must outlive the
// sub-command. Overloads that add or card documents print as they go and flush after each
// document. Once a document is filed, trouble with its card is printed but does not change the
// returned Status.
struct Run {
  db::Database& db;
  const fs::path& project_root;
  const MemoryConfig& config;
  std::istream& in;
  std::ostream& out;
};

// Links are followed, so a link to a regular file counts. A path that cannot be examined is
// answered as false instead of throwing.
bool is_library_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && lib::DocKind::from_path(path).has_value();
}

// The entries of one folder, by name; an unlistable folder gives none.
std::vector<fs::path> folder_entries(const fs::path& dir) {
  std::vector<fs::path> entries;
  std::error_code ec;
  // The error_code forms keep an unreadable folder from throwing. If listing fails part way, the
  // loop stops and the entries read so far are still returned.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  // Directory iteration order is unspecified, so the sort is what makes output order, and which
  // documents fall within a card limit, repeatable.
  std::ranges::sort(entries);
  return entries;
}

void walk(const fs::path& dir, bool recursive, util::VisitedDirs& visited,
          std::vector<fs::path>& files) {
  for (const fs::path& entry : folder_entries(dir)) {
    std::error_code ec;
    // The folder test comes first and follows links, so a folder named like a document, say
    // "notes.md", is walked and never filed.
    if (fs::is_directory(entry, ec)) {
      // first_visit is what ends the recursion when a link leads back to a folder already entered.
      // It is asked only in recursive mode, as sub-folders are otherwise skipped.
      if (recursive && visited.first_visit(entry)) walk(entry, recursive, visited, files);
    } else if (is_library_file(entry)) {
      files.push_back(entry);
    }
  }
}

// "      card: …" and its kin for one document, counted against the run's
// card limit when there is one.
void card_lines(Run& run, const lib::IngestOutcome& doc) {
  // There are three outcomes: an error, a card made, or a card declined with a reason. All are
  // only printed, because the document itself is already filed by the time this runs.
  auto made = cards::generate_card(run.db, run.config, doc.source_key, doc.display_name, doc.kind);
  if (!made)
    run.out << fmt::format("      card failed: {}\n", made.error().chain());
  else if (made->kind == cards::CardOutcome::Kind::Carded)
    run.out << fmt::format("      card: {} routing question(s)\n", made->questions);
  else
    run.out << fmt::format("      card DECLINED: {}\n", made->reason);
}

std::string truncated_tail(bool truncated) {
  return truncated ? " [TRUNCATED \u2014 see `mem library list`]" : "";
}

std::string ingested_line(const lib::IngestOutcome& doc) {
  return fmt::format("  + {} ({}) \u2014 {} chunks from {} chars{}\n", doc.display_name, doc.kind,
                     doc.chunk_count, doc.extracted_chars, truncated_tail(doc.truncated));
}

// Ingests the files one at a time. A file that fails is printed and counted, then the loop goes
// on, and the command still returns success; only a path that cannot be found fails it.
Status run_sub(Run& run, const lc::Add& c) {
  const fs::path path(c.path);
  std::error_code ec;
  if (!fs::exists(path, ec)) return fail("no such path: " + c.path);
  const std::vector<fs::path> files = library_files(path, c.recursive);
  // An empty list is not an error. It also happens when the path is a single file of an
  // unsupported kind.
  if (files.empty()) {
    run.out << fmt::format("no supported documents found under {}\n", c.path)
            << "supported: md txt csv pdf docx pptx xlsx epub\n";
    return {};
  }
  // Unchanged files are counted in `ingested` too. With three files, one new, one unchanged and
  // one failing, the closing line reads "2 ingested (1 unchanged), 1 failed".
  std::size_t ingested = 0, unchanged = 0, failed = 0, carded = 0;
  for (const fs::path& file : files) {
    auto doc = lib::ingest_file(run.db, run.project_root, file, c.watch, c.inject);
    if (!doc) {
      run.out << fmt::format("  ! {} \u2014 {}\n", util::path_text(file), doc.error().chain());
      ++failed;
      run.out.flush();
      continue;
    }
    ++ingested;
    if (doc->unchanged) {
      ++unchanged;
      run.out << fmt::format("  = {} ({}) unchanged \u2014 {} chunks\n", doc->display_name,
                             doc->kind, doc->chunk_count);
    } else {
      run.out << ingested_line(*doc);
      if (!c.no_cards) {
        // The limit is on attempts: `carded` goes up before the card is made, so a failed or
        // declined card uses a slot as well. With a limit of 2 and three new files, the third is
        // still ingested but gets the skipped line.
        if (carded >= c.max_cards) {
          run.out << fmt::format("      (card skipped \u2014 --max-cards {} reached)\n",
                                 c.max_cards);
        } else {
          ++carded;
          card_lines(run, *doc);
        }
      }
    }
    run.out.flush();
  }
  run.out << fmt::format("\n{} ingested ({} unchanged), {} failed. `mem library list` for state.\n",
                         ingested, unchanged, failed);
  if (c.inject)
    run.out << "note: --inject opts these into the memory inject sweep (D-1 default is off).\n";
  return {};
}

// Chooses the sources first, then makes the cards, so the number of LLM calls is known and printed
// before the first one starts.
Status run_sub(Run& run, const lc::Card& c) {
  auto sources = lib::list_sources(run.db);
  if (!sources) return fail(sources.error());
  std::vector<lib::SourceRow> todo;
  for (lib::SourceRow& s : *sources) {
    if (todo.size() >= c.max) break;
    if (c.id && s.id != *c.id) continue;
    if (!c.force && s.card_state == "carded") continue;
    todo.push_back(std::move(s));
  }
  if (todo.empty()) {
    run.out << "nothing to card (use --force to regenerate existing cards)\n";
    return {};
  }
  run.out << fmt::format("carding {} source(s) \u2014 one LLM call each\n\n", todo.size());
  std::size_t carded = 0, declined = 0;
  for (const lib::SourceRow& s : todo) {
    auto made = cards::generate_card(run.db, run.config, s.source_key, s.display_name, s.kind);
    if (!made) {
      run.out << fmt::format("  ! {} \u2014 {}\n", s.display_name, made.error().chain());
    } else if (made->kind == cards::CardOutcome::Kind::Carded) {
      ++carded;
      run.out << fmt::format("  + {} \u2014 {} routing question(s)\n", s.display_name,
                             made->questions);
    } else {
      ++declined;
      run.out << fmt::format("  ~ {} DECLINED: {}\n", s.display_name, made->reason);
    }
    run.out.flush();
  }
  run.out << fmt::format(
      "\n{} carded, {} declined. Declines are correct when a document cannot be described "
      "honestly \u2014 an invented card misroutes silently.\n",
      carded, declined);
  return {};
}

// Absent values are written as null, not left out, so each row has the same keys. The ordered type
// keeps them in the order assigned here.
nlohmann::ordered_json source_json(const lib::SourceRow& s) {
  nlohmann::ordered_json j;
  j["id"] = s.id;
  j["source_key"] = s.source_key;
  j["kind"] = s.kind;
  j["display_name"] = s.display_name;
  j["abs_path"] = s.abs_path ? nlohmann::ordered_json(*s.abs_path) : nullptr;
  j["bytes"] = s.bytes ? nlohmann::ordered_json(*s.bytes) : nullptr;
  j["chunk_count"] = s.chunk_count;
  j["truncated_at_chunk"] =
      s.truncated_at_chunk ? nlohmann::ordered_json(*s.truncated_at_chunk) : nullptr;
  j["card_state"] = s.card_state ? nlohmann::ordered_json(*s.card_state) : nullptr;
  j["card_skipped_reason"] =
      s.card_skipped_reason ? nlohmann::ordered_json(*s.card_skipped_reason) : nullptr;
  j["watch"] = s.watch;
  j["inject_opt_in"] = s.inject_opt_in;
  j["last_synced_at"] = s.last_synced_at ? nlohmann::ordered_json(*s.last_synced_at) : nullptr;
  j["broken_reason"] = s.broken_reason ? nlohmann::ordered_json(*s.broken_reason) : nullptr;
  return j;
}

Status run_sub(Run& run, const lc::List& c) {
  auto sources = lib::list_sources(run.db);
  if (!sources) return fail(sources.error());
  // Handled before the empty check, so an empty library gives "[]" in JSON mode and not the hint
  // for people.
  if (c.json) {
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const lib::SourceRow& s : *sources) all.push_back(source_json(s));
    run.out << all.dump() << '\n';
    return {};
  }
  if (sources->empty()) {
    run.out << "library is empty \u2014 `mem library add <path>` to ingest a document\n";
    return {};
  }
  run.out << fmt::format("{} source(s):\n\n", sources->size());
  for (const lib::SourceRow& s : *sources) run.out << source_lines(s);
  return {};
}

Status run_sub(Run& run, const lc::Remove& c) {
  auto key = lib::remove_source(run.db, c.id);
  if (!key) return fail(key.error());
  run.out << fmt::format("removed source {} ({}) \u2014 chunks, watermark and row deleted\n", c.id,
                         *key);
  return {};
}

Result<std::string> read_text_file(std::istream& in, const std::string& name) {
  if (name == "-") {
    // Reads unformatted bytes up to the end of input, so white space and line breaks are kept. A
    // file really named "-" can still be reached as "./-".
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return fail(fmt::format("reading {}: standard input failed", name));
    return text;
  }
  auto text = util::read_file(name);
  if (!text) return fail(fmt::format("reading {}: {}", name, text.error().chain()));
  return text;
}

// The lines after a text or URL document was filed: the `add` line (or its
// short form), its id, then its card unless told not to or unchanged.
void filed_lines(Run& run, const lib::IngestOutcome& doc, bool with_kind, bool no_cards) {
  if (with_kind)
    run.out << ingested_line(doc);
  else
    run.out << fmt::format("  + {} \u2014 {} chunks from {} chars\n", doc.display_name,
                           doc.chunk_count, doc.extracted_chars);
  run.out << fmt::format("id={}\n", doc.source_id);
  run.out.flush();
  // An unchanged document gets no card call here; `mem library card` is the way to make one for it
  // later.
  if (!no_cards && !doc.unchanged) card_lines(run, doc);
}

Status run_sub(Run& run, const lc::AddText& c) {
  // The text is read in full before the library is called, so an unreadable file ends the command
  // with nothing filed.
  auto text = read_text_file(run.in, c.text_file);
  if (!text) return fail(text.error());
  auto doc = lib::add_text(run.db, run.project_root, c.title, c.url, *text, c.inject);
  if (!doc) return fail(doc.error());
  filed_lines(run, *doc, false, c.no_cards);
  return {};
}

Status run_sub(Run& run, const lc::AddUrl& c) {
  auto doc = lib::add_url(run.db, run.project_root, c.url, c.inject);
  if (!doc) return fail(doc.error());
  filed_lines(run, *doc, true, c.no_cards);
  return {};
}

// The hits are printed in the order match_cards returns them; nothing is sorted again here.
Status run_sub(Run& run, const lc::Match& c) {
  auto hits = memory_search::match_cards(run.db, c.query, c.top_k);
  if (!hits) return fail(hits.error());
  if (c.json) {
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const cards::CardHit& h : *hits) all.push_back(cards::card_hit_json(h));
    run.out << all.dump() << '\n';
    return {};
  }
  if (hits->empty()) {
    run.out << "no documents matched\n";
    return {};
  }
  // Score and via are optional in a hit: a missing score prints as 0.000, and a missing via leaves
  // the end of the line blank.
  for (const cards::CardHit& h : *hits)
    run.out << fmt::format("[{}] {} ({}) \u2014 {:.3f} {}\n", h.source_id, h.display_name, h.kind,
                           h.score.value_or(0.0), h.via.value_or(""));
  return {};
}

Status run_sub(Run& run, const lc::Sync& c) {
  // The last argument has the opposite sense of the flag: true means cards may be made.
  auto stats = lib::sync_watched(run.db, run.project_root, run.config, c.id, c.force, !c.no_cards);
  if (!stats) return fail(stats.error());
  if (c.json) {
    // Unlike the list output, this uses the plain json type, which sorts its keys, so "broken" is
    // printed first whatever the order of these assignments.
    nlohmann::json j;
    j["checked"] = stats->checked;
    j["unchanged"] = stats->unchanged;
    j["reindexed"] = stats->reindexed;
    j["recarded"] = stats->recarded;
    j["broken"] = stats->broken;
    j["skipped_broken"] = stats->skipped;
    run.out << j.dump(2) << '\n';
    return {};
  }
  run.out << lib::sync_summary(*stats) << '\n';
  if (stats->broken + stats->skipped > 0)
    run.out << "broken sources keep their settings \u2014 restore the file and they resume.\n";
  return {};
}

Status run_sub(Run& run, const lc::Show& c) {
  // Each part is wanted when asked for or when the other was not. Neither flag gives both parts,
  // both flags give both, and a single flag gives only its own part.
  const bool want_card = c.card || !c.body;
  const bool want_body = c.body || !c.card;
  auto title = cards::source_title(run.db, c.id);
  // Only the "no rows" code is turned into a message naming the id. Other database errors are
  // passed on as they are, so a failing database is not mistaken for an unknown id.
  if (!title && title.error().code() == db::kNoRowsCode)
    return fail(fmt::format("no library source with id {}", c.id));
  if (!title) return fail(title.error());
  std::optional<std::string> card;
  if (want_card) {
    auto all = memory_search::match_cards(run.db, std::nullopt, 500);
    if (!all) return fail(all.error());
    // A card with empty text is treated as no card: `card` stays unset, which gives null in JSON
    // and the hint in text.
    for (const cards::CardHit& h : *all)
      if (h.source_id == c.id && !h.card.empty()) card = h.card;
  }
  std::optional<cards::SourceSection> body;
  if (want_body) {
    auto section = cards::show_source_section(
        run.db, c.id, c.section ? std::optional<std::string_view>(*c.section) : std::nullopt,
        c.max_chars);
    if (!section) return fail(section.error());
    body = std::move(*section);
  }
  const std::string& name = title->first;
  if (c.json) {
    nlohmann::json j;
    j["id"] = c.id;
    j["name"] = name;
    // Null covers two cases that a reader of the JSON cannot tell apart: the part was not asked
    // for, or the source has no card.
    j["card"] = card ? nlohmann::json(*card) : nullptr;
    j["body"] = body ? nlohmann::json(body->body) : nullptr;
    run.out << j.dump() << '\n';
    return {};
  }
  if (want_card) {
    if (card)
      run.out << *card << "\n\n";
    else
      run.out << fmt::format("(no card \u2014 run `mem library card --id {}`)\n\n", c.id);
  }
  if (want_body) {
    run.out << fmt::format("\u2500\u2500 {} \u2500\u2500\n", name) << body->body;
    // Ends the output with a line break without doubling one the body already has; an empty body
    // gets one too.
    if (!body->body.ends_with('\n')) run.out << '\n';
  }
  return {};
}

}  // namespace

std::vector<fs::path> library_files(const fs::path& path, bool recursive) {
  std::vector<fs::path> files;
  std::error_code ec;
  // A missing path also lands here, fails the file test and gives an empty list, so callers that
  // must tell the cases apart check existence first, as the add command does.
  if (!fs::is_directory(path, ec)) {
    if (is_library_file(path)) files.push_back(path);
    return files;
  }
  // The starting folder is recorded before the walk; otherwise a link inside the tree pointing
  // back to it would be entered and its files listed twice.
  util::VisitedDirs visited;
  (void)visited.first_visit(path);
  walk(path, recursive, visited, files);
  return files;
}

std::string source_lines(const lib::SourceRow& s) {
  std::vector<std::string> marks;
  if (s.broken_reason) marks.push_back("BROKEN: " + *s.broken_reason);
  if (s.truncated_at_chunk) marks.emplace_back("TRUNCATED");
  // No state at all means carding has not been recorded yet, while any state other than "carded"
  // reads as NO CARD, with the reason in brackets when there is one.
  if (!s.card_state)
    marks.emplace_back("no card yet");
  else if (*s.card_state != "carded")
    marks.push_back("NO CARD" +
                    (s.card_skipped_reason ? " (" + *s.card_skipped_reason + ")" : std::string()));
  std::string tail;
  // The separator goes before each mark but the first, so the marks BROKEN: missing and TRUNCATED
  // become "BROKEN: missing · TRUNCATED".
  for (std::size_t i = 0; i < marks.size(); ++i) tail += (i ? " \u00b7 " : "") + marks[i];
  std::string out =
      fmt::format("  [{}] {} ({}) \u2014 {} chunks{}\n", s.id, s.display_name, s.kind,
                  s.chunk_count, tail.empty() ? "" : fmt::format("  \u27e8{}\u27e9", tail));
  if (s.abs_path) out += "       " + *s.abs_path + "\n";
  return out;
}

Status library(const fs::path& memory_db, const fs::path& project_root,
               const cmd::MemLibraryCommand& command, std::istream& in, std::ostream& out) {
  auto db = db::Database::new_memory(util::path_text(memory_db));
  if (!db) return fail(db.error());
  // A configuration that cannot be loaded does not stop the command; default settings are used
  // instead.
  const MemoryConfig config = MemoryConfig::load().value_or(MemoryConfig{});
  Run run{**db, project_root, config, in, out};
  // The overload is picked at compile time from the sub-command's type, so a new sub-command
  // without its own run_sub does not compile.
  return command.visit([&](const auto& sub) -> Status { return run_sub(run, sub); });
}

}  // namespace orv::cli::mem
