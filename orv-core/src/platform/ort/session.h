// An ONNX Runtime inference session over one model, and its run.
//
// Inputs are int64 tensors borrowed from the caller for the length of the
// run; outputs come back as float tensors copied out of the runtime, so no
// runtime value outlives the call. A Session is movable, not copyable, and
// not safe for concurrent runs: its owner serialises them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "util/error.h"

struct OrtSession;

namespace orv::ort {

class Library;

// An execution provider for a new session. "CPU" is always in effect and
// needs no request; a provider this build of the runtime lacks is skipped.
struct ProviderRequest {
  std::string name;
  std::vector<std::pair<std::string, std::string>> options;
};

struct SessionConfig {
  std::vector<ProviderRequest> providers;
  // Threads of the session's own pool when the process has no global pool;
  // 0 leaves the runtime's default.
  int intra_op_threads = 0;
};

struct Int64Input {
  std::string name;
  std::vector<std::int64_t> shape;
  std::span<const std::int64_t> data;  // row-major, product(shape) values
};

struct FloatTensor {
  std::vector<std::int64_t> shape;
  std::vector<float> data;
};

class Session {
 public:
  // Opens the model file with the process environment (ort/env.h). Fails
  // with the runtime's message, prefixed with the model's path.
  static Result<Session> open(const Library& lib, const std::filesystem::path& model, const SessionConfig& config);
  static Result<Session> from_bytes(const Library& lib, std::span<const std::byte> model,
                                    const SessionConfig& config);

  const std::vector<std::string>& input_names() const { return inputs_; }
  const std::vector<std::string>& output_names() const { return outputs_; }
  bool has_input(std::string_view name) const;
  bool has_output(std::string_view name) const;
  // Providers the runtime refused, each with its reason.
  const std::vector<std::string>& skipped_providers() const { return skipped_; }

  // Runs the model on `inputs` and returns the named outputs in order. An
  // input's data must hold exactly the values its shape asks for; an output
  // that is not a float tensor fails.
  Result<std::vector<FloatTensor>> run(std::span<const Int64Input> inputs, std::span<const std::string> outputs);

 private:
  struct Release {
    const Library* lib;
    void operator()(OrtSession* s) const;
  };
  Session(const Library& lib, OrtSession* s) : lib_(&lib), session_(s, Release{&lib}) {}
  static Result<Session> finish(const Library& lib, OrtSession* s, std::vector<std::string> skipped);

  const Library* lib_;
  std::unique_ptr<OrtSession, Release> session_;
  std::vector<std::string> inputs_;
  std::vector<std::string> outputs_;
  std::vector<std::string> skipped_;
};

}  // namespace orv::ort
