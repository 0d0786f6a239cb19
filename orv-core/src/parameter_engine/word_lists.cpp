/*
 * Finds no words in any text: splitters and collectors return empty lists, both word tests are
 * false, and no memory line is produced. query_words, capability_words and query_keywords forward
 * to split_ascii_words, collect_capabilities and collect_keywords, so a change in those shows
 * through them. remove_word leaves its list as it is.
 */
#include "parameter_engine/word_lists.h"

#include "util/json_instances.h"

namespace orv::parameter_engine {

std::vector<std::string_view> split_words(std::string_view) { return {}; }
std::vector<std::string> split_ascii_words(std::string_view) { return {}; }
bool is_capability_word(std::string_view) { return false; }
bool is_meaningful_word(std::string_view) { return false; }
std::vector<std::string> collect_keywords(std::string_view) { return {}; }
std::vector<std::string> collect_capabilities(std::string_view) { return {}; }
std::vector<std::string> query_words(std::string_view q) { return split_ascii_words(q); }
std::vector<std::string> capability_words(std::string_view q) { return collect_capabilities(q); }
std::vector<std::string> query_keywords(std::string_view q) { return collect_keywords(q); }
std::optional<std::string> memory_line(const nlohmann::json&) { return std::nullopt; }
std::vector<std::string> memory_lines(const std::vector<nlohmann::json>&) { return {}; }
void remove_word(std::vector<std::string>&, std::string_view) {}

}  // namespace orv::parameter_engine
