// Paths of the test models and of ONNX Runtime, as the build passes them.
#include "support/tiny_models.h"

#include <fstream>

#include "model_hub/fetch.h"
#include "model_hub/hub_cache.h"

namespace orv::testing {

std::filesystem::path ort_library() { return ORV_TEST_ORT_LIB; }

std::filesystem::path tiny_model_dir(std::string_view name) {
  return std::filesystem::path(ORV_TEST_MODELS_DIR) / name;
}

std::filesystem::path place_in_hub_cache(const std::filesystem::path& cache_dir, std::string_view repo,
                                         const std::map<std::string, std::filesystem::path>& files,
                                         std::string_view revision, std::string_view commit) {
  namespace fs = std::filesystem;
  const fs::path repo_dir = cache_dir / model_hub::repo_folder_name(repo);
  const fs::path snapshot = repo_dir / "snapshots" / std::string(commit);
  fs::create_directories(repo_dir / "blobs");
  fs::create_directories(repo_dir / "refs");
  std::ofstream(repo_dir / "refs" / std::string(revision)) << commit;
  for (const auto& [name, source] : files) {
    const std::string hash = model_hub::sha256_file(source).value();
    fs::copy_file(source, repo_dir / "blobs" / hash, fs::copy_options::overwrite_existing);
    const fs::path link = snapshot / name;
    fs::create_directories(link.parent_path());
    fs::create_symlink(fs::relative(repo_dir / "blobs" / hash, link.parent_path()), link);
  }
  return snapshot;
}

}  // namespace orv::testing
