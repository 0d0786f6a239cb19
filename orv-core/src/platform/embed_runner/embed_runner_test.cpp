// The embedding runner on the tiny models (tests/models/make_models.py):
// their outputs are functions of the token ids, so every vector and logit
// is predicted here from the tokenizer's own encoding.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "embed_runner/embed_runner.h"
#include "model_hub/hub_cache.h"
#include "support/loopback_hub.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"
#include "tokenizer/tokenizer.h"
#include "util/env.h"

namespace orv::embed_runner {
namespace {

namespace fs = std::filesystem;
using testing::tiny_model_dir;

// A name other than bert or gemma falls to the last branch and gets a logits spec with dim left at
// its default, which TextEmbedder::load turns away by output name. The bert branch sets no pooling
// or output name, so those tests also rely on the ModelSpec defaults: the mean over
// last_hidden_state.
ModelSpec tiny_spec(const std::string& name) {
  ModelSpec s;
  s.repo = "tiny/" + name;
  s.onnx_file = "onnx/model.onnx";
  // load_model insists on tokenizer.json; config.json only lowers the bound on token ids, and one
  // test below drops it for that reason.
  s.extra_files = {"tokenizer.json", "config.json"};
  if (name == "bert") {
    s.dim = 384;
  } else if (name == "gemma") {
    s.dim = 768;
    s.pooling = Pooling::Pooled;
    s.output_name = "sentence_embedding";
  } else {
    s.output_name = "logits";
  }
  return s;
}

// The tiny model `name` in a hub cache, with `model` standing in for its
// ONNX file when given.
void place(const fs::path& cache, const std::string& name, const fs::path& model = {}) {
  // The tokenizer and config come from this directory even when `model` is given, so a broken ONNX
  // file is the one thing that differs from a working setup.
  const fs::path dir = tiny_model_dir(name);
  testing::place_in_hub_cache(cache, "tiny/" + name,
                              {{"onnx/model.onnx", model.empty() ? dir / "model.onnx" : model},
                               {"tokenizer.json", dir / "tokenizer.json"},
                               {"config.json", dir / "config.json"}});
}

// Batch size and providers keep their defaults; a test that depends on batching sets its own
// batch_size.
LoadSettings settings_for(const fs::path& cache) {
  LoadSettings s;
  s.cache_dir = cache;
  s.show_download_progress = false;
  s.ort_library = testing::ort_library();
  s.hub_endpoint = "http://127.0.0.1:9";  // nothing listens: a fetch fails at once
  return s;
}

// The ids expected from the gemma model are predicted with this bert tokenizer too, so those
// checks hold only while both tiny tokenizers encode the test texts alike.
tokenizer::Tokenizer tok() { return tokenizer::Tokenizer::from_file(tiny_model_dir("bert") / "tokenizer.json").value(); }

// The default limit equals the 512 tokens the runner is expected to cut at, so short texts need no
// argument.
std::vector<std::int64_t> ids_of(const std::string& text, std::size_t max = 512) {
  return tok().encode(text, max).value().ids;
}

// The unit vector of the mean of e_column(id) over the ids.
std::vector<float> expected(const std::vector<std::int64_t>& ids, std::size_t width,
                            std::int64_t (*column)(std::int64_t, std::size_t)) {
  // Repeated ids add up in one column. Ids {2, 5, 5, 3} give 0.25, 0.5 and 0.25 in columns 2, 5
  // and 3; the norm is sqrt(0.375), about 0.612, so the result holds about 0.408, 0.816 and 0.408.
  // The ids must not be empty, or the norm is zero, and each column must be below width.
  std::vector<double> acc(width, 0.0);
  for (std::int64_t id : ids) acc[column(id, width)] += 1.0 / ids.size();
  double norm = 0;
  for (double v : acc) norm += v * v;
  std::vector<float> out(width);
  for (std::size_t k = 0; k < width; ++k) out[k] = static_cast<float>(acc[k] / std::sqrt(norm));
  return out;
}
std::int64_t same(std::int64_t id, std::size_t) { return id; }
// At width 768, id 5 lands in column 762. Small ids thus end up far from where `same` puts them,
// and the two outputs of the gemma model cannot be confused.
std::int64_t mirrored(std::int64_t id, std::size_t width) { return static_cast<std::int64_t>(width) - 1 - id; }

// A failed ASSERT leaves this helper but not the calling test. The size check has to come first
// because the loop indexes both vectors by the size of `got`.
void expect_near(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  double norm = 0;
  for (std::size_t k = 0; k < got.size(); ++k) {
    ASSERT_NEAR(got[k], want[k], 1e-6) << "at " << k;
    norm += double(got[k]) * got[k];
  }
  // Two vectors within tolerance per value can still drift in length over hundreds of values, so
  // the unit length is checked on its own.
  EXPECT_NEAR(norm, 1.0, 1e-6);
}

TEST(TextEmbedder, OneUnitVectorPerTextInOrderAcrossPaddedBatches) {
  testing::TempDir cache;
  place(cache.path(), "bert");
  LoadSettings settings = settings_for(cache.path());
  // Five texts in batches of two make three runs, of 2, 2 and 1 texts; the last one covers a batch
  // that is not full.
  settings.batch_size = 2;
  // The load below must succeed even though the first provider in the list cannot be used.
  settings.providers = {{"CoreML", {{"MLComputeUnits", "ALL"}}}, {"CPU", {}}};  // CoreML is absent here
  auto e = TextEmbedder::load(tiny_spec("bert"), settings);
  ASSERT_TRUE(e) << e.error().chain();
  EXPECT_EQ((*e)->dim(), 384u);

  // The observer's span is valid only during the call, because run_batch builds that list locally;
  // the ids are therefore copied out, one entry per run.
  std::vector<std::vector<std::vector<std::int64_t>>> runs;
  (*e)->set_input_observer([&](std::span<const std::vector<std::int64_t>> ids) { runs.emplace_back(ids.begin(), ids.end()); });
  // Lengths differ within each batch, so the shorter texts are padded
  // (with [PAD], whose hidden state is not zero).
  const std::vector<std::string> texts{"the cat sat on the mat", "dog", "good good bad", "", "a b c word"};
  auto v = (*e)->embed(texts);
  ASSERT_TRUE(v) << v.error().chain();
  ASSERT_EQ(v->size(), texts.size());
  // The empty text is an input like the others: its vector is the mean over the special tokens the
  // tokenizer adds. Padding that leaked into a mean would show up here as weight in the [PAD]
  // column.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    expect_near((*v)[i], expected(ids_of(texts[i]), 384, same));
  }
  ASSERT_EQ(runs.size(), 3u);
  // The observed ids equal the plain encodings although the batch was padded, so the observer is
  // held to seeing them before padding.
  EXPECT_EQ(runs[0], (std::vector<std::vector<std::int64_t>>{ids_of(texts[0]), ids_of(texts[1])}));
  EXPECT_EQ(runs[2], (std::vector<std::vector<std::int64_t>>{ids_of(texts[4])}));

