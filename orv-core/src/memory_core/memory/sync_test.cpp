// The memory file sync on a real memory.db and a real memory folder: what a
// first pass writes, what later passes and edits leave alone, what a missing
// folder, a bad file or a failed embedding does, the full-text repair and
// the progress line.
#include "memory/sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <span>
#include <sstream>

#include "db/database.h"
#include "memory/embed_seams.h"
#include "embed_runner/embed_runner.h"
#include "memory/embeddings.h"
#include "memory/scanner.h"
#include "support/fake_models.h"
#include "support/temp_dir.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/tiny_models.h"

namespace orv::memory::sync {

void PrintTo(const IndexResult& r, std::ostream* os) {
  *os << "{outcome " << static_cast<int>(r.outcome) << ", written " << r.written << ", deleted " << r.deleted
      << ", produced " << r.produced << "}";
}

namespace {

namespace fs = std::filesystem;
using orv::testing::ScopedEnv;
using orv::testing::TempDir;

// The fixture memory folder: daily logs, nested folders, an archive (one of
// the memory folder, one nested), imports, and the rendered MEMORY.md.
const std::map<std::string, std::string> kFixture = {
    {"memory/2026-01-05.md",
     "# Work log\n"
     "\n"
     "- [DONE] alphaship parser landed, see memory/2026-01-06.md\n"
     "  Q: when did the parser land?\n"
     "- [DECISION] bravokeep sqlite for storage\n"
     "  Q: which storage engine?\n"
     "  Q: why sqlite?\n"
     "- charlienote about commit 1a2b3c4d\n"},
    {"memory/2026-01-06.md", "- deltafollow up on the parser\n- echoitem second bullet\n"},
    {"memory/projects/orv/notes.md",
     "# Notes\n\nfoxtrotpara about the project.\n\n## Later\n\ngolfpara another paragraph.\n"},
    {"memory/imports/chatgpt/facts.md", "- hotelfact imported from a chat\n"},
    {"memory/archive/2025-12-01.md", "- indiaarchived log\n"},
    {"memory/projects/archive/old.md", "- kiloold note\n"},
    {"MEMORY.md", "- julietrendered from the database\n"},
};

// An embedder that counts what it is asked and can be told to fail.
struct CountingEmbedder {
  std::size_t dim = 384;
  bool usable = true;
  bool fail_documents = false;
  bool fail_queries = false;
  std::vector<std::string> documents;
  std::vector<std::string> queries;

  Embedder seam() {
    Embedder e;
    e.usable = [this] { return usable; };
    e.embed_documents = [this](std::span<const std::string> texts) -> Result<Vectors> {
      if (fail_documents) return fail("session fault");
      documents.insert(documents.end(), texts.begin(), texts.end());
      Vectors out;
      for (const auto& t : texts) out.push_back(orv::testing::fake_vector(t, dim));
      return out;
    };
    e.embed_queries = [this](std::span<const std::string> texts) -> Result<Vectors> {
      if (fail_queries) return fail("query fault");
      queries.insert(queries.end(), texts.begin(), texts.end());
      Vectors out;
      for (const auto& t : texts) out.push_back(orv::testing::fake_vector("q:" + t, dim));
      return out;
    };
    e.model_name = [] { return std::string("test-model"); };
    e.max_chunk_chars = [] { return std::size_t{600}; };
    return e;
  }
};

class Sync : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tmp.path() / "ws";
    fs::create_directories(root);
    auto opened = db::Database::new_memory((tmp.path() / "memory.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    db = *opened;
  }

  void write(const std::string& key, std::string_view text) { tmp.write(fs::path("ws") / key, text); }
  void write_fixture() {
    for (const auto& [key, text] : kFixture) write(key, text);
  }

  SyncReport pass(const Embedder& e) {
    auto r = sync_workspace(*db, root, SyncOptions(e));
    EXPECT_TRUE(r) << r.error().chain();
    return r ? *r : SyncReport{};
  }

  std::vector<std::string> q(std::string_view sql) { return orv::testing::texts(*db, sql); }
  std::string one(std::string_view sql) { return orv::testing::one(*db, sql); }
  bool has_table(std::string_view name) {
    return one("SELECT count(*) FROM sqlite_master WHERE name = '" + std::string(name) + "'") == "1";
  }
  std::vector<std::string> receipts() {
    if (!has_table("memory_removal_receipts")) return {};
    return q("SELECT command || '|' || rows FROM memory_removal_receipts ORDER BY id");
  }

  // Every row the sync writes, with every column it writes or keeps.
  std::vector<std::string> dump() {
    std::vector<std::string> all;
    auto add = [&](std::string_view sql) {
      for (auto& row : q(sql)) all.push_back(std::move(row));
    };
    add("SELECT 'chunk|' || rowid || '|' || id || '|' || ifnull(start_line,'') || '|' || ifnull(end_line,'') "
        "|| '|' || text || '|' || hash || '|' || model || '|' || scope || '|' || ifnull(chunk_tag,'-') || '|' "
        "|| pinned || '|' || archived || '|' || ifnull(created_at,'-') || '|' || ifnull(valid_at,'-') FROM "
        "memory_chunks ORDER BY id");
    add("SELECT 'vec|' || chunk_id || '|' || hex(embedding) || '|' || model FROM memory_embeddings ORDER BY "
        "chunk_id");
    add("SELECT 'file|' || path || '|' || content_hash || '|' || ifnull(indexed_at,'-') FROM memory_files "
        "ORDER BY path");
    add("SELECT 'ref|' || chunk_id || '|' || kind || '|' || raw || '|' || ifnull(target,'-') FROM memory_refs "
        "ORDER BY chunk_id, offset");
    if (has_table("memory_chunk_keys"))
      add("SELECT 'key|' || rowid || '|' || id || '|' || chunk_id || '|' || text FROM memory_chunk_keys ORDER "
          "BY id");
    for (auto& r : receipts()) all.push_back("receipt|" + r);
    std::sort(all.begin(), all.end());
    return all;
  }

  // FTS5's own check of the index against memory_chunks, and a keyword
  // query for the first long word of every chunk that finds that chunk.
  void expect_fts_in_step() {
    auto st = db->with([](db::Connection& c) {
      return c.execute_batch("INSERT INTO memory_fts(memory_fts, rank) VALUES('integrity-check', 1)");
    });
    EXPECT_TRUE(st) << st.error().chain();
    const std::regex word("[A-Za-z]{6,}");
    for (const auto& row : q("SELECT rowid || ' ' || text FROM memory_chunks")) {
      const std::string rowid = row.substr(0, row.find(' '));
      std::smatch m;
      const std::string text = row.substr(row.find(' ') + 1);
      ASSERT_TRUE(std::regex_search(text, m, word)) << text;
      const auto hits = q("SELECT rowid FROM memory_fts WHERE memory_fts MATCH '\"" + m.str() + "\"'");
      EXPECT_NE(std::find(hits.begin(), hits.end(), rowid), hits.end()) << m.str();
    }
  }

  // For each term, the rowids the index matches as it stands and after
  // FTS5's full rebuild from memory_chunks (in a transaction rolled back, so
  // the index under test stays as the sync left it); plus FTS5's own check.
  // A row the writes missed (an old text still indexed, a new one not)
  // answers differently.
  void expect_index_as_rebuilt(std::span<const std::string_view> terms) {
    auto check = db->with([](db::Connection& c) {
      return c.execute_batch("INSERT INTO memory_fts(memory_fts, rank) VALUES('integrity-check', 1)");
    });
    EXPECT_TRUE(check) << check.error().chain();
    auto answers = [&](db::Connection& c) {
      std::vector<std::string> out;
      for (std::string_view term : terms) {
        auto ids = c.query_optional_text(
            "SELECT group_concat(rowid, ',') FROM (SELECT rowid FROM memory_fts WHERE memory_fts MATCH ?1 "
            "ORDER BY rowid)",
            "\"" + std::string(term) + "\"");
        out.push_back(std::string(term) + ": " + (ids ? ids->value_or("-") : "error " + ids.error().chain()));
      }
      return out;
    };
    db->with([&](db::Connection& c) {
      const std::vector<std::string> incremental = answers(c);
      ASSERT_TRUE(c.execute_batch("BEGIN IMMEDIATE"));
      ASSERT_TRUE(c.execute_batch("INSERT INTO memory_fts(memory_fts) VALUES('rebuild')"));
      const std::vector<std::string> rebuilt = answers(c);
      ASSERT_TRUE(c.execute_batch("ROLLBACK"));
      EXPECT_EQ(incremental, rebuilt);
    });
  }

  TempDir tmp;
  fs::path root;
  db::DatabasePtr db;
  CountingEmbedder embedder;
};

// --- The first pass ---

TEST_F(Sync, FirstPassIndexesTheFixtureFolder) {
  write_fixture();
  const SyncReport report = pass(embedder.seam());

  // Keys are paths under the root; the archives and MEMORY.md stay out.
  EXPECT_EQ(q("SELECT DISTINCT path FROM memory_chunks ORDER BY path"),
            (std::vector<std::string>{"memory/2026-01-05.md", "memory/2026-01-06.md",
                                      "memory/imports/chatgpt/facts.md", "memory/projects/orv/notes.md"}));
  EXPECT_EQ(report.files_listed, 4u);
  EXPECT_EQ(report.files_written, 4u);
  const std::string count = one("SELECT count(*) FROM memory_chunks");
  EXPECT_EQ(std::to_string(report.chunks), count);
  EXPECT_EQ(std::to_string(report.written), count);
  EXPECT_TRUE(report.bad_files.empty());

  // path:line:<sha256> with hash the digest.
  const std::regex id_form("(.+):([0-9]+):([0-9a-f]{64})");
  for (const auto& row : q("SELECT id || ' ' || path || ' ' || start_line || ' ' || hash FROM memory_chunks")) {
    std::istringstream in(row);
    std::string id, path, line, hash;
    in >> id >> path >> line >> hash;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(id, m, id_form)) << id;
    EXPECT_EQ(m[1], path);
    EXPECT_EQ(m[2], line);
    EXPECT_EQ(m[3], hash);
  }

