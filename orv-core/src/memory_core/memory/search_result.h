// One hit of the hybrid memory search, the parts of its score and the
// question-key match that lifted it, as the daemon's `search` answer carries
// them under "results". Read with config::json_record (read_value for the
// parsed answer line, read_text for text) and written with
// json_record::to_json; keys keep the declared order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::memory {

// Plain records that describe themselves to JSON code through a fields() template. Each call in it
// pairs a key with a member passed by reference, and the call order sets both the key order and
// the item positions of the array form. A SearchResult may hold a ScoreBreakdown, which may hold a
// KeyHit. Adding, removing or moving a call therefore changes what is written and how arrays are
// read.
struct KeyHit {
  static constexpr std::string_view kName = "KeyHit";
  static constexpr bool kStrictArray = true;
  std::string key_text;
  double key_cosine = 0;
  std::optional<double> fact_cosine;
  bool lifted = false;
  double boost = 0;
  void fields(auto& f) {
    f.required("key_text", key_text);
    f.required("key_cosine", key_cosine);
    // Between the other two kinds: an object may leave the key out, but an array must have an item
    // in this place, even if it is null.
    f.item_required("fact_cosine", fact_cosine);
    f.required("lifted", lifted);
    f.required("boost", boost);
  }
  friend bool operator==(const KeyHit&, const KeyHit&) = default;
};

struct ScoreBreakdown {
  static constexpr std::string_view kName = "ScoreBreakdown";
  static constexpr bool kStrictArray = true;
  std::optional<double> cosine;
  double rrf_base = 0;
  double recency = 0;
  double category = 0;
  double signal_bonus = 0;
  std::optional<double> reranker_logit;
  double scope_boost = 0;
  double tag_bias = 0;
  double pin_boost = 0;
  double trust_mult = 1.0;
  // hide_demoted_rows drops a row whose dup_mult or superseded_mult is below 1, so the default of
  // 1.0 counts as not demoted.
  double dup_mult = 1.0;
  double importance_mult = 1.0;
  double use_mult = 1.0;
  double age_mult = 1.0;
  double superseded_mult = 1.0;
  double final_score = 0;
  std::optional<KeyHit> key_hit;
  std::optional<std::string> rerank;
  void fields(auto& f) {
    f.item_required("cosine", cosine);
    f.required("rrf_base", rrf_base);
    f.required("recency", recency);
    f.required("category", category);
    f.required("signal_bonus", signal_bonus);
    f.item_required("reranker_logit", reranker_logit);
    f.required("scope_boost", scope_boost);
    f.required("tag_bias", tag_bias);
    f.required("pin_boost", pin_boost);
    // The multipliers may be missing and then keep their 1.0, yet final_score after them is
    // required. An array that stops after nine items is therefore reported with length 15, the
    // position of final_score counted from zero.
    f("trust_mult", trust_mult);
    f("dup_mult", dup_mult);
    f("importance_mult", importance_mult);
    f("use_mult", use_mult);
    f("age_mult", age_mult);
    f("superseded_mult", superseded_mult);
    f.required("final_score", final_score);
    f("key_hit", key_hit);
    f("rerank", rerank);
  }
  friend bool operator==(const ScoreBreakdown&, const ScoreBreakdown&) = default;
};

struct SearchResult {
  static constexpr std::string_view kName = "SearchResult";
  static constexpr bool kStrictArray = true;
  std::string chunk_id;
  std::string path;
  std::string text;
  double score = 0;
  std::optional<double> raw_vector_sim;
  bool reranked = false;
  std::optional<ScoreBreakdown> score_breakdown;
  std::optional<std::string> chunk_tag;
  std::optional<std::string> chunk_scope;
  std::optional<std::string> scope_label;
  std::optional<std::string> chunk_project;
  std::optional<std::string> created_at;
  bool pinned = false;
  std::optional<std::string> principal_id;
  std::optional<std::string> source_ref;
  // Position matters in the array form: ["c","p","t",0.5,null,true] sets reranked because it is
  // the sixth call. A new key placed in the middle would shift the meaning of every later item.
  void fields(auto& f) {
    f.required("chunk_id", chunk_id);
    f.required("path", path);
    f.required("text", text);
    f.required("score", score);
    f("raw_vector_sim", raw_vector_sim);
    // The key may be missing, which leaves false, but an explicit null is an error because the
    // member is not an optional.
    f("reranked", reranked);
    f("score_breakdown", score_breakdown);
    f("chunk_tag", chunk_tag);
    f("chunk_scope", chunk_scope);
    f("scope_label", scope_label);
    f("chunk_project", chunk_project);
    f("created_at", created_at);
    f("pinned", pinned);
    f("principal_id", principal_id);
    f("source_ref", source_ref);
  }
  // Doubles are compared exactly, so a record holding a NaN is not equal even to itself.
  friend bool operator==(const SearchResult&, const SearchResult&) = default;
};

}  // namespace orv::memory
