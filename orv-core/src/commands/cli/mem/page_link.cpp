// `mem page-link` and `mem page-match`; see page_link.h.
#include "cli/mem/page_link.h"

#include <fmt/format.h>

#include <algorithm>
#include <ostream>
#include <span>
#include <utility>
#include <vector>

#include "brand/brand_stack.h"
#include "cli/mem/memory_files.h"
#include "db/database.h"
#include "memory/library_sources.h"
#include "memory/page_id.h"
#include "memory/record_ops.h"
#include "memory/search_json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::cli::mem {

namespace {

constexpr std::string_view kNotAPage = "not an http(s) page";
constexpr std::string_view kBar = " | ";
constexpr std::string_view kStamp = "page:";
constexpr std::size_t kNeedleChars = 60;
constexpr std::size_t kFactChars = 110;
constexpr std::int64_t kDocumentLimit = 10;

// The line's indentation (leading white space) and the rest after it.
std::pair<std::string_view, std::string_view> indented(std::string_view line) {
  const std::string_view trimmed = util::trim(line);
  if (trimmed.empty()) return {line, {}};
  const auto start = static_cast<std::size_t>(trimmed.data() - line.data());
  return {line.substr(0, start), line.substr(start)};
}

bool is_list_item(std::string_view line) {
  const std::string_view body = indented(line).second;
  return body.starts_with("- ") || body.starts_with("* ");
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) lines.push_back(util::next_line(text));
  return lines;
}

// A page key fit to stand as one word of a file line's head.
bool is_one_word(std::string_view key) {
  const auto words = util::white_space_words(key);
  return words.size() == 1 && words[0].size() == key.size() && key.find('|') == std::string_view::npos;
}

std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void print_not_a_page(std::string_view url, bool json, std::ostream& out) {
  if (json)
    out << dump(nlohmann::json{{"error", kNotAPage}, {"ok", false}}) << '\n';
  else
    out << fmt::format("{}: {}\n", kNotAPage, url);
}

// Mirrors the stamp into the chunk's memory file; true when the file holds
// it afterwards.
bool stamp_memory_file(const memory::record_ops::PageLinkResult& chunk, std::string_view page_key,
                       const std::filesystem::path& workspace) {
  if (!chunk.path || !chunk.text || !chunk.start_line) return false;
  if (!chunk.path->starts_with("memory/") || *chunk.start_line < 1) return false;
  if (!is_one_word(page_key)) return false;
  auto file = resolve_memory_file(workspace, *chunk.path);
  if (!file) return false;
  bool holds_stamp = false;
  const TextEdit edit = [&](std::string_view current) -> std::optional<std::string> {
    FileStamp stamp = stamp_file_text(current, *chunk.start_line, *chunk.text, page_key);
    holds_stamp = stamp.kind != FileStamp::Kind::NoLine;
    if (stamp.kind != FileStamp::Kind::Changed) return std::nullopt;
    return std::move(stamp.text);
  };
  auto outcome = rewrite_memory_file(*file, edit);
  return outcome && *outcome != RewriteOutcome::Missing && holds_stamp;
}

std::string one_line_fact(std::string_view text) {
  std::string flat;
  flat.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    flat += (text[i] == '\n' || text[i] == '\r') ? ' ' : text[i];
  }
  return util::first_chars(flat, kFactChars);
}

memory::PageDocument page_document(const memory::library::SourceSummary& s) {
  return {s.id, s.display_name, s.kind, s.chunk_count, s.source_url, s.created_at};
}

Result<std::string> documents_json(std::span<const memory::library::SourceSummary> docs) {
  std::string out = "[";
  for (std::size_t i = 0; i < docs.size(); ++i) {
    auto one = memory::json_text(page_document(docs[i]));
    if (!one) return fail(one.error());
    if (i > 0) out += ',';
    out += *one;
  }
  out += ']';
  return out;
}

}  // namespace

std::optional<std::string> stamped_line(std::string_view line, std::string_view page_key) {
  const auto [indent, body] = indented(line);
  if (!body.starts_with("- ") && !body.starts_with("* ")) return std::nullopt;
  const std::string_view marker = body.substr(0, 2);
  const std::string_view rest = body.substr(2);
  const std::string stamp = std::string(kStamp) + std::string(page_key);
  std::string new_rest;
  if (const auto bar = rest.find(kBar); bar != std::string_view::npos) {
    bool replaced = false;
    for (std::string_view word : util::white_space_words(rest.substr(0, bar))) {
      if (!new_rest.empty()) new_rest += ' ';
      if (word.starts_with(kStamp)) {
        new_rest += stamp;
        replaced = true;
      } else {
        new_rest += word;
      }
    }
    if (!replaced) new_rest += new_rest.empty() ? stamp : " " + stamp;
    new_rest += kBar;
    new_rest += rest.substr(bar + kBar.size());
  } else {
    new_rest = fmt::format("{}{}{}", stamp, kBar, rest);
  }
  return fmt::format("{}{}{}", indent, marker, new_rest);
}

