// Which memory model the install uses: the fixed facts of each model, the
// explicit setting, the stored choice and what the stored vectors say.
#include <atomic>
#include <mutex>
#include <system_error>

#include "db/core_path.h"
#include "db/database.h"
#include "memory/embed_state.h"
#include "memory/embeddings.h"
#include "project/project_root.h"
#include "sqlite/sqlite.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::memory::embeddings {
namespace {
namespace fs = std::filesystem;

// How long a query waits for a lock held by another connection before it fails; a failed count
// then changes which model is chosen.
constexpr int kBusyTimeoutMs = 2000;

// The stored choice, resolved once per process and replaced by a refresh.
struct ChoiceCell {
  std::mutex mu;
  bool resolved = false;                   // guarded by mu
  MemoryModel choice = MemoryModel::None;  // guarded by mu
  // Outside mu, so that embed_model_generation can read it without waiting for a caller that is
  // resolving under the lock.
  std::atomic<std::uint64_t> generation{0};
};

// A function-local static is built on first use, and C++ makes that first use thread-safe.
ChoiceCell& choice_cell() {
  static ChoiceCell cell;
  return cell;
}

// ORV_MEMORY_EMBED_MODEL when it is set, valid text and not blank.
std::optional<MemoryModel> explicit_choice() {
  const auto value = env::get("ORV_MEMORY_EMBED_MODEL");
  if (!value) return std::nullopt;
  const std::string_view trimmed = util::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  // An unknown name gives MemoryModel::None, not nullopt, so it still counts as an explicit choice
  // and stops the stored choice and the vectors from being asked.
  return model_from_key(trimmed);
}

// Looks at the entry itself and does not follow a link, so a link whose target is missing counts
// as existing.
bool exists_entry(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// An existing file opened for reading and writing; never creates one, so a
// path that names nothing leaves nothing behind.
std::optional<sqlite::Connection> open_existing(const fs::path& path) {
  // SQLite would open a temporary database for an empty name, so that is turned away first.
  if (path.empty()) return std::nullopt;
  auto conn = sqlite::Connection::open(path.native(), sqlite::kReadWrite);
  if (!conn) return std::nullopt;
  conn->set_busy_timeout(kBusyTimeoutMs);
  return *std::move(conn);
}

// Folds a failed query into nullopt, which keeps "could not count" apart from a count of zero.
std::optional<std::int64_t> count(sqlite::Connection& conn, std::string_view sql) {
  auto n = conn.query_int(sql);
  if (!n) return std::nullopt;
  return *n;
}

// What the vectors of the memory file say about the install's model.
MemoryModel choice_from_vectors(const fs::path& memory_db) {
  if (!exists_entry(memory_db)) return MemoryModel::BgeSmall;  // a fresh install
  auto conn = open_existing(memory_db);
  if (!conn) return MemoryModel::None;
  const auto all = count(*conn, "SELECT COUNT(*) FROM memory_embeddings");
  // SQLite reads a file's content at the first query, so a file that is no database, or one
  // without this table, gets past the open and ends here as BgeSmall. A file that can't be opened
  // at all has already returned None.
  if (!all || *all == 0) return MemoryModel::BgeSmall;
  const auto minilm = count(*conn,
                            "SELECT COUNT(*) FROM memory_embeddings WHERE model = "
                            "'all-MiniLM-L6-v2' OR model LIKE '%MiniLM%'");
  // One MiniLM vector is enough: a file with one bge-small and one MiniLM row gives None. This
  // test must come before the bge-small count, which would otherwise claim such a mixed file.
  if (minilm && *minilm > 0) return MemoryModel::None;
  const auto bge =
      count(*conn, "SELECT COUNT(*) FROM memory_embeddings WHERE model LIKE '%bge-small%'");
  return bge && *bge > 0 ? MemoryModel::BgeSmall : MemoryModel::None;
}

fs::path install_file(std::string_view name) { return project::resolve_install_root() / name; }

}  // namespace

EmbedModelSpec spec_of(MemoryModel model) {
  switch (model) {
    case MemoryModel::BgeSmall:
      return {"bge-small-en-v1.5-q",
              "Represent this sentence for searching relevant passages: ", "",
              MemoryModel::BgeSmall};
    case MemoryModel::Gemma300m:
      return {"embeddinggemma-300m",
              "task: search result | query: ", "title: none | text: ", MemoryModel::Gemma300m};
    case MemoryModel::None:
      break;
  }
  // None is not the absence of a model: it stands for all-MiniLM-L6-v2, which takes no text in
  // front of its input.
  return {"all-MiniLM-L6-v2", "", "", MemoryModel::None};
}

// The comparison is exact, so the callers trim first; "BGE-SMALL" and "minilm" both give None.
MemoryModel model_from_key(std::string_view key) {
  if (key == "bge-small") return MemoryModel::BgeSmall;
  if (key == "gemma-300m") return MemoryModel::Gemma300m;
  return MemoryModel::None;
}

// None has no key of its own. The two named models survive a round trip through model_from_key,
// but a caller must handle nullopt for the third.
std::optional<std::string_view> key_of(MemoryModel model) {
  switch (model) {
    case MemoryModel::BgeSmall:
      return "bge-small";
    case MemoryModel::Gemma300m:
      return "gemma-300m";
    case MemoryModel::None:
      break;
  }
  return std::nullopt;
}

// BgeSmall and None share the width 384, so the length of a vector can't tell which of the two
// made it.
std::size_t model_width(MemoryModel model) { return model == MemoryModel::Gemma300m ? 768 : 384; }

EmbedModelSpec active_embed_model() {
  // Read on every call and before the lock, so a changed setting takes effect at once, without a
  // refresh.
  if (const auto chosen = explicit_choice()) return spec_of(*chosen);
  ChoiceCell& cell = choice_cell();
  // Held while resolving, so concurrent first callers wait for one answer.
  std::lock_guard lock(cell.mu);
  if (!cell.resolved) {
    // Runs with cell.mu held. resolve_embed_model must therefore not call back into
    // active_embed_model or refresh_embed_model, which would lock the same mutex again.
    cell.choice = resolve_embed_model(std::nullopt, std::nullopt);
    cell.resolved = true;
  }
  return spec_of(cell.choice);
}

std::string active_model_id() { return active_embed_model().model_id; }

MemoryModel resolve_embed_model(const std::optional<fs::path>& core_db,
                                const std::optional<fs::path>& memory_db) {
  if (const auto chosen = explicit_choice()) return *chosen;

  std::optional<fs::path> core = core_db;
  if (!core) {
    // A path from the setting is taken without a look at the disk, and it hides the install's own
    // file even when it names nothing. The install's file is used only if it exists.
    if (const auto setting = env::get("ORV_CORE_DB")) {
      core = fs::path(*setting);
    } else if (fs::path in_install = db::core_db_path(project::resolve_install_root()); exists_entry(in_install)) {
      core = std::move(in_install);
    }
  }
  if (core) {
    // Any stored text that is not blank ends the search here: "minilm" gives None even beside
    // bge-small vectors. A missing row, a blank value or an unreadable file goes on to the
    // vectors.
    if (const auto stored = stored_embed_model(*core)) return model_from_key(*stored);
  }

  fs::path memory;
  if (memory_db) {
    memory = *memory_db;
  } else if (const auto setting = env::get("ORV_MEMORY_DB")) {
    memory = fs::path(*setting);
  } else {
    memory = install_file("memory.db");
  }
  return choice_from_vectors(memory);
}

std::optional<std::string> stored_embed_model(const fs::path& core_db) {
  // A path that names nothing stays nothing: the open would create the file.
  if (core_db.empty() || !exists_entry(core_db)) return std::nullopt;
  auto core = db::Database::open_existing(core_db.string());
  if (!core) return std::nullopt;
  auto value = (*core)->with([](sqlite::Connection& c) {
    return c.query_optional_text("SELECT value FROM metadata WHERE key = 'memory_embed_model'");
  });
  // The outer test is a failed query, the inner one a missing or NULL value; the caller sees both
  // as no stored choice.
  if (!value || !*value) return std::nullopt;
  const std::string_view trimmed = util::trim(**value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void refresh_embed_model(const std::optional<fs::path>& core_db,
                         const std::optional<fs::path>& memory_db) {
  // Resolved before the lock is taken, so callers of active_embed_model do not wait for these file
  // reads.
  const MemoryModel choice = resolve_embed_model(core_db, memory_db);
  ChoiceCell& cell = choice_cell();
  {
    std::lock_guard lock(cell.mu);
    cell.choice = choice;
    cell.resolved = true;
  }
  // Raised after the choice is stored, so a thread that sees the new number also finds the new
  // choice or a later one.
  cell.generation.fetch_add(1, std::memory_order_acq_rel);
  detail::EmbedSlot& slot = detail::memory_slot();
  {
    std::lock_guard lock(slot.mu);
    // Dropped so that the model of the earlier choice is not used again; a poisoned slot is left
    // as it is. The slot's two locks are taken one after the other, not nested.
    if (!slot.poisoned) slot.model.reset();
  }
  {
    std::lock_guard lock(slot.memo_mu);
    slot.memo.reset();
  }
}

std::uint64_t embed_model_generation() {
  return choice_cell().generation.load(std::memory_order_acquire);
}

namespace detail {
void reset_choice_for_testing() {
  ChoiceCell& cell = choice_cell();
  std::lock_guard lock(cell.mu);
  cell.resolved = false;
  cell.choice = MemoryModel::None;
  // Counts on instead of returning to zero, so a number remembered from before the reset does not
  // match again.
  cell.generation.fetch_add(1, std::memory_order_acq_rel);
}
}  // namespace detail

}  // namespace orv::memory::embeddings