  expect_fts_in_step();
  EXPECT_EQ(one("SELECT count(*) FROM memory_fts WHERE memory_fts MATCH 'julietrendered'"), "0");

  // Watermarks: the SHA-256 of each listed file.
  EXPECT_EQ(q("SELECT path FROM memory_files ORDER BY path"),
            q("SELECT DISTINCT path FROM memory_chunks ORDER BY path"));
  for (const auto& [key, text] : kFixture) {
    const auto stored = q("SELECT content_hash FROM memory_files WHERE path = '" + key + "'");
    if (!stored.empty()) {
      EXPECT_EQ(stored[0], content_hash(text)) << key;
    }
  }

  // Citations: the daily log that exists resolves, the commit is kept raw.
  EXPECT_EQ(q("SELECT kind || '|' || raw || '|' || ifnull(target, '-') FROM memory_refs ORDER BY kind"),
            (std::vector<std::string>{"memory|memory/2026-01-06.md|memory/2026-01-06.md", "sha|1a2b3c4d|-"}));

  // Question keys of the bullets with Q: lines, embedded as queries.
  EXPECT_EQ(q("SELECT text FROM memory_chunk_keys ORDER BY text"),
            (std::vector<std::string>{"when did the parser land?", "which storage engine?", "why sqlite?"}));
  EXPECT_EQ(std::set<std::string>(embedder.queries.begin(), embedder.queries.end()),
            (std::set<std::string>{"when did the parser land?", "which storage engine?", "why sqlite?"}));
  EXPECT_EQ(one("SELECT count(*) FROM memory_chunks WHERE text LIKE '%Q:%'"), "0");