FileStamp stamp_file_text(std::string_view text, std::int64_t start_line, std::string_view chunk_text,
                          std::string_view page_key) {
  const std::string needle = util::first_chars(util::trim(chunk_text), kNeedleChars);
  const std::vector<std::string_view> lines = split_lines(text);
  const auto fits = [&](std::string_view line) {
    return is_list_item(line) && !needle.empty() && line.find(needle) != std::string_view::npos;
  };
  std::optional<std::size_t> chosen;
  if (start_line >= 1 && static_cast<std::uint64_t>(start_line) <= lines.size() &&
      fits(lines[static_cast<std::size_t>(start_line - 1)])) {
    chosen = static_cast<std::size_t>(start_line - 1);
  } else {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!fits(lines[i])) continue;
      if (chosen) return {};  // several candidates: leave the file alone
      chosen = i;
    }
  }
  if (!chosen) return {};
  auto line = stamped_line(lines[*chosen], page_key);
  if (!line) return {};
  if (*line == lines[*chosen]) return {FileStamp::Kind::Same, {}};
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += i == *chosen ? std::string_view(*line) : lines[i];
  }
  if (text.ends_with('\n')) out += '\n';
  return {FileStamp::Kind::Changed, std::move(out)};
}

Status page_link(const std::filesystem::path& memory_db, std::string_view chunk_id, std::string_view url,
                 bool json, const std::filesystem::path& workspace, std::ostream& out) {
  const auto page = memory::page_id::page_id_for_url(url);
  if (!page) {
    print_not_a_page(url, json, out);
    return {};
  }
  auto db = db::Database::new_memory(util::path_text(memory_db));
  if (!db) return fail(db.error());
  auto linked = memory::record_ops::stamp_page_link(**db, chunk_id, page->page_key, page->host);
  if (!linked) return fail(linked.error());

  if (linked->changed == 0 && !json) {
    out << fmt::format("no chunk with id {}\n", chunk_id);
    return {};
  }
  const bool file_updated = linked->changed != 0 && stamp_memory_file(*linked, page->page_key, workspace);
  if (!json) {
    out << fmt::format("linked {} → {}\n", chunk_id, page->page_key);
    return {};
  }
  const nlohmann::json answer{{"chunk_id", chunk_id},
                              {"file_updated", file_updated},
                              {"host", page->host},
                              {"ok", linked->changed != 0},
                              {"page_key", page->page_key},
                              {"path", util::json_or_null(linked->path)},
                              {"updated", linked->changed}};
  out << dump(answer) << '\n';
  return {};
}

std::int64_t page_match_limit(std::size_t top_k) {
  return static_cast<std::int64_t>(std::clamp<std::size_t>(top_k, 1, 200));
}

Status page_match(const std::filesystem::path& memory_db, std::string_view url, std::size_t top_k, bool json,
                  std::ostream& out) {
  const auto page = memory::page_id::page_id_for_url(url);
  if (!page) {
    print_not_a_page(url, json, out);
    return {};
  }
  auto db = db::Database::new_memory(util::path_text(memory_db));
  if (!db) return fail(db.error());

  memory::page_id::PageChunks facts;
  memory::library::PageSources docs;
  if (!brand::is_brand_stack()) {
    auto found = memory::page_id::chunks_for_page(**db, page_match_limit(top_k), page->page_key, page->host);
    if (!found) return fail(found.error());
    facts = std::move(*found);
    auto sources = memory::library::list_source_summaries(**db, page->page_key, kDocumentLimit, page->host);
    if (!sources) return fail(sources.error());
    docs = std::move(*sources);
  }

  if (json) {
    auto page_facts = memory::json_text(std::span<const memory::SearchResult>(facts.page));
    auto site_facts = memory::json_text(std::span<const memory::SearchResult>(facts.site));
    auto page_docs = documents_json(docs.this_page);
    auto site_docs = documents_json(docs.same_site);
    for (const Result<std::string>* part : {&page_facts, &site_facts, &page_docs, &site_docs})
      if (!*part) return fail(part->error());
    out << fmt::format(R"({{"docs":{},"host":{},"ok":true,"page":{},"page_key":{},"site":{},"site_docs":{}}})",
                       *page_docs, dump(page->host), *page_facts, dump(page->page_key), *site_facts, *site_docs)
        << '\n';
    return {};
  }

  const auto tier = [&](std::string_view title, std::span<const memory::SearchResult> tier_facts,
                        std::span<const memory::library::SourceSummary> tier_docs) {
    out << fmt::format("\n{} ({} facts, {} documents):\n", title, tier_facts.size(), tier_docs.size());
    for (const auto& d : tier_docs) out << fmt::format("  📄 {} ({} chunks)\n", d.display_name, d.chunk_count);
    for (const auto& f : tier_facts) out << fmt::format("  - {}\n", one_line_fact(f.text));
  };
  out << fmt::format("page: {}   host: {}\n", page->page_key, page->host);
  tier("From this page", facts.page, docs.this_page);
  tier("From this site", facts.site, docs.same_site);
  if (facts.page.empty() && facts.site.empty() && docs.this_page.empty() && docs.same_site.empty())
    out << "\n(nothing stamped for this page yet — provenance fills forward from now on)\n";
  return {};
}

}  // namespace orv::cli::mem
