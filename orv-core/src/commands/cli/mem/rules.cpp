// The `mem rules` digest, its renderings and the splice into a rules file.
#include "cli/mem/rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <vector>

#include "db/database.h"
#include "memory/vault_resolve.h"
#include "memory/vaults.h"
#include "util/atomic_write.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::cli::mem {
namespace {

// Turns the chunks of a vault into a marked block of rules text and either returns it for printing
// or puts it into a rules file. `rules` drives the rest: it resolves the vault's members,
// `rules_block` makes the digest between the markers, `render_rules` wraps it for the chosen
// format, and `splice_rules` fits it into the file's old text. The markers make a repeated run
// replace the block instead of adding a second one. Nothing on disk is touched until the vault,
// the format and the new text have all been worked out.
constexpr std::size_t kLineChars = 220;
// Counted in bytes over the cut lines alone: the "- " bullets, the headings and the header are not
// in the sum.
constexpr std::size_t kDigestBytes = 8000;

struct Fence {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the end marker
};

// The first begin and the first end marker of a pair, when both are there.
std::optional<std::pair<std::size_t, std::size_t>> markers(std::string_view text,
                                                           std::string_view begin,
                                                           std::string_view end) {
  // The two searches are independent, so the end found may lie before the begin; `fence` turns
  // such a pair down.
  const std::size_t b = text.find(begin);
  const std::size_t e = text.find(end);
  if (b == std::string_view::npos || e == std::string_view::npos) return std::nullopt;
  return std::pair{b, e};
}

// The fence to replace: the current pair when both of its markers are
// present, else the legacy pair; none when that pair is missing or its end
// comes first.
std::optional<Fence> fence(std::string_view text) {
  auto found = markers(text, kRulesBegin, kRulesEnd);
  std::size_t end_length = kRulesEnd.size();
  if (!found) {
    found = markers(text, kLegacyRulesBegin, kLegacyRulesEnd);
    end_length = kLegacyRulesEnd.size();
  }
  if (!found || found->first >= found->second) return std::nullopt;
  // The range takes in both markers, since the new block brings its own pair.
  return Fence{found->first, found->second + end_length};
}

}  // namespace

std::string rules_block(std::string_view vault,
                        std::span<const memory::vaults::VaultChunk> members) {
  // The map is ordered by the bytes of the tag, so equal members give equal text; within a section
  // the lines keep the order of `members`.
  std::map<std::string, std::vector<std::string>> sections;
  std::size_t total = 0;
  for (const memory::vaults::VaultChunk& chunk : members) {
    std::string text = chunk.text;
    // Each chunk must stay one list item, so its line feeds become spaces before trimming and
    // cutting.
    std::ranges::replace(text, '\n', ' ');
    const std::string line = util::first_chars(util::trim(text), kLineChars);
    // Bytes, not characters: "x" is dropped, while a lone two-byte letter stays.
    if (line.size() < 2) continue;
    total += line.size();
    // The line that passes the limit ends the whole walk, even if a later one would still fit.
    // With 7920 bytes taken, a line of 80 gives 8000 and is kept; one of 81 gives 8001 and stops
    // here.
    if (total > kDigestBytes) break;
    sections[chunk.chunk_tag.value_or("other")].push_back("- " + line);
  }
  // The count is that of all members, including those skipped as too short or left out past the
  // limit.
  std::string body = fmt::format(
      "# Personal context from orv memory (vault: {}, {} entries)\n"
      "Use these established facts/preferences/decisions about the user; don't re-ask.\n",
      vault, members.size());
  for (const auto& [tag, lines] : sections) {
    body += "\n## " + tag + "\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) body += '\n';
      body += lines[i];
    }
    body += '\n';
  }
  return std::string(kRulesBegin) + "\n" + body + "\n" + std::string(kRulesEnd);
}

Result<std::string> render_rules(std::string_view format, std::string_view vault,
                                 std::string_view block) {
  // Only this format adds text around the block: a front matter that has to open the file, which
  // is why `splice_rules` uses it for blank files alone.
  if (format == "cursor")
    return fmt::format(
        "---\ndescription: Personal context from the user's orv memory ({} vault)\nalwaysApply: "
        "true\n---\n\n{}",
        vault, block);
  if (format == "windsurf" || format == "copilot" || format == "markdown")
    return std::string(block);
  return fail(fmt::format(
      "unknown --format '{}' \u2014 expected: cursor | windsurf | copilot | markdown", format));
}

std::string splice_rules(std::string_view old, std::string_view block, std::string_view rendered) {
  // With a fence in place only the bare block is swapped; the text on both sides, an earlier front
  // matter included, stays byte for byte.
  if (const auto f = fence(old))
    return std::string(old.substr(0, f->begin)) + std::string(block) +
           std::string(old.substr(f->end));
  const std::string_view kept = util::trim(old);
  if (kept.empty()) return std::string(rendered);
  // Leading white space stays: only the end of the old text is trimmed.
  const std::size_t end = static_cast<std::size_t>(kept.data() - old.data()) + kept.size();
  // Exactly one blank line parts the old text from the block: "old rules\n" becomes "old
  // rules\n\n" and then the block.
  return std::string(old.substr(0, end)) + "\n\n" + std::string(block);
}

Result<std::string> rules(const std::filesystem::path& memory_db, std::string_view vault,
                          std::string_view format,
                          const std::optional<std::filesystem::path>& out) {
  auto opened = db::Database::new_memory(memory_db.string());
  if (!opened) return fail(std::move(opened.error()));
  db::Database& db = **opened;
  auto found = memory::vaults::get_by_name(db, vault);
  if (!found) return fail(std::move(found.error()));
  auto members = memory::vaults::resolve(db, *found);
  if (!members) return fail(std::move(members.error()));

  const std::string block = rules_block(vault, *members);
  // An unknown format fails here, before a folder is made or a file written.
  auto rendered = render_rules(format, vault, block);
  if (!rendered) return fail(std::move(rendered.error()));
  if (!out) return *rendered + "\n";

  auto old = util::read_file(*out);
  // A file that does not exist yet counts as empty text and so receives the full rendering.
  const std::string next =
      splice_rules(old ? std::string_view(*old) : std::string_view(), block, *rendered);
  // A bare file name has an empty parent, which is no folder to create.
  if (const auto parent = out->parent_path(); !parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(fmt::format("create {}: {}", util::path_text(parent), ec.message()));
  }
  // The old file is replaced as a whole or not at all, and a link at `out` goes on leading to its
  // target.
  if (auto written = util::write_file_atomically(*out, next, {.keep_link = true}); !written)
    return fail(std::move(written.error()));
  return fmt::format("wrote {} ({} entries, vault: {})\n", util::path_text(*out), members->size(),
                     vault);
}

}  // namespace orv::cli::mem
