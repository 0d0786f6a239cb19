// End-to-end `orv-core mem library`: the real binary in a temporary project,
// embedding with the tiny model, cards written through the loopback LLM
// stand-in, and web documents served by the same stand-in on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/llm_standin.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"

namespace orv::testing {
namespace {
namespace fs = std::filesystem;

// A card reply the card writer stores: two routing questions, citing the
// first excerpt.
std::string good_card() {
  return nlohmann::json{{"sufficient", true},
                        {"title", "Flat lease"},
                        {"what", "The lease of the flat."},
                        {"answers", {"What is the notice period?", "Who is the landlord?"}},
                        {"entities", nlohmann::json::array()},
                        {"not_about", ""},
                        {"derived_from", {1}}}
      .dump();
}

class MemLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    place_catalog_model(models_.path(), embed_runner::CatalogModel::MiniLmL6Quantized, "bert");
  }
  RunResult run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"mem", "library"});
    RunOptions o = in_project(dir_.path());
    o.env.emplace_back("ORT_DYLIB_PATH", ort_library().string());
    o.env.emplace_back("ORV_MODEL_CACHE_DIR", models_.path().string());
    o.env.emplace_back("ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9");  // nothing may be fetched
    o.env.emplace_back("ORV_MEMORY_EMBED_MODEL", "minilm");
    o.env.emplace_back("ORV_MEMORY_EXTRACTION_PROVIDER", "anthropic");
    o.env.emplace_back("ORV_ANTHROPIC_BASE_URL", standin_.base_url());
    o.env.emplace_back("ANTHROPIC_API_KEY", "sk-ant-test-0123456789");
    o.env.emplace_back("ORV_LIBRARY_ALLOW_PRIVATE", "1");
    // Card matching on raw cosines: a reranker counts as present but is never
    // asked (the gate is out of reach), and every card passes the floor.
    o.env.emplace_back("ORV_MEMORY_RERANKER", "1");
    o.env.emplace_back("ORV_TOPIC_SKIP_RERANK", "1");
    o.env.emplace_back("ORV_CARD_RERANK_GATE", "2");
    o.env.emplace_back("ORV_LIBRARY_MATCH_FLOOR", "-1");
    o.input = input;
    return run_orv(args, o);
  }
  std::string docs(const std::string& rel = "") const {
    return (fs::canonical(docs_.path()) / rel).string();
  }
  std::string sources() {
    auto db = db::Database::new_memory((dir_.path() / "memory.db").string());
    if (!db) return "<no memory.db>";
    return one(
        **db,
        "SELECT ifnull(group_concat(display_name || '=' || ifnull(card_state, '-'), ' '), '') "
        "FROM (SELECT * FROM memory_sources ORDER BY display_name)");
  }

  TempDir dir_;
  TempDir docs_;
  TempDir models_;
  LlmStandin standin_;
};

TEST_F(MemLibrary, AddWalksTheFolderAndOnlyEntersSubFoldersWhenRecursive) {
  docs_.write("a.md", "# Lease\n\nThe notice period of the lease is three months.\n");
  docs_.write("b.txt", "plain notes\n");
  docs_.write("skip.bin", "x");
  docs_.write("sub/c.md", "# Sub\n\nA note in a sub-folder.\n");

  RunResult flat = run({"add", docs(), "--no-cards"});
  EXPECT_EQ(flat.code, 0) << flat.err;
  EXPECT_EQ(flat.out,
            "  + a.md (md) \u2014 1 chunks from 57 chars\n"
            "  + b.txt (txt) \u2014 1 chunks from 12 chars\n"
            "\n2 ingested (0 unchanged), 0 failed. `mem library list` for state.\n");
  EXPECT_EQ(sources(), "a.md=- b.txt=-");

  // A link back to the top adds no second walk of it.
  fs::create_directory_symlink(docs(), docs("sub/loop"));
  RunResult deep = run({"add", docs(), "--recursive", "--max-cards", "0", "--inject"});
  EXPECT_EQ(deep.code, 0) << deep.err;
  EXPECT_EQ(deep.out,
            "  = a.md (md) unchanged \u2014 1 chunks\n"
            "  = b.txt (txt) unchanged \u2014 1 chunks\n"
            "  + c.md (md) \u2014 1 chunks from 31 chars\n"
            "      (card skipped \u2014 --max-cards 0 reached)\n"
            "\n3 ingested (2 unchanged), 0 failed. `mem library list` for state.\n"
            "note: --inject opts these into the memory inject sweep (D-1 default is off).\n");
  EXPECT_EQ(sources(), "a.md=- b.txt=- c.md=-");
  EXPECT_TRUE(standin_.requests().empty());
}

