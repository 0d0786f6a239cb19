// Topic words of a prompt and the topic-key query.
#include "prompt_select/topic_lookup.h"

#include <algorithm>
#include <unordered_set>

#include "daemon_search/search_rows.h"
#include "db/database.h"
#include "prompt_select/text_cut.h"
#include "tokenizer/unicode.h"
#include "util/text.h"

namespace orv::prompt_select {
namespace {

constexpr std::size_t kMaxTopicHits = 12;
constexpr std::size_t kMaxTextChars = 280;
constexpr std::size_t kMaxCountedWords = 40;
constexpr double kWordBonus = 0.000001;

constexpr std::string_view kTopicSqlHead =
    "SELECT DISTINCT mc.text, mc.scope, k.text, COALESCE(mc.valid_at, mc.created_at), mc.chunk_tag "
    "FROM memory_chunk_keys k JOIN memory_chunks mc ON mc.id = k.chunk_id "
    "WHERE mc.invalid_at IS NULL AND (mc.archived = 0 OR mc.pinned = 1) "
    "AND mc.scope NOT LIKE 'capture:ide:%' AND mc.chunk_tag IN (";

std::string topic_sql(std::string_view placeholders, std::size_t patterns) {
  std::string sql(kTopicSqlHead);
  sql += placeholders;
  sql += ") AND (";
  for (std::size_t i = 0; i < patterns; ++i) {
    if (i > 0) sql += " OR ";
    sql += "lower(k.text) LIKE ?";
  }
  sql += ") LIMIT 200";
  return sql;
}

bool names_a_topic_word(std::string_view normalized_key, std::span<const std::string> words) {
  return std::ranges::any_of(words, [&](const std::string& w) {
    return normalized_key.find(" " + w + " ") != std::string_view::npos;
  });
}

double topic_score(double relevance, std::string_view text) {
  const std::size_t words = std::min(inject_select::distinct_token_count(text), kMaxCountedWords);
  return relevance + static_cast<double>(words) * kWordBonus;
}

}  // namespace

std::string normalize_prompt_words(std::string_view prompt, std::span<const SynonymCluster> clusters) {
  const std::string lower = util::to_lower(prompt);
  std::string out = " ";
  auto emit = [&](std::string_view word) {
    for (const SynonymCluster& cluster : clusters)
      if (std::ranges::find(cluster.words, word) != cluster.words.end()) {
        word = cluster.canonical;
        break;
      }
    out += word;
    out += ' ';
  };
  std::size_t start = std::string::npos;
  for (std::size_t i = 0; i < lower.size();) {
    const std::size_t at = i;
    if (tokenizer::unicode::is_alphanumeric(tokenizer::unicode::next(lower, i))) {
      if (start == std::string::npos) start = at;
    } else if (start != std::string::npos) {
      emit(std::string_view(lower).substr(start, at - start));
      start = std::string::npos;
    }
  }
  if (start != std::string::npos) emit(std::string_view(lower).substr(start));
  return out;
}

std::string normalize_prompt_words(std::string_view prompt) {
  return normalize_prompt_words(prompt, inject_select::inject_config().synonyms);
}

std::vector<SynonymCluster> matched_clusters(std::string_view normalized,
                                             std::span<const SynonymCluster> clusters) {
  std::vector<SynonymCluster> out;
  for (const SynonymCluster& cluster : clusters)
    if (normalized.find(" " + cluster.canonical + " ") != std::string_view::npos) out.push_back(cluster);
  return out;
}

std::vector<std::string> topic_like_patterns(std::span<const SynonymCluster> clusters) {
  std::vector<std::string> out;
  for (const SynonymCluster& cluster : clusters)
    for (const std::string& word : cluster.words) {
      if (cluster.canonical == "spouse" && util::ascii_iequals(word, "partner")) continue;
      const std::string lowered = util::to_lower(word);
      out.push_back(lowered + "%");
      out.push_back("% " + lowered + "%");
    }
  return out;
}

std::string tag_placeholders(std::size_t tags) {
  std::string out;
  for (std::size_t i = 0; i < tags; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

Result<std::vector<InjectCandidate>> topic_key_lookup(db::Database& memory_db, const TopicQuery& query) {
  const InjectConfig& config = query.config ? *query.config : inject_select::inject_config();
  const std::string sql = topic_sql(query.tag_placeholders, query.like_patterns.size());
  return memory_db.with([&](db::Connection& c) -> Result<std::vector<InjectCandidate>> {
    auto st = c.cached(sql);
    if (!st) return fail(st.error());
    int index = 1;
    for (const std::string& tag : config.topic_tags)
      if (auto b = st->bind(index++, tag); !b) return fail(b.error());
    for (const std::string& pattern : query.like_patterns)
      if (auto b = st->bind(index++, pattern); !b) return fail(b.error());

    std::vector<InjectCandidate> hits;
    std::unordered_set<std::string> seen;
    auto note_label = [&](const std::string& text, const std::optional<std::string>& tag,
                          const std::optional<std::string>& date) {
      if (query.labels) daemon_search::record_age_label(*query.labels, text, tag, date, std::nullopt);
    };
    for (;;) {
      auto more = st->step();
      if (!more) return fail(more.error());
      if (!*more) break;
      auto fact = st->read_text(0);
      auto key = st->read_text(2);
      auto date = st->read_optional_text(3);
      if (!fact || !key || !date) continue;
      auto scope = st->read_text(1);
      auto tag = st->read_optional_text(4);
      const std::optional<std::string> chunk_tag = tag ? *tag : std::nullopt;

      if (!names_a_topic_word(normalize_prompt_words(*key, config.synonyms), query.topic_words)) continue;
      std::string text = first_chars(daemon_search::clean_memory_text(one_line(*fact)), kMaxTextChars);
      if (text.empty()) continue;
      if (!seen.insert(util::to_lower(text)).second) continue;

      auto twin = std::ranges::find_if(
          hits, [&](const InjectCandidate& kept) { return inject_select::near_duplicate(kept.text, text); });
      if (twin != hits.end()) {
        if (inject_select::prefer_text(twin->text, text)) {
          note_label(text, chunk_tag, *date);
          twin->text = std::move(text);
        }
        continue;
      }
      if (hits.size() >= kMaxTopicHits) continue;
      note_label(text, chunk_tag, *date);
      InjectCandidate hit;
      hit.score = topic_score(config.topic_key_relevance, text);
      hit.text = std::move(text);
      hit.chunk_scope = scope ? *std::move(scope) : std::string();
      hit.created_at = *std::move(date);
      hits.push_back(std::move(hit));
    }
    return hits;
  });
}

}  // namespace orv::prompt_select