  // One vector per chunk, stamped with the model; imports keep their scope.
  EXPECT_EQ(one("SELECT count(*) FROM memory_embeddings WHERE length(embedding) = 1536 AND model = 'test-model'"),
            count);
  EXPECT_EQ(one("SELECT scope FROM memory_chunks WHERE path = 'memory/imports/chatgpt/facts.md'"),
            "import:chatgpt");
  // Rows are looked up by path through an index, not by reading the table.
  const std::string plan = db->with([](db::Connection& c) {
    std::string details;
    auto st = c.prepare("EXPLAIN QUERY PLAN SELECT id, hash FROM memory_chunks WHERE path = 'memory/a.md'");
    while (st && st->step().value_or(false)) details += st->column_text(3) + ";";
    return details;
  });
  EXPECT_NE(plan.find("USING INDEX idx_memory_chunks_path"), std::string::npos) << plan;
  // Daily logs take their date as the default validity time.
  EXPECT_EQ(one("SELECT count(DISTINCT valid_at) FROM memory_chunks WHERE path = 'memory/2026-01-05.md'"), "1");
}

// The process's own embedding models, through the slot loader seam: a fresh
// install embeds with bge-small, ORV_MEMORY_EMBED_MODEL=minilm with the
// default model; without ONNX Runtime nothing is embedded, and a later pass
// with it adds the vectors to the rows already there.
TEST_F(Sync, VectorsOfTheActiveModelWithAndWithoutTheRuntime) {
  using namespace memory::embeddings;
  const struct {
    const char* setting;
    const char* model;
  } cases[] = {{nullptr, "bge-small-en-v1.5-q"}, {"minilm", "all-MiniLM-L6-v2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "fresh install");
    TempDir home;
    auto opened = db::Database::new_memory((home.path() / "memory.db").string());
    ASSERT_TRUE(opened);
    db = *opened;
    ScopedEnv choice("ORV_MEMORY_EMBED_MODEL", c.setting);
    ScopedEnv core("ORV_CORE_DB", (home.path() / "orv-core.db").c_str());
    ScopedEnv memory_db("ORV_MEMORY_DB", (home.path() / "memory.db").c_str());
    ScopedEnv cache("ORV_MODEL_CACHE_DIR", home.path().c_str());
    reset_embeddings_for_testing();
    auto log = std::make_shared<orv::testing::FakeEmbedLog>();
    set_embedder_loader([log](const embed_runner::ModelSpec&, const embed_runner::LoadSettings&)
                            -> Result<std::unique_ptr<embed_runner::TextEmbedder>> {
      orv::testing::FakeEmbedderOptions options;
      options.dim = 384;
      return std::make_unique<orv::testing::FakeEmbedder>(log, options);
    });
    write_fixture();

    {
      ScopedEnv no_runtime("ORT_DYLIB_PATH", nullptr);
      pass(default_embedder());
    }
    EXPECT_EQ(one("SELECT count(*) FROM memory_embeddings"), "0");
    EXPECT_EQ(one("SELECT count(DISTINCT model) || model FROM memory_chunks"), std::string("1") + c.model);
    orv::testing::exec(*db, "UPDATE memory_chunks SET created_at = '2020-01-01 00:00:00'");
    const auto ids = q("SELECT id FROM memory_chunks ORDER BY id");

    {
      ScopedEnv runtime("ORT_DYLIB_PATH", orv::testing::ort_library().c_str());
      const SyncReport later = pass(default_embedder());
      EXPECT_EQ(later.files_written, 4u);
    }
    EXPECT_EQ(q("SELECT id FROM memory_chunks ORDER BY id"), ids);
    EXPECT_EQ(one("SELECT count(*) FROM memory_chunks WHERE created_at = '2020-01-01 00:00:00'"),
              std::to_string(ids.size()));
    EXPECT_EQ(one("SELECT count(*) FROM memory_embeddings WHERE length(embedding) = 1536 AND model = '" +
                  std::string(c.model) + "'"),
              std::to_string(ids.size()));
    EXPECT_EQ(one("SELECT count(*) FROM memory_chunk_keys WHERE model = '" + std::string(c.model) + "'"), "3");

    set_embedder_loader({});
    reset_embeddings_for_testing();
    fs::remove_all(root);
    fs::create_directories(root);
  }
}

// The same through the real runner: the tiny BERT-shaped model (its vector
// is the normalised mean of one-hot rows of the token ids) laid out in the
// hub cache as each catalogue model, run by the npm package's ONNX Runtime.
TEST_F(Sync, VectorsFromTheTinyModelThroughTheRealRuntime) {
  using namespace memory::embeddings;
  const struct {
    const char* setting;
    embed_runner::CatalogModel model;
    const char* id;
    bool distinct;  // bge pools the [CLS] row, the same for every text of the tiny model
  } cases[] = {{nullptr, embed_runner::CatalogModel::BgeSmallQuantized, "bge-small-en-v1.5-q", false},
               {"minilm", embed_runner::CatalogModel::MiniLmL6Quantized, "all-MiniLM-L6-v2", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    TempDir home;
    auto opened = db::Database::new_memory((home.path() / "memory.db").string());
    ASSERT_TRUE(opened);
    db = *opened;
    orv::testing::place_catalog_model(home.path() / "models", c.model, "bert");
    ScopedEnv choice("ORV_MEMORY_EMBED_MODEL", c.setting);
    ScopedEnv core("ORV_CORE_DB", (home.path() / "orv-core.db").c_str());
    ScopedEnv memory_db("ORV_MEMORY_DB", (home.path() / "memory.db").c_str());
    ScopedEnv cache("ORV_MODEL_CACHE_DIR", (home.path() / "models").c_str());
    ScopedEnv hub("ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9");  // nothing may be fetched
    ScopedEnv runtime("ORT_DYLIB_PATH", orv::testing::ort_library().c_str());
    set_embedder_loader({});
    reset_embeddings_for_testing();
    write_fixture();

    const SyncReport report = pass(default_embedder());
    EXPECT_TRUE(report.embedding_failed.empty());
    const std::string chunks = one("SELECT count(*) FROM memory_chunks");
    EXPECT_NE(chunks, "0");
    EXPECT_EQ(one("SELECT count(*) FROM memory_embeddings WHERE length(embedding) = 1536 AND model = '" +
                  std::string(c.id) + "'"),
              chunks);
    // Mean pooling gives texts of different words different vectors.
    if (c.distinct) {
      EXPECT_GT(std::stoi(one("SELECT count(DISTINCT embedding) FROM memory_embeddings")), 1);
    }
    reset_embeddings_for_testing();
    fs::remove_all(root);
    fs::create_directories(root);
  }
}

// --- Later passes and edits ---

TEST_F(Sync, SecondPassOverUnchangedFilesWritesNothing) {
  write_fixture();
  pass(embedder.seam());
  const auto before = dump();
  embedder.documents.clear();

  const SyncReport again = pass(embedder.seam());
  EXPECT_EQ(again.chunks, 0u);
  EXPECT_EQ(again.written, 0u);
  EXPECT_EQ(again.files_unchanged, 4u);
  EXPECT_FALSE(again.fts_rebuilt);
  EXPECT_TRUE(embedder.documents.empty());
  EXPECT_EQ(dump(), before);
}

// --- Files known unchanged by their size, times and inode ---

class SyncRecords : public Sync {
 protected:
  fs::path at(const std::string& key) const { return root / key; }
  // Moves the file's modification time an hour back (or to `when`), so that
  // the pass may trust what it records of the file.
  void settle(const std::string& key, std::optional<fs::file_time_type> when = std::nullopt) {
    fs::last_write_time(at(key), when.value_or(fs::file_time_type::clock::now() - std::chrono::hours(1)));
  }
  std::string record(const std::string& key) {
    return one("SELECT ifnull(file_stat, '-') FROM memory_files WHERE path = '" + key + "'");
  }
  std::string texts_of(const std::string& key) {
    return one("SELECT group_concat(text, '|') FROM (SELECT text FROM memory_chunks WHERE path = '" + key +
               "' ORDER BY start_line)");
  }
};

TEST_F(SyncRecords, AFileIsReadAgainWhenItsSizeTimesOrInodeMoved) {
  struct Case {
    const char* key;
    std::function<void(const std::string&)> change;
    const char* texts_after;
    bool written;
    bool recorded_after;
  };
  const Case cases[] = {
      {"memory/kept.md", [](const std::string&) {}, "- keptone bullet", false, true},
      {"memory/grown.md",
       [this](const std::string& k) {
         write(k, "- grownone bullet\n- grownmore bullet\n");
         settle(k);
       },
       "- grownone bullet|- grownmore bullet", true, true},
      // The same size with the old modification time put back: the change
      // time still moved.
      {"memory/restored.md",
       [this](const std::string& k) {
         const auto old = fs::last_write_time(at(k));
         write(k, "- restortwo bullet\n");
         settle(k, old);
       },
       "- restortwo bullet", true, true},
      {"memory/renamed.md",
       [this](const std::string& k) {
         const auto old = fs::last_write_time(at(k));
         write(k + ".new", "- renamtwo bullet\n");
         fs::last_write_time(at(k + ".new"), old);
         fs::rename(at(k + ".new"), at(k));
       },
       "- renamtwo bullet", true, true},
      {"memory/touched.md", [this](const std::string& k) { settle(k); }, "- touchone bullet", false,
       true},
      // Written a moment ago: a write within the same second could leave its
      // times as they are, so it is read and not recorded.
      {"memory/fresh.md", [this](const std::string& k) { write(k, "- freshtwo bullet\n"); },
       "- freshtwo bullet", true, false},
  };
  const std::map<std::string, std::string> first = {
      {"memory/kept.md", "- keptone bullet\n"},      {"memory/grown.md", "- grownone bullet\n"},
      {"memory/restored.md", "- restorone bullet\n"}, {"memory/renamed.md", "- renamone bullet\n"},
      {"memory/touched.md", "- touchone bullet\n"},   {"memory/fresh.md", "- freshone bullet\n"},
  };
  for (const auto& [key, text] : first) {
    write(key, text);
    settle(key);
  }
  pass(embedder.seam());
  std::map<std::string, std::string> recorded;
  for (const auto& cs : cases) {
    recorded[cs.key] = record(cs.key);
    EXPECT_NE(recorded[cs.key], "-") << cs.key;
  }
  // Nothing moved: nothing is written, not even a record.
  const auto rows = dump();
  const std::string records = one("SELECT group_concat(file_stat, '|') FROM memory_files");
  const SyncReport idle = pass(embedder.seam());
  EXPECT_EQ(idle.files_unchanged, std::size(cases));
  EXPECT_EQ(dump(), rows);
  EXPECT_EQ(one("SELECT group_concat(file_stat, '|') FROM memory_files"), records);

  for (const auto& cs : cases) cs.change(cs.key);
  embedder.documents.clear();
  const SyncReport r = pass(embedder.seam());
  std::uint64_t written = 0;
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.key);
    written += cs.written ? 1 : 0;
    EXPECT_EQ(texts_of(cs.key), cs.texts_after);
    const std::string now = record(cs.key);
    if (!cs.recorded_after) {
      // Whatever stands there was taken with another watermark.
      EXPECT_EQ(one("SELECT count(*) FROM memory_files WHERE path = '" + std::string(cs.key) +
                    "' AND file_stat LIKE '% ' || content_hash"),
                "0");
    } else if (cs.key == std::string("memory/kept.md")) {
      EXPECT_EQ(now, recorded[cs.key]);
    } else {
      EXPECT_NE(now, recorded[cs.key]);
      EXPECT_NE(now, "-");
    }
  }
  EXPECT_EQ(r.files_written, written);
  EXPECT_EQ(r.files_unchanged, std::size(cases) - written);
  EXPECT_EQ(embedder.documents.size(), written);
  expect_fts_in_step();
}

TEST_F(SyncRecords, AFileWithAFutureTimeIsReadByEveryPass) {
  write("memory/ahead.md", "- aheadone bullet\n");
  settle("memory/ahead.md", fs::file_time_type::clock::now() + std::chrono::hours(1));
  pass(embedder.seam());
  EXPECT_EQ(record("memory/ahead.md"), "-");
  const auto ahead = fs::last_write_time(at("memory/ahead.md"));
  write("memory/ahead.md", "- aheadtwo bullet\n");
  settle("memory/ahead.md", ahead);
  pass(embedder.seam());
  EXPECT_EQ(texts_of("memory/ahead.md"), "- aheadtwo bullet");
}

// The record is trusted: a change that left size, times and inode alike goes
// unseen (here the record is forged, as no write from user space can do it)
// until a pass that repairs the index reads every file again. A record left
// beside another watermark than its own is not trusted.
TEST_F(SyncRecords, ARecordIsTrustedUntilARepairOrANewWatermark) {
  const std::string key = "memory/notes.md";
  write(key, "- firstword bullet\n");
  settle(key);
  pass(embedder.seam());
  write(key, "- secondword bullet\n");
  settle(key);
  const auto forged = file_stat_record(at(key), std::chrono::system_clock::now());
  ASSERT_TRUE(forged);
  orv::testing::exec(*db, "UPDATE memory_files SET file_stat = '" + *forged + " ' || content_hash");
  EXPECT_EQ(pass(embedder.seam()).files_unchanged, 1u);
  EXPECT_EQ(texts_of(key), "- firstword bullet");

  // Another writer's watermark: the record no longer vouches for the text.
  orv::testing::exec(*db, "UPDATE memory_files SET content_hash = 'elsewhere'");
  EXPECT_EQ(pass(embedder.seam()).files_written, 1u);
  EXPECT_EQ(texts_of(key), "- secondword bullet");

  write(key, "- thirdword bullet\n");
  settle(key);
  const auto again = file_stat_record(at(key), std::chrono::system_clock::now());
  ASSERT_TRUE(again);
  orv::testing::exec(*db, "UPDATE memory_files SET file_stat = '" + *again + " ' || content_hash;"
                          "DROP TRIGGER memory_chunks_ad");
  ::testing::internal::CaptureStderr();
  const SyncReport repaired = pass(embedder.seam());
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(repaired.files_written, 1u);
  EXPECT_EQ(texts_of(key), "- thirdword bullet");
}

TEST_F(Sync, EditingOneBulletRewritesOnlyThatChunk) {
  write_fixture();
  pass(embedder.seam());
  orv::testing::exec(*db,
                     "UPDATE memory_chunks SET pinned = 1, created_at = '2020-01-01 00:00:00';"
                     "INSERT INTO memory_chunk_keys (id, chunk_id, kind, text, embedding, model) SELECT id || '#llm', "
                     "id, 'topic', 'written by the model', x'00', 'test-model' FROM memory_chunks WHERE text LIKE "
                     "'%charlienote%' OR text LIKE '%bravokeep%';");
  const auto before = dump();
  const std::string old_id = one("SELECT id FROM memory_chunks WHERE text LIKE '%bravokeep%'");
  embedder.documents.clear();

  std::string text = kFixture.at("memory/2026-01-05.md");
  text.replace(text.find("bravokeep sqlite"), 16, "bravokeep sqlite3");
  write("memory/2026-01-05.md", text);
  const SyncReport r = pass(embedder.seam());
  EXPECT_EQ(r.written, 1u);
  EXPECT_EQ(r.files_written, 1u);
  EXPECT_EQ(embedder.documents.size(), 1u);
  const std::string new_id = one("SELECT id FROM memory_chunks WHERE text LIKE '%sqlite3%'");
  EXPECT_NE(new_id, old_id);

  // Only rows of the edited chunk and the file's watermark differ: the other
  // chunks keep their rows, vectors, pins, keys (the model's own included),
  // references and created_at.
  const auto after = dump();
  std::vector<std::string> changed;
  std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(),
                                std::back_inserter(changed));
  EXPECT_FALSE(changed.empty());
  for (const auto& row : changed) {
    const bool edited = row.find(old_id) != std::string::npos || row.find(new_id) != std::string::npos ||
                        row.starts_with("file|memory/2026-01-05.md|");
    EXPECT_TRUE(edited) << row;
  }
  EXPECT_EQ(one("SELECT count(*) FROM memory_chunks WHERE pinned = 1 AND created_at = '2020-01-01 00:00:00'"),
            std::to_string(std::stoi(one("SELECT count(*) FROM memory_chunks")) - 1));
  EXPECT_EQ(one("SELECT count(*) FROM memory_chunk_keys WHERE text = 'written by the model'"), "1");
  EXPECT_TRUE(receipts().empty());
  expect_fts_in_step();
}

