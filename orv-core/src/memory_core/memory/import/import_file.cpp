// The one writer of imported files, and the text rules importers share.
#include "memory/import/import_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "channel/utf8.h"
#include "memory/chunker.h"
#include "memory/fact_absorb.h"
#include "memory/stderr_line.h"
#include "memory/sync.h"
#include "user_time/time_text.h"
#include "util/atomic_write.h"
#include "util/path_under.h"
#include "util/text.h"

namespace orv::memory::import {
namespace {
namespace fs = std::filesystem;

// Turns one imported text into a file below the import folder of its kind and into indexed chunks.
// The writer drops generated text, then builds a relative path that cannot climb out; a dry run
// ends there with a chunk count. A real run checks the folder, writes, sets the time, indexes and
// absorbs duplicates, in that order, because the indexer is handed the path and not the content.
// The text rules hold no state and can be called alone.
constexpr std::size_t kGeneratedProbeChars = 600;
constexpr std::string_view kGeneratedMarkers[] = {
    "node_type: memory",
    "originSessionId:",
    "rendered by orv-core memory_render",
};

// The first `count` characters of `text`.
std::string_view first_chars(std::string_view text, std::size_t count) {
  return channel::first_scalars_view(text, count);
}

// is_unsafe_import_name knows the refusal by these two pieces, so they must stay the start and the
// end of what unsafe_name builds.
constexpr std::string_view kUnsafeHead = "unsafe import file name '";
constexpr std::string_view kUnsafeTail = "' — nothing written";

Error unsafe_name(std::string_view name) {
  return Error(fmt::format("{}{}{}", kUnsafeHead, name, kUnsafeTail));
}

fs::path import_folder(const fs::path& root, ImportSource kind) {
  return root / "memory" / "imports" / std::string(source_name(kind));
}

// Chunks the content in memory, without the database. The embedder gives only its chunk ceiling,
// so pass the one the indexer gets or the two counts may differ.
std::uint64_t chunk_count(std::string_view rel, std::string_view content, const sync::Embedder& embedder) {
  return chunker::chunk_document(rel, content, false, embedder.max_chunk_chars()).size();
}

}  // namespace

std::string fact_bullet(ImportSource kind, std::optional<std::string_view> project, std::string_view fact) {
  std::string_view text = util::trim(fact);
  while (text.starts_with("- ")) text.remove_prefix(2);
  // Taking off bullets can bare new blanks: "- -  likes tea" is " likes tea" after the loop.
  // "-likes tea" keeps its hyphen, since the loop wants the blank too.
  text = util::trim(text);
  if (project) return fmt::format("- scope:import:{} project:{} | {}", source_name(kind), *project, text);
  return fmt::format("- scope:import:{} | {}", source_name(kind), text);
}

bool is_generated_text(std::string_view text) {
  const std::string_view head = first_chars(text, kGeneratedProbeChars);
  for (const std::string_view marker : kGeneratedMarkers) {
    if (head.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

std::string normalize_timestamp(std::string_view text) {
  const std::string_view t = util::trim(text);
  if (t.empty()) return {};
  // Tried before the cut below, which would lose the offset: "2024-03-01T10:00:00+02:00" must
  // become 08:00:00, not 10:00:00.
  if (const auto at = user_time::read_rfc3339(t)) return user_time::stored_text(*at);
  if (t.size() > 18 && t[10] == 'T') {
    // A cut inside a character would leave broken text: keep the whole.
    if (t.size() > 19 && (static_cast<unsigned char>(t[19]) & 0xC0) == 0x80) return std::string(t);
    std::string out(t.substr(0, 19));
    for (char& c : out) {
      if (c == 'T') c = ' ';
    }
    return out;
  }
  return std::string(t);
}

bool is_drive(std::string_view part) {
  if (part.size() < 2 || part[1] != ':') return false;
  const char c = part[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::optional<std::chrono::system_clock::time_point> modified_time(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // The sum is in nanoseconds; the explicit cast lets it fit a clock with a coarser tick, at the
  // price of the rest.
  const auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

void set_modified_time(const fs::path& path, std::chrono::system_clock::time_point at) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  struct timespec times[2];
  times[0].tv_sec = 0;
  // The access time slot must still be passed; this mark makes the call skip it and ignore its
  // seconds.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(ns / 1000000000);
  times[1].tv_nsec = static_cast<long>(ns % 1000000000);
  // Division rounds toward zero, so a time before the epoch leaves a negative fraction, which
  // utimensat refuses. For -1.5 s the parts are -1 and -500000000, and become -2 and 500000000.
  if (times[1].tv_nsec < 0) {
    times[1].tv_nsec += 1000000000;
    times[1].tv_sec -= 1;
  }
  (void)::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

Result<std::string> import_relative_path(ImportSource kind, std::string_view name) {
  std::string rel = "memory/imports/";
  rel += source_name(kind);
  bool any = false;
  std::size_t start = 0;
  // A start equal to the size is still a valid, empty part, as after "a/" or for an empty name;
  // the step past the end then stops the loop.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    // Whole components are compared, so "a..b" passes while "a/.." does not. A NUL would end the
    // path early once it reaches a system call as a C string.
    if (part == ".." || is_drive(part) || part.find('\0') != std::string_view::npos) {
      return std::unexpected(unsafe_name(name));
    }
    rel += '/';
    rel += part;
    any = true;
  }
  if (!any) return std::unexpected(unsafe_name(name));
  return rel;
}

bool is_unsafe_import_name(const Error& error) {
  const std::string& m = error.message();
  // The length test keeps head and tail from matching on shared characters; the name between them
  // may be empty.
  return error.causes().empty() && m.size() >= kUnsafeHead.size() + kUnsafeTail.size() && m.starts_with(kUnsafeHead) &&
         m.ends_with(kUnsafeTail);
}

Result<std::uint64_t> write_import_file(db::Database& db, const fs::path& root, ImportSource kind,
                                        std::string_view name, std::string_view content, bool dry_run,
                                        std::optional<std::chrono::system_clock::time_point> modified,
                                        const ImportWriteSeams& seams) {
  // Comes before the name is looked at, so generated text under an unsafe name answers 0 and no
  // error.
  if (is_generated_text(content)) return 0;
  auto rel = import_relative_path(kind, name);
  if (!rel) return std::unexpected(rel.error());
  // The default embedder is asked for only when the caller gave none; `own` must live as long as
  // the reference below.
  const sync::Embedder own = seams.embedder ? sync::Embedder{} : sync::default_embedder();
  const sync::Embedder& embedder = seams.embedder ? *seams.embedder : own;
  if (dry_run) return chunk_count(*rel, content, embedder);

  const fs::path path = root / *rel;
  const fs::path parent = path.parent_path();
  const fs::path folder = import_folder(root, kind);
  // Checked before the folders are made, so a link below the import folder
  // that leads out gets nothing made through it, and again after.
  const auto inside = [&] {
    // Both sides are resolved, so a link at or above the import folder moves them together and
    // passes. Files directly in the folder have it as parent, hence Included.
    return util::path_under(parent, folder, util::PathForm::Resolved, util::FolderItself::Included);
  };
  if (!inside()) return std::unexpected(unsafe_name(name));
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(Error(ec.message()).context(fmt::format("create import dir {}", util::path_text(parent))));
  if (!inside()) return std::unexpected(unsafe_name(name));

  if (auto written = util::write_file_atomically(path, content); !written) {
    return fail(written.error().context(fmt::format("write import file {}", util::path_text(path))));
  }
  if (modified) set_modified_time(path, *modified);

  auto indexed = sync::index_path(db, root, *rel, embedder);
  // From here on a failure leaves the new file in place.
  if (!indexed) return std::unexpected(indexed.error());
  if (indexed->outcome == sync::IndexOutcome::EmbeddingFailed) return fail(fmt::format("embedding failed for {}", *rel));
  // An unchanged file is not chunked again by the indexer; its count is the
  // chunker's.
  const std::uint64_t chunks = indexed->outcome == sync::IndexOutcome::Unchanged && indexed->produced == 0
                                   ? chunk_count(*rel, content, embedder)
                                   : indexed->produced;

  // Needs the rows the indexer has just stored. The answer was fixed before this step, so absorbed
  // duplicates still count in it.
  auto absorbed = fact_groups::absorb_exact_duplicates(db, *rel);
  if (!absorbed) {
    write_stderr_line(
        fmt::format("[import] non-fatal: exact-duplicate absorb failed for {}: {}", *rel, absorbed.error().chain()));
  } else if (*absorbed > 0) {
    write_stderr_line(fmt::format("[import] {}: absorbed {} exact duplicate(s)", *rel, *absorbed));
  }
  return chunks;
}

}  // namespace orv::memory::import