  // An empty list runs nothing.
  runs.clear();
  // The observer is still installed, so an untouched `runs` shows that no batch was even prepared.
  auto none = (*e)->embed({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(runs.empty());
}

TEST(TextEmbedder, InputIsCutTo512Tokens) {
  testing::TempDir cache;
  place(cache.path(), "bert");
  auto e = TextEmbedder::load(tiny_spec("bert"), settings_for(cache.path()));
  ASSERT_TRUE(e) << e.error().chain();
  // One text makes one run with one row, so ids[0] is that text and `seen` is written once.
  std::size_t seen = 0;
  (*e)->set_input_observer([&](std::span<const std::vector<std::int64_t>> ids) { seen = ids[0].size(); });
  std::string text;
  // Two alternating words make the mean depend on both columns, and 600 words are enough to pass
  // the limit whatever special tokens are added.
  for (int i = 0; i < 600; ++i) text += i % 2 ? "cat " : "dog ";
  auto v = (*e)->embed(std::vector<std::string>{text});
  ASSERT_TRUE(v) << v.error().chain();
  EXPECT_EQ(seen, 512u);
  // The expected vector is built from an encoding cut at the same limit, so the special tokens
  // that survive the cut count on both sides.
  expect_near((*v)[0], expected(ids_of(text, 512), 384, same));
}

TEST(TextEmbedder, PoolingOfEachKind) {
  testing::TempDir cache;
  place(cache.path(), "bert");
  place(cache.path(), "gemma");
  const std::string text = "the dog sat";

  // The same model files serve here as for the mean; changing the pooling in the spec is enough,
  // as both kinds read last_hidden_state.
  ModelSpec cls = tiny_spec("bert");
  cls.pooling = Pooling::Cls;
  auto c = TextEmbedder::load(cls, settings_for(cache.path()));
  ASSERT_TRUE(c) << c.error().chain();
  // The second text is shorter, so its row is padded and its first token sits at an offset set by
  // the longer text. A wrong row stride would pick another token's state.
  auto cv = (*c)->embed(std::vector<std::string>{text, "cat"});
  ASSERT_TRUE(cv) << cv.error().chain();
  // Both texts begin with the same special token, so one expected vector fits both: a single 1 in
  // the column of that id.
  for (const auto& v : *cv) expect_near(v, expected({ids_of(text)[0]}, 384, same));

  // The Gemma-shaped export: no token_type_ids input, and its own pooled
  // output (which differs from the mean of last_hidden_state).
  auto g = TextEmbedder::load(tiny_spec("gemma"), settings_for(cache.path()));
  ASSERT_TRUE(g) << g.error().chain();
  EXPECT_EQ((*g)->dim(), 768u);
  auto gv = (*g)->embed(std::vector<std::string>{text, "title: none | text: a"});
  ASSERT_TRUE(gv) << gv.error().chain();
  // `mirrored` matches the model's own sentence_embedding output. Averaging the hidden states
  // instead would put the weight in other columns and fail here.
  expect_near((*gv)[0], expected(ids_of(text), 768, mirrored));
  expect_near((*gv)[1], expected(ids_of("title: none | text: a"), 768, mirrored));
}

// A tokenizer that knows an id the model's table lacks.
fs::path tokenizer_with_extra_id(const testing::TempDir& dir) {
  // The shared tokenizer file is only read; the changed copy goes into the caller's temporary
  // directory, which must outlive its use.
  std::ifstream in(tiny_model_dir("bert") / "tokenizer.json");
  nlohmann::json j = nlohmann::json::parse(in);
  // Id 60 lies above the 48 ids of the model's config. The token is not special, so the plain word
  // "zebra" in a text yields it.
  j["added_tokens"].push_back({{"id", 60}, {"content", "zebra"}, {"single_word", false}, {"lstrip", false},
                               {"rstrip", false}, {"normalized", true}, {"special", false}});
  return dir.write("tokenizer.json", j.dump());
}

TEST(TextEmbedder, IdsOutsideTheVocabularyAreRefusedBeforeTheSession) {
  testing::TempDir cache, files;
  const fs::path tj = tokenizer_with_extra_id(files);
  const fs::path dir = tiny_model_dir("bert");
  // place() would install the tiny model's own tokenizer, so the cache is filled by hand with the
  // altered one.
  testing::place_in_hub_cache(cache.path(), "tiny/bert",
                              {{"onnx/model.onnx", dir / "model.onnx"}, {"tokenizer.json", tj},
                               {"config.json", dir / "config.json"}});
  auto e = TextEmbedder::load(tiny_spec("bert"), settings_for(cache.path()));
  ASSERT_TRUE(e) << e.error().chain();
  bool ran = false;
  (*e)->set_input_observer([&](auto) { ran = true; });
  // The first text is valid, yet the whole call fails: ids are checked for the full list before a
  // batch is run. The message counts inputs from 0, so "the zebra" is input 1.
  auto v = (*e)->embed(std::vector<std::string>{"cat", "the zebra"});
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "token id 60 of input 1 is outside the vocabulary of tiny/bert (48 ids)");
  EXPECT_FALSE(ran);

  // Without config.json only the tokenizer bounds the ids, so the session
  // sees 60 and its failure comes back as an error.
  ModelSpec bare = tiny_spec("bert");
  // config.json is still in the cache, but load_model reads it only when the spec names it. The
  // limit is then the tokenizer's own size, which must be above 60 for this id to reach the
  // session.
  bare.extra_files = {"tokenizer.json"};
  auto b = TextEmbedder::load(bare, settings_for(cache.path()));
  ASSERT_TRUE(b) << b.error().chain();
  v = (*b)->embed(std::vector<std::string>{"the zebra"});
  ASSERT_FALSE(v);
  // message() gives just the outermost context, added by run_batch; the runtime's reason is
  // further down the chain.
  EXPECT_EQ(v.error().message(), "model tiny/bert");
  EXPECT_NE(v.error().chain().find("out of data bounds"), std::string::npos) << v.error().chain();
}

TEST(TextEmbedder, LoadAndRunFailuresAreResults) {
  testing::TempDir cache;
  place(cache.path(), "bert");
  place(cache.path(), "cross");
  const fs::path broken = tiny_model_dir("broken");
  testing::TempDir other_cache;
  // One cache holds a single onnx/model.onnx for tiny/bert, so each replaced model needs a cache
  // of its own.
  place(other_cache.path(), "bert", broken / "wrong_output_name.onnx");
  testing::TempDir rank_cache;
  place(rank_cache.path(), "bert", broken / "wrong_rank.onnx");
  testing::TempDir garbage_cache;
  // A JSON file in the place of the ONNX file stands for a model that cannot be parsed.
  place(garbage_cache.path(), "bert", tiny_model_dir("bert") / "tokenizer.json");

  // The spec is taken by value, so the edit made by `f` touches a copy and the changed copy is
  // returned for the table.
  auto with = [](ModelSpec s, auto f) { f(s); return s; };
  const struct {
    std::string name;
    ModelSpec spec;
    fs::path cache;
    fs::path library;
    std::string load_error;  // a part of the load's error chain; empty: loads
    // Unlike load_error, this is compared with the whole message, not searched for in the chain.
    std::string embed_error;
  } cases[] = {
      {"file missing, hub unreachable", with(tiny_spec("bert"), [](ModelSpec& s) { s.extra_files.push_back("vocab.txt"); }),
       cache.path(), testing::ort_library(), "fetch vocab.txt of tiny/bert: download of http://127.0.0.1:9/tiny/bert/resolve/main/vocab.txt failed", ""},
      {"no tokenizer named", with(tiny_spec("bert"), [](ModelSpec& s) { s.extra_files = {"config.json"}; }),
       cache.path(), testing::ort_library(), "model spec of tiny/bert names no tokenizer.json", ""},
      {"no runtime", tiny_spec("bert"), cache.path(), "/nonexistent/libonnxruntime.so.1",
       "cannot load ONNX Runtime from /nonexistent/libonnxruntime.so.1: ", ""},
      {"not a model", tiny_spec("bert"), garbage_cache.path(), testing::ort_library(), "open model ", ""},
      {"output named otherwise", tiny_spec("bert"), other_cache.path(), testing::ort_library(),
       "model tiny/bert has no output \"last_hidden_state\" (it has hidden_states)", ""},
      {"a cross-encoder", with(tiny_spec("cross"), [](ModelSpec& s) { s.output_name = "last_hidden_state"; }),
       cache.path(), testing::ort_library(), "model tiny/cross has no output \"last_hidden_state\" (it has logits)", ""},
      {"output of the wrong rank", tiny_spec("bert"), rank_cache.path(), testing::ort_library(), "",
       "model tiny/bert output last_hidden_state has shape [1, 384], expected [batch, tokens, width]"},
      {"width other than the model's", with(tiny_spec("bert"), [](ModelSpec& s) { s.dim = 768; }), cache.path(),
       testing::ort_library(), "", "model tiny/bert gives vectors of 384 values, expected 768"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadSettings settings = settings_for(c.cache);
    // Each row names its library, so the missing runtime can be tested with model files that are
    // otherwise in order.
    settings.ort_library = c.library;
    auto e = TextEmbedder::load(c.spec, settings);
    // Rows with a load error end here. The others must load, since the rank and width of an output
    // are checked only once a batch has produced it.
    if (!c.load_error.empty()) {
      ASSERT_FALSE(e);
      EXPECT_NE(e.error().chain().find(c.load_error), std::string::npos) << e.error().chain();
      continue;
    }
    ASSERT_TRUE(e) << e.error().chain();
    auto v = (*e)->embed(std::vector<std::string>{"cat"});
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message(), c.embed_error);
  }
}

TEST(TextEmbedder, RuntimePathFromTheEnvironment) {
  testing::TempDir cache;
  place(cache.path(), "bert");
  LoadSettings settings = settings_for(cache.path());
  // An empty path makes load_model turn to the environment variable.
  settings.ort_library.clear();
  // The variable belongs to the whole process. Its old value is saved, both loads are done, and it
  // is put back before the first assertion, so a failure cannot leave later tests with a changed
  // environment.
  const auto saved = env::get("ORT_DYLIB_PATH");
  env::unset("ORT_DYLIB_PATH");
  auto unset = TextEmbedder::load(tiny_spec("bert"), settings);
  env::set("ORT_DYLIB_PATH", testing::ort_library().string());
  auto set = TextEmbedder::load(tiny_spec("bert"), settings);
  if (saved) env::set("ORT_DYLIB_PATH", *saved); else env::unset("ORT_DYLIB_PATH");
  ASSERT_FALSE(unset);
  EXPECT_EQ(unset.error().message(), "ORT_DYLIB_PATH is not set: no ONNX Runtime to run tiny/bert");
  EXPECT_TRUE(set) << set.error().chain();
}

TEST(CrossEncoder, LogitsFollowTheChosenTokensInPassageOrder) {
  testing::TempDir cache;
  place(cache.path(), "cross");
  LoadSettings settings = settings_for(cache.path());
  // Five passages in batches of three make two runs, so the scores must also join up in order
  // across a batch boundary.
  settings.batch_size = 3;
  auto ce = CrossEncoder::load(tiny_spec("cross"), settings);
  ASSERT_TRUE(ce) << ce.error().chain();
  // Lengths are appended in passage order, so the last entry belongs to the long passage.
  std::vector<std::size_t> lengths;
  (*ce)->set_input_observer([&](std::span<const std::vector<std::int64_t>> ids) {
    for (const auto& i : ids) lengths.push_back(i.size());
  });
  std::string long_passage;
  for (int i = 0; i < 600; ++i) long_passage += "good ";
  // "good" weighs 2, "bad" -1; the query's own "good" counts in every pair.
  const std::vector<std::string> passages{"the cat", "good", "bad bad", "good good good bad", long_passage};
  auto s = (*ce)->score("good", passages);
  ASSERT_TRUE(s) << s.error().chain();
  ASSERT_EQ(s->size(), passages.size());
  EXPECT_FLOAT_EQ((*s)[0], 2.0f);
  EXPECT_FLOAT_EQ((*s)[1], 4.0f);
  EXPECT_FLOAT_EQ((*s)[2], 0.0f);
  // The query gives 2, three "good" give 6 and "bad" takes 1 away: 7. The row above it is 2 for
  // the query less 2 for "bad bad", which is 0.
  EXPECT_FLOAT_EQ((*s)[3], 7.0f);
  // Cut to 512 tokens per pair: [CLS] good [SEP] + 508 of the passage's + [SEP].
  EXPECT_FLOAT_EQ((*s)[4], 2.0f * 509);
  // The observer sees lengths before padding, so this 512 is the pair's own length and not the
  // width of its batch.
  EXPECT_EQ(lengths.back(), 512u);

  auto none = (*ce)->score("good", {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(ModelFetch, ModelFromTheHubLandsInTheLayoutAndLoads) {
  testing::TempDir cache;
  testing::LoopbackHub hub;
  const fs::path dir = tiny_model_dir("bert");
  hub.add_file("tiny/bert", "onnx/model.onnx", dir / "model.onnx");
  hub.add_file("tiny/bert", "tokenizer.json", dir / "tokenizer.json");
  hub.add_file("tiny/bert", "config.json", dir / "config.json");
  LoadSettings settings = settings_for(cache.path());
  // The added slash checks that load_model strips it; request paths are joined to the endpoint
  // with a slash of their own.
  settings.hub_endpoint = hub.endpoint() + "/";
  auto e = TextEmbedder::load(tiny_spec("bert"), settings);
  ASSERT_TRUE(e) << e.error().chain();
  auto v = (*e)->embed(std::vector<std::string>{"the cat"});
  ASSERT_TRUE(v) << v.error().chain();
  expect_near((*v)[0], expected(ids_of("the cat"), 384, same));
  // The cache folder is the repository name with its slash turned into two dashes, and the
  // snapshot is named after the commit the hub reports.
  const fs::path snap = cache.path() / "models--tiny--bert" / "snapshots" / hub.commit();
  EXPECT_TRUE(fs::is_symlink(snap / "onnx/model.onnx"));
  // Looking up "main" has to lead to that same commit folder, with all three files present.
  EXPECT_EQ(model_hub::find_snapshot(cache.path(), "tiny/bert", "main",
                                     std::vector<std::string>{"onnx/model.onnx", "tokenizer.json", "config.json"}),
            snap);
  // Loaded again from the cache alone.
  EXPECT_TRUE(TextEmbedder::load(tiny_spec("bert"), settings_for(cache.path())));
}

TEST(ModelFetch, DownloadCutHalfWayLeavesNothingThatLoads) {
  testing::TempDir cache;
  const fs::path dir = tiny_model_dir("bert");
  {
    // The hub lives in this inner scope so that it is gone before the second load.
    testing::LoopbackHub hub;
    // load_model lists the ONNX file first, so the cut hits the model itself, as the error message
    // confirms.
    hub.add_file("tiny/bert", "onnx/model.onnx", dir / "model.onnx", testing::LoopbackHub::Fault::CutHalfWay);
    hub.add_file("tiny/bert", "tokenizer.json", dir / "tokenizer.json");
    hub.add_file("tiny/bert", "config.json", dir / "config.json");
    LoadSettings settings = settings_for(cache.path());
    settings.hub_endpoint = hub.endpoint();
    auto e = TextEmbedder::load(tiny_spec("bert"), settings);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), "fetch onnx/model.onnx of tiny/bert");
  }
  // With the hub gone, what the cut left is not taken for the model.
  auto again = TextEmbedder::load(tiny_spec("bert"), settings_for(cache.path()));
  ASSERT_FALSE(again);
  // The same message as before shows that the second load tried to fetch the file again; opening a
  // partial file would have failed with an "open model" error instead.
  EXPECT_EQ(again.error().message(), "fetch onnx/model.onnx of tiny/bert");
}

// A dim of 0 marks the rerankers, which have no vector width to check, and the expected output
// name is derived from dim as well. A new catalog model with another width or output name needs
// that expression extended.
TEST(Catalog, RepositoriesAndWidths) {
  const struct {
    CatalogModel model;
    std::string repo, folder;
    std::size_t dim;
  } cases[] = {
      {CatalogModel::MiniLmL6Quantized, "Xenova/all-MiniLM-L6-v2", "models--Xenova--all-MiniLM-L6-v2", 384},
      {CatalogModel::BgeSmallQuantized, "Xenova/bge-small-en-v1.5", "models--Xenova--bge-small-en-v1.5", 384},
      {CatalogModel::Gemma300m, "onnx-community/embeddinggemma-300m-ONNX",
       "models--onnx-community--embeddinggemma-300m-ONNX", 768},
      {CatalogModel::RerankBgeBase, "BAAI/bge-reranker-base", "models--BAAI--bge-reranker-base", 0},
      {CatalogModel::RerankBgeV2M3, "onnx-community/bge-reranker-v2-m3-ONNX",
       "models--onnx-community--bge-reranker-v2-m3-ONNX", 0},
      {CatalogModel::RerankJinaTurbo, "jinaai/jina-reranker-v1-turbo-en", "models--jinaai--jina-reranker-v1-turbo-en", 0},
  };
  for (const auto& c : cases) {
    const ModelSpec s = catalog_spec(c.model);
    EXPECT_EQ(s.repo, c.repo);
    EXPECT_EQ(model_hub::repo_folder_name(s.repo), c.folder);
    EXPECT_EQ(s.dim, c.dim) << c.repo;
    EXPECT_EQ(s.output_name, c.dim == 0 ? "logits" : (c.dim == 768 ? "sentence_embedding" : "last_hidden_state"));
    // Every file is one the hub fetch accepts.
    EXPECT_TRUE(model_hub::check_data_file(s.onnx_file));
    for (const auto& f : s.extra_files) EXPECT_TRUE(model_hub::check_data_file(f)) << f;
    // load_model refuses a spec without a tokenizer.json, so an entry lacking it could never load.
    EXPECT_NE(std::find(s.extra_files.begin(), s.extra_files.end(), "tokenizer.json"), s.extra_files.end());
  }
}

}  // namespace
}  // namespace orv::embed_runner
