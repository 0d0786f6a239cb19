// Stands in for the embedding runner's definitions until the runner is part
// of the build, so that the slot and memo logic can be tested through its
// loader seams. Loading through it always fails; the catalogue names the
// models by repository only.
#include "embed_runner/embed_runner.h"

namespace orv::embed_runner {

ModelSpec catalog_spec(CatalogModel model) {
  ModelSpec spec;
  switch (model) {
    case CatalogModel::MiniLmL6Quantized:
      spec.repo = "sentence-transformers/all-MiniLM-L6-v2";
      spec.dim = 384;
      break;
    case CatalogModel::BgeSmallQuantized:
      spec.repo = "BAAI/bge-small-en-v1.5";
      spec.dim = 384;
      break;
    case CatalogModel::Gemma300m:
      spec.repo = "google/embeddinggemma-300m";
      spec.dim = 768;
      break;
    case CatalogModel::RerankBgeBase:
      spec.repo = "BAAI/bge-reranker-base";
      break;
    case CatalogModel::RerankBgeV2M3:
      spec.repo = "BAAI/bge-reranker-v2-m3";
      break;
    case CatalogModel::RerankJinaTurbo:
      spec.repo = "jinaai/jina-reranker-v1-turbo-en";
      break;
  }
  return spec;
}

Result<std::unique_ptr<TextEmbedder>> TextEmbedder::load(const ModelSpec&, const LoadSettings&) {
  return fail("the embedding runner is not part of this build");
}

Result<std::unique_ptr<CrossEncoder>> CrossEncoder::load(const ModelSpec&, const LoadSettings&) {
  return fail("the embedding runner is not part of this build");
}

}  // namespace orv::embed_runner