TEST_F(Sync, MovedBulletKeepsItsPin) {
  write("memory/notes.md", "- first bullet here\n- second bullet here\n- third bullet moves\n");
  pass(embedder.seam());
  orv::testing::exec(*db,
                     "UPDATE memory_chunks SET pinned = 1, importance = 3, created_at = '2020-01-01 00:00:00' "
                     "WHERE text LIKE '%third%'");
  write("memory/notes.md", "- third bullet moves\n- first bullet here\n- second bullet here\n");
  pass(embedder.seam());
  EXPECT_EQ(q("SELECT start_line || ' ' || pinned || ' ' || ifnull(importance, '-') || ' ' || created_at FROM "
              "memory_chunks WHERE text LIKE '%third%'"),
            (std::vector<std::string>{"1 1 3 2020-01-01 00:00:00"}));
  EXPECT_EQ(one("SELECT count(*) FROM memory_chunks WHERE pinned = 1"), "1");
  EXPECT_TRUE(receipts().empty());
}

// Rows first indexed without vectors are rewritten under their own ids by
// the pass that adds them; what the person set on each row meanwhile stays
// on that row.
TEST_F(Sync, FlagsSetWhileAFileHadNoVectorsAreUnchangedByThePassThatAddsThem) {
  write("memory/notes.md", "- kept bullet pinned\n- old bullet archived\n- plain bullet here\n");
  embedder.usable = false;
  pass(embedder.seam());
  ASSERT_EQ(one("SELECT count(*) FROM memory_embeddings"), "0");
  orv::testing::exec(*db,
                     "UPDATE memory_chunks SET pinned = 1 WHERE text LIKE '%pinned%';"
                     "UPDATE memory_chunks SET archived = 1 WHERE text LIKE '%archived%';");
  const auto ids = q("SELECT id FROM memory_chunks ORDER BY id");

  embedder.usable = true;
  const SyncReport r = pass(embedder.seam());
  EXPECT_EQ(r.files_written, 1u);
  EXPECT_EQ(q("SELECT id FROM memory_chunks ORDER BY id"), ids);
  EXPECT_EQ(one("SELECT count(*) FROM memory_embeddings"), std::to_string(ids.size()));
  EXPECT_EQ(q("SELECT substr(text, instr(text, 'bullet ') + 7) || ': pinned=' || pinned || ' archived=' || "
              "archived FROM memory_chunks ORDER BY start_line"),
            (std::vector<std::string>{"pinned: pinned=1 archived=0", "archived: pinned=0 archived=1",
                                      "here: pinned=0 archived=0"}));
}

