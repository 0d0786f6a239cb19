// The real parts of the model tests: the ONNX Runtime library of the npm
// package and the tiny models that the build makes (tests/models/
// make_models.py, which documents what each model computes). Nothing of
// the program, so that the lowest model code (ort/) may use it.
#pragma once

#include <filesystem>
#include <string_view>

namespace orv::testing {

// libonnxruntime.so.1 of node_modules/onnxruntime-node.
std::filesystem::path ort_library();
// A folder of the built tiny models: "bert", "gemma", "cross" (each with
// model.onnx, tokenizer.json and config.json) or "broken".
std::filesystem::path tiny_model_dir(std::string_view name);

}  // namespace orv::testing
