// Small stand-ins for the runner's models, for tests of what the model slots
// do around them (loading once, remembered failures, prefixes, locks,
// unloading). The vectors they give carry no meaning beyond being
// deterministic per text.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "embed_runner/embed_runner.h"

namespace orv::testing {

// What a fake embedder was asked, shared with the test after the slot took
// ownership of the model.
struct FakeEmbedLog {
  std::mutex mu;
  std::vector<std::vector<std::string>> calls;  // the texts of every embed call
  std::atomic<int> loads{0};
  std::optional<embed_runner::ModelSpec> spec;  // of the last load
  std::optional<embed_runner::LoadSettings> settings;
  std::vector<std::string> last_call();
};

struct FakeEmbedderOptions {
  std::size_t dim = 4;
  std::optional<std::size_t> vectors{};  // give this many vectors instead of one per text
  bool throw_on_embed = false;
  std::chrono::milliseconds delay{0};  // per embed call
};

class FakeEmbedder : public embed_runner::TextEmbedder {
 public:
  FakeEmbedder(std::shared_ptr<FakeEmbedLog> log, FakeEmbedderOptions options)
      : log_(std::move(log)), options_(options) {}
  Result<std::vector<std::vector<float>>> embed(std::span<const std::string> texts) override;
  std::size_t dim() const override { return options_.dim; }
  void set_input_observer(embed_runner::InputObserver) override {}

 private:
  std::shared_ptr<FakeEmbedLog> log_;
  FakeEmbedderOptions options_;
};

// A unit vector of `dim` values that depends only on `text`.
std::vector<float> fake_vector(const std::string& text, std::size_t dim);

// Scores each passage by the number of query words it contains.
class FakeCrossEncoder : public embed_runner::CrossEncoder {
 public:
  Result<std::vector<float>> score(std::string_view query,
                                   std::span<const std::string> passages) override;
  void set_input_observer(embed_runner::InputObserver) override {}
};

}  // namespace orv::testing