TEST_F(Sync, RemovalsLeaveReceipts) {
  write_fixture();
  pass(embedder.seam());

  // Two bullets deleted: one receipt of two rows.
  write("memory/2026-01-05.md", "# Work log\n\n- [DONE] alphaship parser landed, see memory/2026-01-06.md\n"
                                "  Q: when did the parser land?\n");
  pass(embedder.seam());
  EXPECT_EQ(receipts(), (std::vector<std::string>{"re-index: source file edited|2"}));
  EXPECT_EQ(one("SELECT count(*) FROM memory_chunks WHERE path = 'memory/2026-01-05.md'"), "1");
  EXPECT_EQ(one("SELECT count(*) FROM memory_chunk_keys"), "1");

  // A deleted file: its rows, vectors and watermark go, with one receipt.
  fs::remove(root / "memory/2026-01-06.md");
  const SyncReport r = pass(embedder.seam());
  EXPECT_EQ(r.purged_rows, 2u);
  EXPECT_TRUE(r.fts_rebuilt);
  EXPECT_EQ(receipts(), (std::vector<std::string>{"re-index: source file edited|2", "re-index: source file gone|2"}));
  EXPECT_EQ(one("SELECT count(*) FROM memory_chunks WHERE path = 'memory/2026-01-06.md'"), "0");
  EXPECT_EQ(one("SELECT count(*) FROM memory_files WHERE path = 'memory/2026-01-06.md'"), "0");
  EXPECT_EQ(one("SELECT count(*) FROM memory_embeddings WHERE chunk_id LIKE 'memory/2026-01-06.md:%'"), "0");
  expect_fts_in_step();
}

// A daily log moved into the archive keeps its rows under its old key; a
// file in any other "archive" folder, and scanned or pinned keys, are
// judged as their rules say.
TEST_F(Sync, PurgeKeepsArchivedLogsScannedAndPinnedKeys) {
  write("memory/2025-11-30.md", "- novemberlog entry\n");
  write("memory/projects/archive/old.md", "- kiloold note\n");
  pass(embedder.seam());
  ASSERT_TRUE(index_file(*db, root, "memory/projects/archive/old.md", "- kiloold note\n", false, embedder.seam()));
  ASSERT_TRUE(index_file(*db, root, "scan:/elsewhere/a.md", "- scannedfile text\n", false, embedder.seam()));
  ASSERT_TRUE(index_file(*db, root, "pinned:one", "- pinnedtext here\n", false, embedder.seam()));

  fs::create_directories(root / "memory/archive/2025");
  fs::rename(root / "memory/2025-11-30.md", root / "memory/archive/2025/2025-11-30.md");
  pass(embedder.seam());
  EXPECT_EQ(q("SELECT DISTINCT path FROM memory_chunks ORDER BY path"),
            (std::vector<std::string>{"memory/2025-11-30.md", "pinned:one", "scan:/elsewhere/a.md"}));
}

