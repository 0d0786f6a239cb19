// `mem cloud-notebook`; see cloud_notebook.h.
#include "cli/mem/cloud_notebook.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "channel/utf8.h"
#include "db/database.h"
#include "memory/fact_absorb.h"
#include "memory/import/circle_ledger.h"
#include "memory/import/sanitize.h"
#include "memory/sync.h"
#include "util/atomic_write.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::cli::mem {
namespace {

namespace fs = std::filesystem;

// The upper limit counts characters and the lower one bytes, so a two-character text such as "éa"
// (3 bytes) is long enough to keep.
constexpr std::size_t kMaxFactChars = 300;
constexpr std::size_t kMinFactBytes = 3;

// The tag brings its own trailing blank because the caller joins it directly to the text; any
// other category, the empty one included, gets no tag.
std::string_view tag_for(std::string_view cat) {
  if (cat == "name" || cat == "place" || cat == "family") return "[IDENTITY] ";
  if (cat == "prefs") return "[PREF] ";
  return "";
}

}  // namespace

NotebookText notebook_text(const CloudSnapshot& snapshot) {
  NotebookText out;
  out.text = std::string(kNotebookHeading) + "\n\n";
  if (snapshot.off) return out;
  std::vector<const records::CloudFact*> facts;
  for (const auto& fact : snapshot.facts) facts.push_back(&fact);
  // Sorting by time and then id makes the text independent of the order in the snapshot, so the
  // same facts in another order still compare equal to the file.
  std::stable_sort(facts.begin(), facts.end(), [](const records::CloudFact* a, const records::CloudFact* b) {
    if (a->at != b->at) return a->at < b->at;
    return a->id < b->id;
  });
  for (const records::CloudFact* fact : facts) {
    const std::string text = memory::import::circle::one_line_fact(fact->text, kMaxFactChars);
    // Measured after cleaning and before the tag is added: "- a" has become "a", 1 byte, and is
    // skipped.
    if (util::trim(text).size() < kMinFactBytes) {
      ++out.skipped;
      continue;
    }
    out.text += "- ";
    out.text += tag_for(fact->cat);
    out.text += text;
    out.text += "\n\n";
    ++out.facts;
  }
  return out;
}

Result<CloudNotebookOutcome> cloud_notebook(db::Database& memory, const fs::path& workspace,
                                            const CloudSnapshot& snapshot, std::ostream& err,
                                            const memory::sync::Embedder* embedder) {
  const NotebookText wanted = notebook_text(snapshot);
  CloudNotebookOutcome outcome{.facts = wanted.facts, .skipped = wanted.skipped};
  const fs::path path = workspace / kNotebookKey;

  const auto current = util::read_file(path);
  const bool same_file = current && *current == wanted.text;
  // An equal file is not enough: if indexing failed after an earlier write, the file is right
  // while its watermark is not, and this run must go on to index it.
  if (same_file &&
      memory::sync::file_unchanged(memory, kNotebookKey, memory::sync::content_hash(wanted.text), false)) {
    outcome.unchanged = true;
    return outcome;
  }
  // With a file present, zero facts must pass on so that the old facts are overwritten by the bare
  // heading.
  if (!current && wanted.facts == 0) {
    outcome.unchanged = true;
    return outcome;
  }

  if (!same_file) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
      return fail(Error(ec.message()).context(fmt::format("create {}", util::path_text(path.parent_path()))));
    if (auto written = util::write_file_atomically(path, wanted.text); !written)
      return std::unexpected(written.error());
  }

  // The default models are asked for just when the caller gave none; the local must outlive the
  // index_path call that borrows it.
  const memory::sync::Embedder own = embedder ? memory::sync::Embedder{} : memory::sync::default_embedder();
  auto indexed = memory::sync::index_path(memory, workspace, kNotebookKey, embedder ? *embedder : own);
  if (!indexed) return std::unexpected(indexed.error());
  // This failure arrives as an outcome inside a successful result, so it has to be turned into an
  // error here; the file written above stays.
  if (indexed->outcome == memory::sync::IndexOutcome::EmbeddingFailed)
    return fail(fmt::format("embedding failed for {}", kNotebookKey));
  outcome.chunks_indexed = indexed->produced;

  if (auto absorbed = memory::fact_groups::absorb_exact_duplicates(memory, kNotebookKey); !absorbed)
    err << "[cloud notebook] non-fatal: exact-duplicate absorb failed: " << absorbed.error().chain() << '\n';
  return outcome;
}

}  // namespace orv::cli::mem
