// The embedding runner: a transformer model from the model hub run by ONNX
// Runtime, as a text embedder (texts to L2-normalised vectors) or as a
// cross-encoder (query–passage pairs to raw relevance logits).
//
// Loading finds the model's files in a cache folder laid out as the model
// hub lays out its cache (`models--<org>--<name>/snapshots/<rev>/…`,
// `blobs/`, `refs/`), fetching missing files from the hub first; then it
// reads the tokenizer and opens an ONNX Runtime session.
//
// A loaded TextEmbedder or CrossEncoder is not safe for concurrent calls:
// its owner serialises them (the model slots hold a lock per model).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace orv::embed_runner {

// How the token vectors of the model's output become one text vector: the
// mean over the real tokens, the first token's vector, or none because the
// output holds one vector per text already.
enum class Pooling { Mean, Cls, Pooled };

// One model the runner can load, as the catalogue names it.
struct ModelSpec {
  std::string repo;                      // hub repository, "org/name"
  std::string revision = "main";
  std::string onnx_file;                 // path of the model inside the repository
  std::vector<std::string> extra_files;  // tokenizer.json and the other files loaded beside it
  Pooling pooling = Pooling::Mean;
  std::size_t dim = 0;                   // width of its vectors (embedders); 0 for cross-encoders
  // The session output read: [batch, seq, dim] token vectors ("last_hidden_state"),
  // [batch, dim] text vectors (Pooling::Pooled) or [batch, 1] logits ("logits").
  std::string output_name = "last_hidden_state";
};

// The models the system uses.
enum class CatalogModel {
  MiniLmL6Quantized,  // all-MiniLM-L6-v2, quantized export: the default embedding model
  BgeSmallQuantized,  // bge-small-en-v1.5, quantized export
  Gemma300m,          // EmbeddingGemma 300M
  RerankBgeBase,      // the rerankers of the memory search
  RerankBgeV2M3,
  RerankJinaTurbo,
};
ModelSpec catalog_spec(CatalogModel model);

// An ONNX Runtime execution provider for a new session, with its options.
struct ExecutionProvider {
  std::string name;  // "CPU", "CoreML"
  std::vector<std::pair<std::string, std::string>> options;
};

struct LoadSettings {
  std::filesystem::path cache_dir;     // root of the hub cache layout
  std::size_t max_length = 512;        // tokens per input (per pair for cross-encoders)
  bool show_download_progress = true;  // a progress line on standard error while fetching
  std::vector<ExecutionProvider> providers;
  std::size_t batch_size = 32;             // texts (or pairs) per session run
  std::filesystem::path ort_library;       // empty: ORT_DYLIB_PATH
  std::string hub_endpoint;                // empty: ORV_MODEL_HUB_ENDPOINT, else the default hub
};

// The runner's own settings: the cache folder variables and hidden folder
// name, and the hub's address (a setting, so tests can serve a hub on
// loopback).
inline constexpr std::string_view kCacheDirEnv = "ORV_MODEL_CACHE_DIR";
inline constexpr std::string_view kCachePathEnv = "ORV_MODEL_CACHE_PATH";
inline constexpr std::string_view kHiddenCacheFolder = ".orv_models";
inline constexpr std::string_view kHubEndpointEnv = "ORV_MODEL_HUB_ENDPOINT";
inline constexpr std::string_view kDefaultHubEndpoint = "https://huggingface.co";
inline constexpr std::string_view kOrtLibraryEnv = "ORT_DYLIB_PATH";

// What a session receives, for tests that check the exact token ids fed to
// the model (a prefix, a cut). Called once per run, before the run.
using InputObserver = std::function<void(std::span<const std::vector<std::int64_t>> ids_per_text)>;

class TextEmbedder {
 public:
  virtual ~TextEmbedder() = default;
  // Finds or fetches the files of `spec` under `settings.cache_dir`, reads
  // the tokenizer and opens the session.
  static Result<std::unique_ptr<TextEmbedder>> load(const ModelSpec& spec, const LoadSettings& settings);

  // One L2-normalised vector of dim() values per text, in input order. An
  // empty list gives an empty list without running the session. Ids outside
  // the model's vocabulary are refused before the session sees them.
  virtual Result<std::vector<std::vector<float>>> embed(std::span<const std::string> texts) = 0;
  virtual std::size_t dim() const = 0;
  virtual void set_input_observer(InputObserver observer) = 0;
};

class CrossEncoder {
 public:
  virtual ~CrossEncoder() = default;
  static Result<std::unique_ptr<CrossEncoder>> load(const ModelSpec& spec, const LoadSettings& settings);

  // The model's raw logit for each (query, passage) pair, in passage order.
  virtual Result<std::vector<float>> score(std::string_view query, std::span<const std::string> passages) = 0;
  virtual void set_input_observer(InputObserver observer) = 0;
};

}  // namespace orv::embed_runner
