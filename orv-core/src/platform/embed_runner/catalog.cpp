// The models orv runs: public ONNX exports on the model hub.
#include "embed_runner/embed_runner.h"

namespace orv::embed_runner {

// Starts from a default ModelSpec and sets only what differs, so every model keeps revision
// "main", and the first two read "last_hidden_state". The switch has no default: an enumerator
// without a case would come back with an empty repo.
ModelSpec catalog_spec(CatalogModel model) {
  ModelSpec s;
  switch (model) {
    case CatalogModel::MiniLmL6Quantized:
      s.repo = "Xenova/all-MiniLM-L6-v2";
      s.onnx_file = "onnx/model_quantized.onnx";
      s.extra_files = {"tokenizer.json", "config.json"};
      s.pooling = Pooling::Mean;
      s.dim = 384;
      break;
    case CatalogModel::BgeSmallQuantized:
      s.repo = "Xenova/bge-small-en-v1.5";
      s.onnx_file = "onnx/model_quantized.onnx";
      s.extra_files = {"tokenizer.json", "config.json"};
      // The width is 384 here as well, but the text vector is the first token's, not the mean, so
      // the two models' vectors are not interchangeable.
      s.pooling = Pooling::Cls;
      s.dim = 384;
      break;
    case CatalogModel::Gemma300m:
      // The export ends in the model's own pooling and dense layers.
      s.repo = "onnx-community/embeddinggemma-300m-ONNX";
      s.onnx_file = "onnx/model.onnx";
      // The weights sit outside the model file, which refers to them by relative path, so both
      // have to be fetched.
      s.extra_files = {"onnx/model.onnx_data", "tokenizer.json", "config.json"};
      s.pooling = Pooling::Pooled;
      s.dim = 768;
      s.output_name = "sentence_embedding";
      break;
    case CatalogModel::RerankBgeBase:
      s.repo = "BAAI/bge-reranker-base";
      s.onnx_file = "onnx/model.onnx";
      s.extra_files = {"tokenizer.json", "config.json"};
      // Rerankers leave dim at 0 and read one logit per pair.
      s.output_name = "logits";
      break;
    case CatalogModel::RerankBgeV2M3:
      s.repo = "onnx-community/bge-reranker-v2-m3-ONNX";
      s.onnx_file = "onnx/model_quantized.onnx";
      s.extra_files = {"tokenizer.json", "config.json"};
      s.output_name = "logits";
      break;
    case CatalogModel::RerankJinaTurbo:
      s.repo = "jinaai/jina-reranker-v1-turbo-en";
      s.onnx_file = "onnx/model.onnx";
      s.extra_files = {"tokenizer.json", "config.json"};
      s.output_name = "logits";
      break;
  }
  return s;
}

}  // namespace orv::embed_runner