TEST_F(Sync, MissingOrUnlistableFolderPurgesNothing) {
  write_fixture();
  pass(embedder.seam());
  const auto before = dump();

  fs::rename(root / "memory", root / "gone");
  ::testing::internal::CaptureStderr();
  const SyncReport r = pass(embedder.seam());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.purge_skipped);
  EXPECT_EQ(r.files_listed, 0u);
  EXPECT_EQ(dump(), before);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("purge skipped"), std::string::npos) << err;

  // A folder that is there but cannot be listed: the same, and the pass
  // fails rather than answering an empty success.
  fs::rename(root / "gone", root / "memory");
  SyncOptions unlistable(embedder.seam());
  unlistable.list_files = [](const fs::path&) -> Result<std::vector<project::MemoryFile>> {
    return fail("Permission denied");
  };
  ::testing::internal::CaptureStderr();
  auto failed = sync_workspace(*db, root, unlistable);
  const std::string err2 = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(failed);
  EXPECT_NE(err2.find("(Permission denied); purge skipped"), std::string::npos) << err2;
  EXPECT_EQ(dump(), before);
}

TEST_F(Sync, BadFileIsNamedAndSkippedKeepingItsRows) {
  write_fixture();
  pass(embedder.seam());
  const auto old_rows = q("SELECT id FROM memory_chunks WHERE path = 'memory/2026-01-06.md'");

  write("memory/2026-01-06.md", "- caf\xE9 latin-1 text\n");
  write("memory/2026-01-07.md", "- newday another log\n");
  ::testing::internal::CaptureStderr();
  const SyncReport r = pass(embedder.seam());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.bad_files, (std::vector<std::string>{"memory/2026-01-06.md"}));
  EXPECT_NE(err.find("memory/2026-01-06.md"), std::string::npos) << err;
  EXPECT_EQ(q("SELECT id FROM memory_chunks WHERE path = 'memory/2026-01-06.md'"), old_rows);
  EXPECT_EQ(one("SELECT count(*) FROM memory_chunks WHERE path = 'memory/2026-01-07.md'"), "1");

  auto direct = index_path(*db, root, "memory/2026-01-06.md", embedder.seam());
  ASSERT_FALSE(direct);
  EXPECT_NE(direct.error().chain().find("is not UTF-8 text"), std::string::npos);
}

// --- index_file's outcomes ---