TEST_F(MemLibrary, AddWithoutDocumentsAndOnAMissingPath) {
  docs_.write("only.bin", "x");
  RunResult none = run({"add", docs()});
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "no supported documents found under " + docs() +
                          "\nsupported: md txt csv pdf docx pptx xlsx epub\n");

  RunResult missing = run({"add", docs("nope")});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "Error: no such path: " + docs("nope") + "\n");

  RunResult empty = run({"list"});
  EXPECT_EQ(empty.code, 0) << empty.err;
  EXPECT_EQ(empty.out, "library is empty \u2014 `mem library add <path>` to ingest a document\n");
  EXPECT_EQ(run({"list", "--json"}).out, "[]\n");
}

TEST_F(MemLibrary, CardsAreMadeOnceThenListedMatchedAndShown) {
  docs_.write("lease.md", "# Lease\n\nThe notice period of the lease is three months.\n");
  docs_.write("menu.md", "# Menu\n\nSoup of the day.\n");
  standin_.queue(anthropic_tool_use(good_card()));
  standin_.queue(anthropic_tool_use(
      R"({"sufficient": false, "reason": "just a menu", "title": "", "what": "", "answers": [],
          "entities": [], "not_about": "", "derived_from": []})"));

  RunResult add = run({"add", docs()});
  EXPECT_EQ(add.code, 0) << add.err;
  EXPECT_EQ(add.out,
            "  + lease.md (md) \u2014 1 chunks from 57 chars\n"
            "      card: 2 routing question(s)\n"
            "  + menu.md (md) \u2014 1 chunks from 25 chars\n"
            "      card DECLINED: just a menu\n"
            "\n2 ingested (0 unchanged), 0 failed. `mem library list` for state.\n");
  EXPECT_EQ(sources(), "lease.md=carded menu.md=insufficient");

  // Unchanged files make no new card.
  // The card is one more chunk of its document.
  RunResult again = run({"add", docs("lease.md")});
  EXPECT_EQ(again.out,
            "  = lease.md (md) unchanged \u2014 2 chunks\n"
            "\n1 ingested (1 unchanged), 0 failed. `mem library list` for state.\n");
  EXPECT_EQ(standin_.requests().size(), 2u);

  // Last synced first.
  {
    auto db = db::Database::new_memory((dir_.path() / "memory.db").string());
    ASSERT_TRUE(db);
    exec(**db,
         "UPDATE memory_sources SET last_synced_at = CASE display_name WHEN 'lease.md' THEN "
         "'2026-01-02 00:00:00' ELSE '2026-01-01 00:00:00' END");
  }
  RunResult list = run({"list"});
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(list.out,
            "2 source(s):\n\n"
            "  [1] lease.md (md) \u2014 2 chunks\n"
            "       " +
                docs("lease.md") +
                "\n"
                "  [2] menu.md (md) \u2014 1 chunks  \u27e8NO CARD (just a menu)\u27e9\n"
                "       " +
                docs("menu.md") + "\n");

  const auto json = nlohmann::json::parse(run({"list", "--json"}).out);
  ASSERT_EQ(json.size(), 2u);
  EXPECT_EQ(json[0]["source_key"], "scan:" + docs("lease.md"));
  EXPECT_EQ(json[0]["card_state"], "carded");

  RunResult match = run({"match", "what is the notice period", "--top-k", "1"});
  EXPECT_EQ(match.code, 0) << match.err;
  EXPECT_TRUE(
      std::regex_match(match.out, std::regex(R"(\[1\] lease\.md \(md\) — -?\d\.\d{3} subject\n)")))
      << match.out;
  const auto matched = nlohmann::json::parse(run({"match", "notice", "--json"}).out);
  ASSERT_TRUE(matched.is_array());
  ASSERT_FALSE(matched.empty());
  EXPECT_EQ(matched[0]["source_id"], 1);

  RunResult show = run({"show", "1"});
  EXPECT_EQ(show.code, 0) << show.err;
  EXPECT_TRUE(show.out.starts_with("# Flat lease\n")) << show.out;
  EXPECT_NE(show.out.find("\n\n\u2500\u2500 lease.md \u2500\u2500\n# Lease\n"), std::string::npos)
      << show.out;
  EXPECT_EQ(run({"show", "2", "--card"}).out, "(no card \u2014 run `mem library card --id 2`)\n\n");
  const auto shown = nlohmann::json::parse(run({"show", "1", "--body", "--json"}).out);
  EXPECT_EQ(shown["name"], "lease.md");
  EXPECT_TRUE(shown["card"].is_null());
  EXPECT_NE(shown["body"].get<std::string>().find("three months"), std::string::npos);

  // Only the declined source is due a card; the reply fails it.
  standin_.queue(status_reply(500, R"({"error":"down"})"));
  RunResult card = run({"card"});
  EXPECT_EQ(card.code, 0) << card.err;
  EXPECT_TRUE(
      card.out.starts_with("carding 1 source(s) \u2014 one LLM call each\n\n  ! menu.md \u2014 "))
      << card.out;
  EXPECT_TRUE(
      card.out.ends_with("\n\n0 carded, 0 declined. Declines are correct when a document "
                         "cannot be described honestly \u2014 an invented card misroutes "
                         "silently.\n"))
      << card.out;
  EXPECT_EQ(run({"card", "--id", "1"}).out,
            "nothing to card (use --force to regenerate existing cards)\n");

  RunResult removed = run({"remove", "2"});
  EXPECT_EQ(removed.out, "removed source 2 (scan:" + docs("menu.md") +
                             ") \u2014 chunks, watermark and row deleted\n");
  EXPECT_EQ(sources(), "lease.md=carded");
  EXPECT_EQ(run({"show", "2"}).err, "Error: no library source with id 2\n");
  EXPECT_EQ(run({"remove", "2"}).err, "Error: no library source with id 2\n");
}

