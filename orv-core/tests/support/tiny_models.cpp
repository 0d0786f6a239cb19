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

std::filesystem::path place_catalog_model(const std::filesystem::path& cache_dir,
                                          embed_runner::CatalogModel model, std::string_view name) {
  namespace fs = std::filesystem;
  const embed_runner::ModelSpec spec = embed_runner::catalog_spec(model);
  const fs::path tiny = tiny_model_dir(name);
  std::map<std::string, fs::path> files{{spec.onnx_file, tiny / "model.onnx"}};
  for (const std::string& file : spec.extra_files) {
    fs::path source = tiny / fs::path(file).filename();
    if (!fs::exists(source)) {
      fs::create_directories(cache_dir);
      source = cache_dir / ("empty-" + fs::path(file).filename().string());
      std::ofstream(source) << "";
    }
    files[file] = source;
  }
  return place_in_hub_cache(cache_dir, spec.repo, files, spec.revision);
}

void copy_as_catalog_model(const std::filesystem::path& cache_dir, embed_runner::CatalogModel model,
                           std::string_view name) {
  namespace fs = std::filesystem;
  const embed_runner::ModelSpec spec = embed_runner::catalog_spec(model);
  const fs::path snapshot =
      cache_dir / model_hub::repo_folder_name(spec.repo) / "snapshots" / spec.revision;
  const fs::path source = tiny_model_dir(name);
  fs::create_directories((snapshot / spec.onnx_file).parent_path());
  fs::copy_file(source / "model.onnx", snapshot / spec.onnx_file);
  for (const std::string& file : spec.extra_files) {
    fs::create_directories((snapshot / file).parent_path());
    if (fs::exists(source / fs::path(file).filename()))
      fs::copy_file(source / fs::path(file).filename(), snapshot / file);
    else
      std::ofstream(snapshot / file) << "";
  }
}

}  // namespace orv::testing