TEST_F(Sync, IndexFileTellsWrittenUnchangedAndEmbeddingFailedApart) {
  const std::string key = "memory/a.md";
  auto index = [&](std::string_view text) {
    auto r = index_file(*db, root, key, text, false, embedder.seam());
    EXPECT_TRUE(r) << r.error().chain();
    return r ? *r : IndexResult{};
  };
  orv::testing::exec(*db, "INSERT INTO memory_cache (presence_key, memories_json, expires_at) VALUES ('k', '[]', "
                          "'2999-01-01 00:00:00')");
  EXPECT_EQ(index("- the first bullet\n- the second bullet\n"), (IndexResult{IndexOutcome::Written, 2, 0, 2}));
  EXPECT_EQ(one("SELECT count(*) FROM memory_cache"), "0");
  EXPECT_EQ(index("- the first bullet\n- the second bullet\n"), (IndexResult{IndexOutcome::Unchanged, 0, 0, 0}));

  const auto before = dump();
  embedder.fail_documents = true;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(index("- the first bullet\n- the third bullet\n"), (IndexResult{IndexOutcome::EmbeddingFailed, 0, 0, 2}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[memory.sync] embed_batch failed for memory/a.md (session fault); skipping re-sync to preserve "
            "existing vectors\n");
  EXPECT_EQ(dump(), before);

  // The watermark was left behind, so the next call tries again.
  embedder.fail_documents = false;
  EXPECT_EQ(index("- the first bullet\n- the third bullet\n"), (IndexResult{IndexOutcome::Written, 1, 1, 2}));
  // An emptied text loses every row; a receipt counts them.
  EXPECT_EQ(index(""), (IndexResult{IndexOutcome::Written, 0, 2, 0}));
  EXPECT_EQ(one("SELECT count(*) FROM memory_chunks"), "0");
  EXPECT_EQ(one("SELECT content_hash FROM memory_files"), content_hash(""));
  EXPECT_EQ(receipts(), (std::vector<std::string>{"re-index: source file edited|2"}));
}

TEST_F(Sync, QuestionKeyEmbeddingFailureStoresTheFactUnkeyed) {
  embedder.fail_queries = true;
  ::testing::internal::CaptureStderr();
  auto r = index_file(*db, root, "memory/a.md", "- fact one\n  Q: what is it?\n", false, embedder.seam());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[memory.sync] question-key embed failed (query fault); facts stored unkeyed \u2014 keygen backfill "
            "will retry\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->outcome, IndexOutcome::Written);
  EXPECT_EQ(one("SELECT count(*) FROM memory_embeddings"), "1");
}

TEST_F(Sync, ScannerIndexesThroughTheSync) {
  ScopedEnv no_runtime("ORT_DYLIB_PATH", nullptr);
  tmp.write("notes/a.md", "- scanned alpha note\n");
  tmp.write("notes/b.md", "- scanned bravo note\n");
  auto first = scanner::scan_tree(*db, root, tmp.path() / "notes", {}, {}, index_file_written);
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_EQ(first->files, 2u);
  auto second = scanner::scan_tree(*db, root, tmp.path() / "notes", {}, {}, index_file_written);
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_EQ(second->files, 0u);
  EXPECT_EQ(one("SELECT count(*) FROM memory_chunks WHERE path LIKE 'scan:%'"), "2");
}

TEST_F(Sync, UnindexLibrarySourceRemovesItsRowsWatermarkAndSource) {
  const std::string key = "scan:/library/doc.md";
  ASSERT_TRUE(index_file(*db, root, key, "- a library document line\n\n- another line of the document\n", true,
                         embedder.seam()));
  ASSERT_TRUE(index_file(*db, root, "memory/keep.md", "- a memory that stays put\n", false, embedder.seam()));
  orv::testing::exec(*db,
                     "INSERT INTO memory_sources (id, source_key, kind, display_name) VALUES (7, 'doc', 'file', 'Doc'), "
                     "(8, 'empty', 'file', 'Empty');"
                     "INSERT INTO memory_files (path, content_hash) VALUES ('scan:/library/empty.md', 'h')");
  const std::string rows = one("SELECT count(*) FROM memory_chunks WHERE path = '" + key + "'");

  ASSERT_TRUE(unindex_library_source(*db, key, 7));
  // A key without chunks leaves no receipt, and still loses its watermark
  // and its source row.
  ASSERT_TRUE(unindex_library_source(*db, "scan:/library/empty.md", 8));
  EXPECT_EQ(q("SELECT DISTINCT path FROM memory_chunks"), (std::vector<std::string>{"memory/keep.md"}));
  EXPECT_EQ(q("SELECT path FROM memory_files"), (std::vector<std::string>{"memory/keep.md"}));
  EXPECT_EQ(one("SELECT count(*) FROM memory_embeddings"), "1");
  EXPECT_EQ(one("SELECT count(*) FROM memory_sources"), "0");
  EXPECT_EQ(receipts(), (std::vector<std::string>{"mem library remove|" + rows}));
}

// Every path with an unarchived chunk that is not live goes, whatever its
// place in the path order; one whose chunks are all archived, and the scan
// and pinned keys, stay.
TEST_F(Sync, PurgeRemovesEveryVanishedPathWithAnUnarchivedChunk) {
  orv::testing::exec(*db,
                     "INSERT INTO memory_chunks (id, path, text, hash, model, archived) VALUES "
                     "('a1', 'memory/a.md', 'alphaword one', 'h', 'm', 0),"
                     "('b1', 'memory/b.md', 'bravoword one', 'h', 'm', 1),"
                     "('b2', 'memory/b.md', 'bravoword two', 'h', 'm', 0),"
                     "('c1', 'memory/c.md', 'charlieword one', 'h', 'm', 1),"
                     "('c2', 'memory/c.md', 'charlieword two', 'h', 'm', 1),"
                     "('d1', 'memory/d.md', 'deltaword one', 'h', 'm', 0),"
                     "('e1', 'memory/e.md', 'echoword one', 'h', 'm', 0),"
                     "('p1', 'pinned:note', 'pinnedword one', 'h', 'm', 0),"
                     "('s1', 'scan:/x/y.md', 'scanword one', 'h', 'm', 0),"
                     "('z1', 'memory/z.md', 'zuluword one', 'h', 'm', 0)");
  auto purged = purge_missing_files(*db, {"memory/d.md"});
  ASSERT_TRUE(purged) << purged.error().chain();
  EXPECT_EQ(*purged, 5u);  // a1, b1, b2, e1, z1
  EXPECT_EQ(q("SELECT id FROM memory_chunks ORDER BY id"),
            (std::vector<std::string>{"c1", "c2", "d1", "p1", "s1"}));
  EXPECT_EQ(receipts(), (std::vector<std::string>{"re-index: source file gone|1", "re-index: source file gone|2",
                                                  "re-index: source file gone|1", "re-index: source file gone|1"}));
  EXPECT_EQ(*purge_missing_files(*db, {}), 1u);  // d1 once it is no longer live
  expect_fts_in_step();
}

// --- The full-text index ---

TEST_F(Sync, DroppedFullTextTableIsRecreatedAndRefilled) {
  write_fixture();
  pass(embedder.seam());
  orv::testing::exec(*db, "DROP TABLE memory_fts");

  ::testing::internal::CaptureStderr();
  const SyncReport r = pass(embedder.seam());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[memory sync] FTS table unhealthy, repairing...\n"), std::string::npos) << err;
  EXPECT_TRUE(r.fts_rebuilt);
  expect_fts_in_step();
  // The triggers are back too: a new chunk is searchable at once.
  write("memory/2026-02-01.md", "- zuluwords fresh bullet\n");
  pass(embedder.seam());
  EXPECT_EQ(one("SELECT count(*) FROM memory_fts WHERE memory_fts MATCH 'zuluwords'"), "1");
}

// Every write reaches the index row by row, in its own transaction: after
// each step the index answers exactly as a full rebuild would.
TEST_F(Sync, FullTextIndexAnswersAsAFullRebuildAfterEveryWrite) {
  // Every word any version of the texts holds, and the words of the paths.
  constexpr std::string_view kTerms[] = {"amberfox", "bluejay",  "copperowl", "duskmoth", "emberwolf", "frostelk",
                                         "goldcrow", "hazelhare", "ironmole", "memory",   "md",        "alpha",
                                         "beta",     "gamma",    "scan",      "library"};
  embedder.usable = false;
  struct Step {
    const char* name;
    std::function<void()> act;
  };
  const Step steps[] = {
      {"files added",
       [&] {
         write("memory/alpha.md", "- amberfox first bullet\n- bluejay second bullet\n- copperowl third bullet\n");
         write("memory/beta.md", "- duskmoth only bullet\n");
         pass(embedder.seam());
       }},
      {"a bullet changed",
       [&] {
         write("memory/alpha.md", "- amberfox first bullet\n- emberwolf second bullet\n- copperowl third bullet\n");
         pass(embedder.seam());
       }},
      {"a file shortened", [&] {
         write("memory/alpha.md", "- amberfox first bullet\n");
         pass(embedder.seam());
       }},
      {"bullets moved: same texts, new lines and ids",
       [&] {
         write("memory/alpha.md", "- frostelk new first line\n- amberfox first bullet\n");
         pass(embedder.seam());
       }},
      {"same ids rewritten once vectors can be made",
       [&] {
         embedder.usable = true;
         pass(embedder.seam());
       }},
      {"a file removed",
       [&] {
         fs::remove(root / "memory/beta.md");
         pass(embedder.seam());
       }},
      {"a file renamed",
       [&] {
         fs::rename(root / "memory/alpha.md", root / "memory/gamma.md");
         pass(embedder.seam());
       }},
      {"a text indexed under a key, then changed",
       [&] {
         ASSERT_TRUE(index_file(*db, root, "scan:/library/doc.md", "- goldcrow in a document\n", true,
                                embedder.seam()));
         ASSERT_TRUE(index_file(*db, root, "scan:/library/doc.md", "- hazelhare in a document\n", true,
                                embedder.seam()));
       }},
      {"a library document removed",
       [&] { ASSERT_TRUE(unindex_library_source(*db, "scan:/library/doc.md", 1)); }},
      {"a file written again from nothing",
       [&] {
         write("memory/beta.md", "- ironmole back again\n- duskmoth only bullet\n");
         pass(embedder.seam());
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    expect_index_as_rebuilt(kTerms);
  }
  // The last state, spelled out.
  EXPECT_EQ(one("SELECT group_concat(path, ',') FROM (SELECT c.path FROM memory_fts f JOIN memory_chunks c ON "
                "c.rowid = f.rowid WHERE memory_fts MATCH 'amberfox OR frostelk OR duskmoth OR ironmole' ORDER BY "
                "c.path)"),
            "memory/beta.md,memory/beta.md,memory/gamma.md,memory/gamma.md");
  EXPECT_EQ(one("SELECT count(*) FROM memory_fts WHERE memory_fts MATCH 'bluejay OR emberwolf OR copperowl OR "
                "goldcrow OR hazelhare OR alpha'"),
            "0");
}

// A file write that fails after it deleted its stale rows rolls back with
// their full-text rows: the index still answers for the old texts.
// Each write adds small segments to the full-text index; the merge step of
// a pass that wrote, and of a one-file index, keeps their number near what a
// whole rebuild leaves (without it: 14 data rows against 3).
class SyncSegments : public Sync, public ::testing::WithParamInterface<bool> {};

TEST_P(SyncSegments, WritesKeepTheFullTextIndexInFewSegments) {
  const bool whole_pass = GetParam();
  write_fixture();
  pass(embedder.seam());
  for (int i = 0; i < 40; ++i) {
    write("memory/2026-01-05.md", "- a note of pass " + std::to_string(i) + " about kestrel" + std::to_string(i) +
                                      "\n- and a second line on wren" + std::to_string(i) + "\n");
    if (whole_pass) {
      pass(embedder.seam());
    } else {
      auto r = index_path(*db, root, "memory/2026-01-05.md", embedder.seam());
      ASSERT_TRUE(r) << r.error().chain();
    }
  }
  expect_index_as_rebuilt(std::array<std::string_view, 3>{"kestrel39", "wren7", "note"});
  const int kept = std::stoi(one("SELECT count(*) FROM memory_fts_data"));
  ASSERT_TRUE(db->with([](db::Connection& c) {
    return c.execute_batch("INSERT INTO memory_fts(memory_fts) VALUES('optimize')");
  }));
  const int whole = std::stoi(one("SELECT count(*) FROM memory_fts_data"));
  EXPECT_LE(kept, whole + 4);
}

INSTANTIATE_TEST_SUITE_P(SyncPassAndOneFile, SyncSegments, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "SyncPass" : "IndexPath"; });

TEST_F(Sync, AFailedWriteLeavesTheIndexAsItWas) {
  constexpr std::string_view kTerms[] = {"amberfox", "bluejay", "copperowl", "refusedword", "memory"};
  write("memory/alpha.md", "- amberfox first bullet\n- bluejay second bullet\n- copperowl third bullet\n");
  pass(embedder.seam());
  const auto before = dump();
  orv::testing::exec(*db,
                     "CREATE TRIGGER test_refuse BEFORE INSERT ON memory_chunks WHEN new.text LIKE '%refusedword%' "
                     "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");

  // One bullet gone (a stale row deleted first), one changed (its insert refused).
  write("memory/alpha.md", "- amberfox first bullet\n- refusedword second bullet\n");
  auto failed = sync_workspace(*db, root, SyncOptions(embedder.seam()));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().chain().find("refused by the test"), std::string::npos) << failed.error().chain();
  EXPECT_EQ(dump(), before);
  expect_index_as_rebuilt(kTerms);
  EXPECT_EQ(one("SELECT count(*) FROM memory_fts WHERE memory_fts MATCH 'bluejay OR copperowl'"), "2");

  orv::testing::exec(*db, "DROP TRIGGER test_refuse");
  pass(embedder.seam());
  expect_index_as_rebuilt(kTerms);
  EXPECT_EQ(one("SELECT count(*) FROM memory_fts WHERE memory_fts MATCH 'bluejay OR copperowl'"), "0");
  EXPECT_EQ(one("SELECT count(*) FROM memory_fts WHERE memory_fts MATCH 'refusedword'"), "1");
}

// Rows written while a trigger was missing never reached the index; the next
// pass finds the trigger gone, and the repair brings the index back in step.
TEST_F(Sync, AMissingTriggerIsRepairedAndTheIndexRebuilt) {
  constexpr std::string_view kTerms[] = {"amberfox", "bluejay", "copperowl", "memory"};
  write("memory/alpha.md", "- amberfox first bullet\n- bluejay second bullet\n");
  pass(embedder.seam());
  orv::testing::exec(*db,
                     "DROP TRIGGER memory_chunks_ai;"
                     "INSERT INTO memory_chunks (id, path, text, hash, model) VALUES ('by-hand', 'memory/alpha.md', "
                     "'copperowl by hand', 'h', 'm')");
  EXPECT_EQ(one("SELECT count(*) FROM memory_fts WHERE memory_fts MATCH 'copperowl'"), "0");

  ::testing::internal::CaptureStderr();
  const SyncReport r = pass(embedder.seam());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[memory sync] FTS table unhealthy, repairing...\n"), std::string::npos) << err;
  EXPECT_TRUE(r.fts_rebuilt);
  expect_index_as_rebuilt(kTerms);
  EXPECT_EQ(one("SELECT count(*) FROM memory_fts WHERE memory_fts MATCH 'copperowl'"), "1");
}

// --- Progress ---

TEST_F(Sync, LongPassMarksEveryFileAndPrintsTheProgressLine) {
  for (int i = 1; i <= 5; ++i) write("memory/f" + std::to_string(i) + ".md", "- bullet " + std::to_string(i) + "\n");
  SyncOptions options(embedder.seam());
  int marks = 0;
  options.on_file_done = [&] { ++marks; };
  // Each reading of the clock is one second later than the one before.
  auto t = std::make_shared<Clock::time_point>();
  options.now = [t] { return *t += std::chrono::seconds(1); };

  ::testing::internal::CaptureStderr();
  auto r = sync_workspace(*db, root, options);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r);
  EXPECT_EQ(marks, 5);
  // Start at 1 s; files done at 2..6 s: lines at 3 s (2 s in) and 5 s.
  EXPECT_EQ(err,
            "[memory sync] indexed 2/5 files (2 chunks)\n"
            "[memory sync] indexed 4/5 files (4 chunks)\n");
}

