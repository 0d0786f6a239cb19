// The embedding runner over ort/, model_hub/ and tokenizer/: finding or
// fetching the files, checking the session's inputs and outputs, batching
// with padding, pooling and normalising.
#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "embed_runner/embed_runner.h"
#include "model_hub/fetch.h"
#include "ort/library.h"
#include "ort/session.h"
#include "tokenizer/tokenizer.h"
#include "util/env.h"
#include "util/file.h"
#include "util/json.h"
#include "util/text.h"

namespace orv::embed_runner {
namespace fs = std::filesystem;
namespace {

// A variable that is unset, empty or only blanks gives an empty string, so callers need one test
// for "not given".
std::string setting(std::string_view name) {
  auto v = env::get(name);
  return v ? std::string(util::trim(*v)) : std::string();
}

// Used in error messages: {1, 384} becomes "[1, 384]", and a scalar's empty shape becomes "[]".
std::string shape_text(const std::vector<std::int64_t>& shape) {
  std::string out = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) out += (i ? ", " : "") + std::to_string(shape[i]);
  return out + "]";
}

// Everything a loaded model holds: the session, its tokenizer and how to
// feed it.
struct Model {
  // load_model fills these fields by position, so their order here matters to it.
  ModelSpec spec;
  std::size_t max_length = 512;
  std::size_t batch_size = 32;
  tokenizer::Tokenizer tok;
  ort::Session session;
  std::int64_t vocab_limit = 0;  // ids at or above it are refused
  // Fills the cells behind a shorter text; those cells also get mask 0, which keeps them out of
  // the mean in pool().
  std::int64_t pad_id = 0;
  // Set from the input names the session declares, since exports differ in which of the two they
  // take.
  bool wants_mask = false, wants_types = false;
  InputObserver observer;
};

// Compares the last path component only, so "sub/tokenizer.json" matches "tokenizer.json". The
// path is returned as the spec spells it, ready to be joined to the snapshot folder; with several
// matches the first wins.
std::optional<std::string> find_extra(const ModelSpec& spec, std::string_view name) {
  for (const std::string& f : spec.extra_files)
    if (fs::path(f).filename() == name) return f;
  return std::nullopt;
}

// The vocabulary size that config.json gives the model's embedding table,
// when the file is there and says so.
std::optional<std::int64_t> config_vocab_size(const fs::path& file) {
  // A file that is missing, malformed or without an integer vocab_size gives nullopt rather than
  // an error: the caller then keeps the tokenizer's own bound.
  auto text = util::read_file(file);
  if (!text) return std::nullopt;
  auto doc = util::parse_json(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto it = doc->find("vocab_size");
  if (it == doc->end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

// The order runs from cheap to costly: the spec is checked before anything is fetched, and the
// session is opened only when files, tokenizer and runtime are there. The later checks compare the
// session with the spec, so that a mismatch fails here and not at the first run.
Result<Model> load_model(const ModelSpec& spec, const LoadSettings& settings) {
  if (spec.onnx_file.empty()) return fail("model spec of " + spec.repo + " names no ONNX file");
  auto tok_file = find_extra(spec, "tokenizer.json");
  if (!tok_file) return fail("model spec of " + spec.repo + " names no tokenizer.json");

  // The ONNX file goes first, so its failure is the one reported when several files cannot be
  // fetched.
  std::vector<std::string> files{spec.onnx_file};
  files.insert(files.end(), spec.extra_files.begin(), spec.extra_files.end());
  model_hub::FetchSettings fetch;
  // An endpoint in the settings wins over the environment, which wins over the default. Trailing
  // slashes are dropped afterwards, whichever source it came from.
  fetch.endpoint = settings.hub_endpoint.empty() ? setting(kHubEndpointEnv) : settings.hub_endpoint;
  if (fetch.endpoint.empty()) fetch.endpoint = kDefaultHubEndpoint;
  while (fetch.endpoint.ends_with('/')) fetch.endpoint.pop_back();
  fetch.show_progress = settings.show_download_progress;
  auto snapshot = model_hub::ensure_files(settings.cache_dir, spec.repo, spec.revision, files, fetch);
  if (!snapshot) return std::unexpected(snapshot.error());

  auto tok = tokenizer::Tokenizer::from_file(*snapshot / *tok_file);
  if (!tok) return std::unexpected(tok.error().context("read the tokenizer of " + spec.repo));

  // The same precedence as for the endpoint, but with no default: without a path the load fails
  // with an error that names the variable.
  fs::path lib_path = settings.ort_library;
  if (lib_path.empty()) lib_path = setting(kOrtLibraryEnv);
  if (lib_path.empty()) return fail(std::string(kOrtLibraryEnv) + " is not set: no ONNX Runtime to run " + spec.repo);
  auto lib = ort::Library::open(lib_path);
  if (!lib) return std::unexpected(lib.error());
  ort::SessionConfig config;
  for (const ExecutionProvider& p : settings.providers) config.providers.push_back({p.name, p.options});
  auto session = ort::Session::open(**lib, *snapshot / spec.onnx_file, config);
  if (!session) return std::unexpected(session.error());

  // tok and session are moved from here on, so the code below reaches them through m. A batch size
  // of 0 is raised to 1, because run_batches advances by it and would otherwise loop forever.
  Model m{spec, settings.max_length, std::max<std::size_t>(settings.batch_size, 1), std::move(*tok),
          std::move(*session), 0, 0, false, false, {}};
  if (!m.session.has_input("input_ids")) return fail("model " + spec.repo + " takes no input_ids");
  // An unknown input stops the load, as run_batch would have no values to give it.
  for (const std::string& in : m.session.input_names()) {
    if (in == "attention_mask")
      m.wants_mask = true;
    else if (in == "token_type_ids")
      m.wants_types = true;
    else if (in != "input_ids")
      return fail("model " + spec.repo + " takes an input \"" + in + "\" this runner does not feed");
  }
  if (!m.session.has_output(spec.output_name)) {
    std::string have;
    for (const std::string& o : m.session.output_names()) have += (have.empty() ? "" : ", ") + o;
    return fail("model " + spec.repo + " has no output \"" + spec.output_name + "\" (it has " + have + ")");
  }
  // The smaller bound wins, since an id must be known to the embedding table as well as to the
  // tokenizer. With 61 ids in the tokenizer and 48 in config.json, the limit is 48. A vocab_size
  // of zero or less is ignored.
  m.vocab_limit = static_cast<std::int64_t>(m.tok.vocab_size());
  if (auto cfg = find_extra(spec, "config.json")) {
    if (auto n = config_vocab_size(*snapshot / *cfg); n && *n > 0) m.vocab_limit = std::min(m.vocab_limit, *n);
  }
  m.pad_id = m.tok.pad_id().value_or(0);
  return m;
}

// One padded batch of encodings, as the session's inputs.
struct Batch {
  // The three id arrays are row-major with rows * seq cells: token j of row r is at r * seq + j.
  // pool() relies on this layout when it reads the mask after the run.
  std::vector<std::int64_t> ids, mask, types, shape;
  std::size_t rows = 0, seq = 0;
};

// Takes the whole list rather than a batch, so a bad id in the last text is found before the first
// run, and the number in the message is the text's place in the caller's list.
Result<std::vector<tokenizer::Encoding>> check_ids(const Model& m, std::vector<tokenizer::Encoding> encs) {
  for (std::size_t i = 0; i < encs.size(); ++i)
    for (std::int64_t id : encs[i].ids)
      if (id < 0 || id >= m.vocab_limit)
        return fail("token id " + std::to_string(id) + " of input " + std::to_string(i) +
                    " is outside the vocabulary of " + m.spec.repo + " (" + std::to_string(m.vocab_limit) + " ids)");
  return encs;
}

Result<ort::FloatTensor> run_batch(Model& m, std::span<const tokenizer::Encoding> encs, Batch& b) {
  b.rows = encs.size();
  b.seq = 0;
  // The longest encoding sets the width. Lengths 8 and 3 give seq 8 and 16 cells; the second row
  // fills cells 8 to 10, and 11 to 15 stay padding.
  for (const auto& e : encs) b.seq = std::max(b.seq, e.ids.size());
  // assign() overwrites each cell, so nothing of the previous batch survives in the reused Batch.
  b.ids.assign(b.rows * b.seq, m.pad_id);
  b.mask.assign(b.rows * b.seq, 0);
  b.types.assign(b.rows * b.seq, 0);
  std::vector<std::vector<std::int64_t>> seen;
  for (std::size_t r = 0; r < b.rows; ++r) {
    const auto& e = encs[r];
    for (std::size_t j = 0; j < e.ids.size(); ++j) {
      b.ids[r * b.seq + j] = e.ids[j];
      // If the tokenizer gives a shorter mask or type list than ids, a real token counts as
      // attended and as type 0.
      b.mask[r * b.seq + j] = j < e.attention_mask.size() ? e.attention_mask[j] : 1;
      b.types[r * b.seq + j] = j < e.type_ids.size() ? e.type_ids[j] : 0;
    }
    if (m.observer) seen.push_back(e.ids);
  }
  // Called ahead of the session, so the ids are seen even when the run then fails.
  if (m.observer) m.observer(seen);
  b.shape = {static_cast<std::int64_t>(b.rows), static_cast<std::int64_t>(b.seq)};
  std::vector<ort::Int64Input> inputs{{"input_ids", b.shape, b.ids}};
  if (m.wants_mask) inputs.push_back({"attention_mask", b.shape, b.mask});
  if (m.wants_types) inputs.push_back({"token_type_ids", b.shape, b.types});
  // A single output is requested, which is why the result is taken from index 0 below.
  const std::vector<std::string> outputs{m.spec.output_name};
  auto out = m.session.run(inputs, outputs);
  if (!out) return std::unexpected(out.error().context("model " + m.spec.repo));
  ort::FloatTensor t = std::move((*out)[0]);
  // A NaN would make the norm in pool() NaN, and the text would come back as a zero vector with no
  // error.
  for (float v : t.data)
    if (!std::isfinite(v)) return fail("model " + m.spec.repo + " gave a value that is not finite");
  return t;
}

// Checks the encodings' ids, then runs them through the model batch by batch,
// handing `take` each batch's output, its padded inputs and its row count.
template <class Take>
Status run_batches(Model& m, std::vector<tokenizer::Encoding> encs, Take&& take) {
  auto checked = check_ids(m, std::move(encs));
  if (!checked) return std::unexpected(checked.error());
  Batch b;
  // Five encodings with batch size 2 start at 0, 2 and 4 and hold 2, 2 and 1 rows.
  for (std::size_t start = 0; start < checked->size(); start += m.batch_size) {
    const std::size_t n = std::min(m.batch_size, checked->size() - start);
    auto t = run_batch(m, std::span(*checked).subspan(start, n), b);
    if (!t) return std::unexpected(t.error());
    // `take` has to finish with the batch now, since b is refilled in the next round. The first
    // failure ends the loop.
    if (auto s = take(*t, b, n); !s) return s;
  }
  return {};
}

// The model is owned by value. embed() changes it and possibly dim_, and there is no lock, so
// calls on one object must not overlap.
class Embedder final : public TextEmbedder {
 public:
  explicit Embedder(Model m) : m_(std::move(m)), dim_(m_.spec.dim) {}

  Result<std::vector<std::vector<float>>> embed(std::span<const std::string> texts) override try {
    std::vector<std::vector<float>> out;
    if (texts.empty()) return out;
    std::vector<tokenizer::Encoding> encs;
    for (const std::string& t : texts) {
      auto e = m_.tok.encode(t, m_.max_length);
      // encs grows by one per success, so its size is the index of the text that failed.
      if (!e) return std::unexpected(e.error().context("tokenize input " + std::to_string(encs.size())));
      encs.push_back(std::move(*e));
    }
    // Batches arrive in input order and rows are appended in order, so out[i] belongs to texts[i].
    // If a later batch fails, the vectors gathered so far are dropped and only the error is
    // returned.
    const auto take = [&](const ort::FloatTensor& t, const Batch& b, std::size_t) -> Status {
      auto vecs = pool(t, b);
      if (!vecs) return std::unexpected(vecs.error());
      for (auto& v : *vecs) out.push_back(std::move(v));
      return {};
    };
    if (auto run = run_batches(m_, std::move(encs), take); !run) return std::unexpected(run.error());
    return out;
  } catch (const std::exception& e) {
    return fail(std::string("embedding failed: ") + e.what());
  }

  std::size_t dim() const override { return dim_; }
  void set_input_observer(InputObserver observer) override { m_.observer = std::move(observer); }

 private:
  Result<std::vector<std::vector<float>>> pool(const ort::FloatTensor& t, const Batch& b) {
    const bool pooled = m_.spec.pooling == Pooling::Pooled;
    const std::size_t rank = pooled ? 2 : 3;
    const auto& s = t.shape;
    // The rank is tested first, which makes the reads of s[0], s[1] and s.back() valid. The row
    // and token counts must equal those of the batch, as the loops below index the data by them.
    const bool ok = s.size() == rank && s[0] == static_cast<std::int64_t>(b.rows) && s.back() > 0 &&
                    (pooled || s[1] == static_cast<std::int64_t>(b.seq));
    if (!ok)
      return fail("model " + m_.spec.repo + " output " + m_.spec.output_name + " has shape " + shape_text(s) +
                  (pooled ? ", expected [batch, width]" : ", expected [batch, tokens, width]"));
    const std::size_t width = static_cast<std::size_t>(s.back());
    // A spec without a width takes that of the first output; dim() returns 0 until then, and later
    // batches must agree with it.
    if (dim_ == 0) dim_ = width;
    if (width != dim_)
      return fail("model " + m_.spec.repo + " gives vectors of " + std::to_string(width) + " values, expected " +
                  std::to_string(dim_));
    std::vector<std::vector<float>> out(b.rows, std::vector<float>(width, 0.0f));
    for (std::size_t r = 0; r < b.rows; ++r) {
      // Sums are kept in double so that adding up to hundreds of float rows loses little
      // precision.
      std::vector<double> acc(width, 0.0);
      if (pooled) {
        for (std::size_t k = 0; k < width; ++k) acc[k] = t.data[r * width + k];
      } else if (m_.spec.pooling == Pooling::Cls) {
        // The first token of row r begins at r * seq * width: with seq 8 and width 384, row 1
        // starts at 3072.
        for (std::size_t k = 0; k < width; ++k) acc[k] = t.data[(r * b.seq) * width + k];
      } else {
        double count = 0;
        for (std::size_t j = 0; j < b.seq; ++j) {
          // Skipping masked cells, and dividing by the tokens counted instead of seq, makes a
          // text's mean independent of the padding its batch gave it.
          if (b.mask[r * b.seq + j] == 0) continue;
          count += 1;
          const float* row = &t.data[(r * b.seq + j) * width];
          for (std::size_t k = 0; k < width; ++k) acc[k] += row[k];
        }
        // With no attended token the sums stay zero, and the vector does too.
        if (count > 0)
          for (double& v : acc) v /= count;
      }
      double norm = 0;
      for (double v : acc) norm += v * v;
      norm = std::sqrt(norm);
      // A zero vector cannot be scaled to unit length; it is returned as zeros instead of NaN.
      for (std::size_t k = 0; k < width; ++k) out[r][k] = static_cast<float>(norm > 0 ? acc[k] / norm : 0.0);
    }
    return out;
  }

  Model m_;
  std::size_t dim_;
};

class Scorer final : public CrossEncoder {
 public:
  explicit Scorer(Model m) : m_(std::move(m)) {}

  Result<std::vector<float>> score(std::string_view query, std::span<const std::string> passages) override try {
    std::vector<float> out;
    if (passages.empty()) return out;
    std::vector<tokenizer::Encoding> encs;
    for (const std::string& p : passages) {
      // The limit covers query and passage together, so a long query leaves less room for the
      // passage.
      auto e = m_.tok.encode_pair(query, p, m_.max_length);
      if (!e) return std::unexpected(e.error().context("tokenize pair " + std::to_string(encs.size())));
      encs.push_back(std::move(*e));
    }
    const auto take = [&](const ort::FloatTensor& t, const Batch&, std::size_t n) -> Status {
      const auto& s = t.shape;
      // Both accepted shapes hold exactly one value per passage. A shape such as [n, 2] would
      // append two and shift the later scores against their passages.
      const bool ok = (s.size() == 1 && s[0] == static_cast<std::int64_t>(n)) ||
                      (s.size() == 2 && s[0] == static_cast<std::int64_t>(n) && s[1] == 1);
      if (!ok)
        return fail("model " + m_.spec.repo + " output " + m_.spec.output_name + " has shape " + shape_text(s) +
                    ", expected [batch, 1]");
      // The logits are returned as the model gives them, with no sigmoid or other scaling.
      out.insert(out.end(), t.data.begin(), t.data.end());
      return {};
    };
    if (auto run = run_batches(m_, std::move(encs), take); !run) return std::unexpected(run.error());
    return out;
  } catch (const std::exception& e) {
    return fail(std::string("scoring failed: ") + e.what());
  }

  void set_input_observer(InputObserver observer) override { m_.observer = std::move(observer); }

 private:
  Model m_;
};

// Errors are values here; a library that throws anyway does not get past this.
Result<Model> guarded_load(const ModelSpec& spec, const LoadSettings& settings) try {
  return load_model(spec, settings);
} catch (const std::exception& e) {
  return fail(std::string("loading ") + spec.repo + " failed: " + e.what());
}

}  // namespace

Result<std::unique_ptr<TextEmbedder>> TextEmbedder::load(const ModelSpec& spec, const LoadSettings& settings) {
  // Decided from the spec alone, so a reranker is refused before any file is fetched.
  if (spec.output_name == "logits") return fail("model " + spec.repo + " is a cross-encoder, not an embedder");
  auto m = guarded_load(spec, settings);
  if (!m) return std::unexpected(m.error());
  return std::unique_ptr<TextEmbedder>(new Embedder(std::move(*m)));
}

Result<std::unique_ptr<CrossEncoder>> CrossEncoder::load(const ModelSpec& spec, const LoadSettings& settings) {
  // No shape is known at load time; score() checks the output of each batch.
  auto m = guarded_load(spec, settings);
  if (!m) return std::unexpected(m.error());
  return std::unique_ptr<CrossEncoder>(new Scorer(std::move(*m)));
}

}  // namespace orv::embed_runner
