// Paths of the test models and of ONNX Runtime, as the build passes them.
#include "support/tiny_models.h"

namespace orv::testing {

std::filesystem::path ort_library() { return ORV_TEST_ORT_LIB; }

std::filesystem::path tiny_model_dir(std::string_view name) {
  return std::filesystem::path(ORV_TEST_MODELS_DIR) / name;
}

}  // namespace orv::testing