TEST_F(MemLibrary, AddTextReadsStandardInputAndAddUrlFetchesThePage) {
  const std::string text(240, 'w');
  RunResult added = run({"add-text", "--title", "Pasted", "--url", "https://example.com/p",
                         "--text-file", "-", "--no-cards"},
                        "Some page text: " + text + "\n");
  EXPECT_EQ(added.code, 0) << added.err;
  EXPECT_EQ(added.out, "  + Pasted \u2014 1 chunks from 298 chars\nid=1\n");

  RunResult unreadable = run({"add-text", "--title", "T", "--url", "https://example.com/q",
                              "--text-file", docs("missing.txt")});
  EXPECT_EQ(unreadable.code, 1);
  EXPECT_TRUE(unreadable.err.starts_with("Error: reading " + docs("missing.txt") + ": "))
      << unreadable.err;

  StandinReply page;
  page.path = "/guide.md";
  page.body = "# Guide\n\nHow to water the plants every week.\n";
  page.content_type = "text/markdown";
  standin_.queue(page);
  standin_.queue(anthropic_tool_use(good_card()));
  const std::string url = standin_.base_url() + "/guide.md";
  RunResult fetched = run({"add-url", url});
  EXPECT_EQ(fetched.code, 0) << fetched.err;
  EXPECT_EQ(fetched.out, "  + " + url +
                             " (md) \u2014 1 chunks from 45 chars\nid=2\n"
                             "      card: 2 routing question(s)\n");
  EXPECT_EQ(sources(), "Pasted=- " + url + "=carded");
}

}  // namespace
}  // namespace orv::testing