TEST(SyncChunksToWrite, KeepsNewAndUnembeddedChunksInInputOrder) {
  // Chunks tell apart by text, so equal ids stay two chunks.
  auto chunk = [](const char* id, const char* text) {
    chunker::Chunk c;
    c.id = id;
    c.text = text;
    return c;
  };
  auto texts = [](const std::vector<chunker::Chunk>& chunks) {
    std::vector<std::string> out;
    for (const auto& c : chunks) out.push_back(c.text);
    return out;
  };
  using Ids = std::set<std::string>;
  using Texts = std::vector<std::string>;
  const std::vector<chunker::Chunk> chunks = {chunk("b", "b1"), chunk("a", "a1"), chunk("c", "c1"),
                                              chunk("a", "a2")};
  struct Case {
    const char* label;
    Ids stored;
    Ids unembedded;
    Texts kept;
  };
  const Case cases[] = {
      {"both sets empty", {}, {}, {"b1", "a1", "c1", "a2"}},
      {"stored and embedded are left out", {"a", "c"}, {}, {"b1"}},
      {"stored but unembedded is kept", {"a", "b", "c"}, {"a"}, {"a1", "a2"}},
      {"unembedded but not stored counts as new", {"b", "c"}, {"x", "a"}, {"a1", "a2"}},
      {"ids compare as exact text", {"A", "b "}, {}, {"b1", "a1", "c1", "a2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(chunks_to_write(chunks, c.stored, c.unembedded)), c.kept) << c.label;
  EXPECT_TRUE(chunks_to_write({}, {"a"}, {"a"}).empty());
}

TEST(SyncContentHash, IsTheSha256OfTheBytes) {
  EXPECT_EQ(content_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(content_hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(SyncArchivedLogNames, AreFileNamesOfMarkdownFilesAtAnyDepth) {
  TempDir dir;
  dir.write("archive/2025-01-01.md", "x");
  dir.write("archive/2024/12/2024-12-31.md", "x");
  dir.write("archive/notes.txt", "x");
  auto names = archived_log_names(dir.path() / "archive");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"2024-12-31.md", "2025-01-01.md"}));
  EXPECT_TRUE(archived_log_names(dir.path() / "missing").empty());
}

}  // namespace
}  // namespace orv::memory::sync
