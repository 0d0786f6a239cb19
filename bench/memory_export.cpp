// The memory pack export of 100k chunks (each with a 384-float embedding)
// against writing the same entries with libarchive alone: the export's
// cost beyond the ZIP writing itself (reading the rows, building the JSON
// lines, base64, the temporary file and its flush). Not a test; run by hand
// on an optimised build:
//   build/release/orv-core/bench_memory_export [chunks]
// The files go to a scratch folder under the system's temporary folder and
// are removed at exit.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "db/database.h"
#include "memory/memory_export.h"
#include "timing.h"
#include "zip/libarchive_api.h"
#include "zip/zip.h"

namespace {

namespace fs = std::filesystem;

// Does not return, so callers may dereference a result straight after checking it and calling this
// on failure.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_memory_export: %s\n", what.c_str());
  std::exit(1);
}

// Loads every row in one transaction, so SQLite commits once and not once per insert. The fixed
// seed gives the same embeddings on each run, which keeps runs comparable. The first failure
// returns early from the lambda and ends the program below.
void fill(orv::db::Database& db, std::size_t chunks) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1, 1);
  auto st = db.with([&](orv::db::Connection& c) -> orv::Status {
    if (auto b = c.execute_batch("BEGIN"); !b) return b;
    auto ins = c.prepare(
        "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope) "
        "VALUES (?1, ?2, 1, 3, ?3, ?4, 'm', 'work:bench')");
    auto emb = c.prepare("INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES (?1, ?2, 'm')");
    if (!ins || !emb) return orv::fail("prepare");
    std::vector<float> v(384);
    for (std::size_t i = 0; i < chunks; ++i) {
      const std::string id = "c" + std::to_string(i);
      const std::string text = "Fact number " + std::to_string(i) +
                               ": the team agreed to ship the export on a Tuesday, after review.";
      // SQLite refuses new bindings on a statement that has been stepped but not reset, so each
      // statement is reset before its next row.
      ins->reset();
      // The id is bound twice, as ?1 and as the hash in ?4. Chunks share 100 paths: chunk 250 goes
      // to memory/notes50.md.
      if (auto b = ins->bind_all(id, "memory/notes" + std::to_string(i % 100) + ".md", text, id); !b) return b;
      if (auto s = ins->step(); !s) return orv::fail(s.error());
      for (float& f : v) f = u(rng);
      emb->reset();
      if (auto b = emb->bind(1, id); !b) return b;
      // Stores the floats as their raw in-memory bytes, 384 x 4 = 1536 per row.
      if (auto b = emb->bind(2, std::as_bytes(std::span<const float>(v))); !b) return b;
      if (auto s = emb->step(); !s) return orv::fail(s.error());
    }
    return c.execute_batch("COMMIT");
  });
  if (!st) die(st.error().chain());
}

// One pack member, held uncompressed in memory so that the baseline reads nothing from disk while
// it is timed.
struct Entry {
  std::string name;
  std::string bytes;
};

// The same entries written with libarchive's calls directly (deflate at the
// default level), each with its size known.
void write_raw(const fs::path& out, const std::vector<Entry>& entries) {
  const auto* la = orv::zip::archive_api().value();
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  archive* a = la->write_new();
  la->write_format_zip(a);
  la->write_zip_deflate(a);
  // A last block of 1 byte keeps libarchive from padding the end of the file to a full block.
  la->write_last_block(a, 1);
  la->write_open_fd(a, fd);
  // One entry object serves all members; entry_clear wipes the previous member's fields before
  // they are set again.
  archive_entry* e = la->entry_new();
  for (const Entry& entry : entries) {
    la->entry_clear(e);
    la->set_pathname_utf8(e, entry.name.c_str());
    la->set_filetype(e, AE_IFREG);
    la->set_perm(e, 0644);
    la->set_mtime(e, 1700000000, 0);
    la->set_size(e, static_cast<la_int64_t>(entry.bytes.size()));
    la->write_header(a, e);
    la->write_data(a, entry.bytes.data(), entry.bytes.size());
    la->write_finish_entry(a);
  }
  la->entry_free(e);
  // Closing writes the ZIP's central directory, so it has to come before the flush. libarchive
  // leaves a descriptor passed to write_open_fd open, so it is still ours to sync and close.
  la->write_close(a);
  la->write_free(a);
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t chunks = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  ::setenv("ORV_MEMORY_EMBED_MODEL", "minilm", 1);
  // The process id keeps runs going on at the same time in separate folders.
  const fs::path dir = fs::temp_directory_path() / ("bench_memory_export." + std::to_string(::getpid()));
  fs::create_directories(dir / "ws");
  ::setenv("ORV_PROJECT_PATH", (dir / "ws").c_str(), 1);
  // Declared before the database, so it is destroyed after it and the files are removed once the
  // database object is gone. The error_code overload keeps remove_all from throwing inside the
  // destructor.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{dir};

  auto db = orv::db::Database::new_memory((dir / "memory.db").string());
  if (!db) die(db.error().chain());
  fill(**db, chunks);

  const fs::path pack = dir / "pack.zip";
  orv::memory::export_::PackSummary summary;
  // Each of the five runs writes to the same path; the summary and the pack used below come from
  // the last one.
  const double export_ms = orv::bench::median_ms(5, [&] {
    auto s = orv::memory::export_::export_pack(**db, dir / "ws", pack, {});
    if (!s) die(s.error().chain());
    summary = *s;
  });

  // The baseline's input is read back from the finished pack, so both sides write the same names
  // and bytes. This must follow the export, and it stays outside both timings.
  std::vector<Entry> entries;
  {
    auto archive = orv::zip::Archive::open(pack);
    if (!archive) die(archive.error().chain());
    for (std::size_t i = 0; i < archive->entries().size(); ++i) {
      auto bytes = archive->read(i, 1ull << 34);
      if (!bytes) die(bytes.error().chain());
      entries.push_back({archive->entries()[i].name, std::move(*bytes)});
    }
  }
  const fs::path raw = dir / "raw.zip";
  const double raw_ms = orv::bench::median_ms(5, [&] { write_raw(raw, entries); });

  std::printf("chunks %llu (embeddings %llu), pack %.1f MiB\n",
              static_cast<unsigned long long>(summary.chunk_count),
              static_cast<unsigned long long>(summary.embedding_count),
              static_cast<double>(fs::file_size(pack)) / 1048576.0);
  std::printf("export_pack            %9.1f ms (median of 5)\n", export_ms);
  std::printf("libarchive alone       %9.1f ms (median of 5)\n", raw_ms);
  // An export of 500 ms against 400 ms for libarchive prints 1.25, meaning a quarter more time
  // than the ZIP writing alone.
  std::printf("ratio export / alone   %9.2f\n", export_ms / raw_ms);
  return 0;
}
