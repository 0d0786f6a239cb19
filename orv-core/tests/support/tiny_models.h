// The real parts of the model tests: the ONNX Runtime library of the npm
// package and the tiny models that the build makes (tests/models/
// make_models.py, which documents what each model computes).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace orv::testing {

// libonnxruntime.so.1 of node_modules/onnxruntime-node.
std::filesystem::path ort_library();
// A folder of the built tiny models: "bert", "gemma", "cross" (each with
// model.onnx, tokenizer.json and config.json) or "broken".
std::filesystem::path tiny_model_dir(std::string_view name);

// Lays files out in the hub cache layout under `cache_dir`, as a download
// would: each source copied to blobs/<its SHA-256>, linked from
// snapshots/<commit>/<name>, and refs/<revision> naming the commit.
// `files` maps the name in the repository to the source file. Returns the
// snapshot folder.
inline constexpr std::string_view kTinyCommit = "c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00";
std::filesystem::path place_in_hub_cache(const std::filesystem::path& cache_dir, std::string_view repo,
                                         const std::map<std::string, std::filesystem::path>& files,
                                         std::string_view revision = "main", std::string_view commit = kTinyCommit);

}  // namespace orv::testing
