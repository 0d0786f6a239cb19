// The tiny model of ORV_BENCH_TINY_MODEL for the benchmarks that embed
// through the real runner: the folder's model.onnx, tokenizer.json and
// config.json laid out as a hub cache in a scratch folder and loaded from
// there, so that nothing is fetched.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "embed_runner/embed_runner.h"

namespace orv::bench {

// The model giving `dim` floats, laid out under `scratch`/models; nothing
// when ORV_BENCH_TINY_MODEL is not set or the model does not load.
inline std::unique_ptr<orv::embed_runner::TextEmbedder> tiny_model(
    const std::filesystem::path& scratch, std::size_t dim) {
  namespace fs = std::filesystem;
  const char* dir = std::getenv("ORV_BENCH_TINY_MODEL");
  if (!dir || !*dir) return nullptr;
  const std::string commit = "0000000000000000000000000000000000000000";
  const fs::path repo = scratch / "models" / "models--bench--tiny";
  fs::create_directories(repo / "refs");
  fs::create_directories(repo / "snapshots" / commit);
  std::ofstream(repo / "refs" / "main") << commit;
  std::error_code ec;
  for (const char* f : {"model.onnx", "tokenizer.json", "config.json"})
    fs::copy_file(fs::path(dir) / f, repo / "snapshots" / commit / f, ec);
  orv::embed_runner::ModelSpec spec;
  spec.repo = "bench/tiny";
  spec.onnx_file = "model.onnx";
  spec.extra_files = {"tokenizer.json", "config.json"};
  spec.dim = dim;
  orv::embed_runner::LoadSettings settings;
  settings.cache_dir = scratch / "models";
  settings.show_download_progress = false;
  settings.hub_endpoint = "http://127.0.0.1:9";  // nothing is fetched
  auto model = orv::embed_runner::TextEmbedder::load(spec, settings);
  if (!model) {
    std::fprintf(stderr, "tiny model: %s\n", model.error().chain().c_str());
    return nullptr;
  }
  return std::move(*model);
}

}  // namespace orv::bench
