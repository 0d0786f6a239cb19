// The inject selection and its text helpers.
#include "inject_select/select_memories.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <memory>

#include "inject_select/inject_config.h"
#include "inject_select/is_denied.h"
#include "memory/text_similarity.h"
#include "util/text.h"

namespace orv::inject_select {
namespace {

// Scores this close to a band's first candidate count as the same band.
constexpr double kBandWidth = 0.03;
// A kept near duplicate takes the newcomer's better-worded text only when
// its own score is at most this much higher.
constexpr double kPreferMargin = 0.03;

double effective_score(const InjectCandidate& c) { return c.fact_cosine.value_or(c.score); }

bool is_ascii_space(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

std::size_t word_count(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (char ch : text) {
    const bool space = is_ascii_space(ch);
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

std::string_view after(std::string_view text, std::size_t at, std::size_t skip) {
  return text.substr(at + skip);
}

// Leading white space off; the text's end stays as it is.
std::string_view trim_start(std::string_view text) {
  const std::string_view trimmed = util::trim(text);
  if (trimmed.empty()) return {};
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// The candidates' positions [first, last) sorted stably by `better`.
template <class Better>
void stable_sort_range(std::vector<InjectCandidate>& list, std::size_t first, std::size_t last,
                       Better better) {
  std::stable_sort(list.begin() + static_cast<std::ptrdiff_t>(first),
                   list.begin() + static_cast<std::ptrdiff_t>(last), better);
}

bool later_date_first(const InjectCandidate& a, const InjectCandidate& b) {
  if (a.created_at && b.created_at) return *a.created_at > *b.created_at;
  return a.created_at.has_value() && !b.created_at.has_value();
}

// Within one band, a set of bit-identical scores is ordered by effective
// score, its members filling the positions the set held.
void order_exact_ties(std::vector<InjectCandidate>& list, std::size_t first, std::size_t last) {
  std::vector<bool> handled(last - first, false);
  for (std::size_t i = first; i < last; ++i) {
    if (handled[i - first]) continue;
    std::vector<std::size_t> positions{i};
    for (std::size_t j = i + 1; j < last; ++j)
      if (!handled[j - first] && list[j].score == list[i].score) positions.push_back(j);
    for (std::size_t p : positions) handled[p - first] = true;
    if (positions.size() < 2) continue;
    std::vector<InjectCandidate> members;
    for (std::size_t p : positions) members.push_back(std::move(list[p]));
    std::ranges::stable_sort(members, [](const InjectCandidate& a, const InjectCandidate& b) {
      return effective_score(a) > effective_score(b);
    });
    for (std::size_t k = 0; k < positions.size(); ++k) list[positions[k]] = std::move(members[k]);
  }
}

}  // namespace

const std::vector<const re2::RE2*>& secret_shapes() {
  static const std::vector<const re2::RE2*> shapes = [] {
    static const std::array<const char*, 9> patterns = {
        R"((?:^|[^A-Za-z0-9_-])sk-[A-Za-z0-9_-]{20,})",
        R"(ghp_[A-Za-z0-9]{30,})",
        R"(gho_[A-Za-z0-9]{30,})",
        R"(xox[baprs]-[A-Za-z0-9-]{10,})",
        R"(AKIA[0-9A-Z]{16})",
        R"(AIza[0-9A-Za-z_-]{30,})",
        R"(-----BEGIN (?:RSA |EC |OPENSSH |PGP )?PRIVATE KEY)",
        R"(eyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,})",
        R"(\bBearer\s+[A-Za-z0-9._-]{20,})",
    };
    // Owned here for the life of the process; readers share them without a lock.
    static std::vector<std::unique_ptr<re2::RE2>> owned;
    std::vector<const re2::RE2*> out;
    for (const char* p : patterns)
      out.push_back(owned.emplace_back(std::make_unique<re2::RE2>(p)).get());
    return out;
  }();
  return shapes;
}

bool is_leaky(std::string_view text) {
  for (const re2::RE2* shape : secret_shapes())
    if (re2::RE2::PartialMatch(text, *shape)) return true;
  const InjectConfig& config = inject_config();
  if (config.leak_needles.empty()) return false;
  const std::string lowered = util::to_lower(text);
  return std::ranges::any_of(config.leak_needles, [&](const std::string& needle) {
    return lowered.find(util::to_lower(needle)) != std::string::npos;
  });
}

std::optional<std::string> finish_fact_line(std::string_view line) {
  std::string_view v = util::trim(line);
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  v = util::trim(v);
  while (!v.empty() && (v.back() == ',' || v.back() == ';')) v.remove_suffix(1);
  if (word_count(v) < 4 || v.starts_with("---") || v.starts_with('#')) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> extract_fact_line(std::string_view raw) {
  const std::string_view text = util::trim(raw);

  if (auto at = text.find("description:"); at != std::string_view::npos) {
    std::string_view value = trim_start(after(text, at, 12));
    if (value.starts_with('"')) {
      value.remove_prefix(1);
      value = value.substr(0, value.find('"'));
    } else {
      std::size_t end = value.size();
      for (std::string_view stop : {"metadata:", "node_type:", "originSessionId:", "---"})
        end = std::min(end, value.find(stop));
      value = value.substr(0, end);
    }
    return finish_fact_line(value);
  }

  if (auto at = text.find(".md)"); at != std::string_view::npos) {
    const std::string_view rest = after(text, at, 4);
    for (std::string_view dash : {" \u2014 ", " \u2013 ", " - "}) {
      if (auto d = rest.find(dash); d != std::string_view::npos)
        return finish_fact_line(after(rest, d, dash.size()));
    }
  }

  if (text.empty() || !text.starts_with('#')) return std::nullopt;
  std::size_t at = text.find("  - ");
  std::size_t skip = 4;
  if (at == std::string_view::npos) {
    at = text.find(" - ");
    skip = 3;
  }
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view value = util::trim(after(text, at, skip));
  if (value.starts_with('['))
    if (auto close = value.find("] "); close != std::string_view::npos)
      value = trim_start(after(value, close, 2));
  return finish_fact_line(value);
}

bool is_file_like(std::string_view text) { return memory::text_similarity::is_structural(text); }

bool near_duplicate(std::string_view a, std::string_view b) {
  return memory::text_similarity::near_duplicate(a, b);
}

bool prefer_text(std::string_view kept, std::string_view incoming) {
  return memory::text_similarity::is_weaker(kept, incoming);
}

std::size_t distinct_token_count(std::string_view text) {
  return memory::text_similarity::distinct_word_count(text);
}

std::vector<InjectCandidate> select_memories(std::vector<InjectCandidate> candidates, double floor,
                                             double gap, std::size_t cap) {
  const InjectConfig& config = inject_config();

  for (InjectCandidate& c : candidates)
    if (is_file_like(c.text)) c.text = extract_fact_line(c.text).value_or("");

  std::vector<InjectCandidate> list;
  for (InjectCandidate& c : candidates) {
    if (util::trim(c.text).empty()) continue;
    const double margin = c.chunk_scope.starts_with("capture:ide:") ? config.ide_floor_margin : 0.0;
    if (c.score < floor + margin) continue;
    if (is_denied("", c.chunk_scope, {}, config.scope_deny)) continue;
    if (is_leaky(c.text)) continue;
    list.push_back(std::move(c));
  }
  if (list.empty()) return {};

  const double best = std::ranges::max(list, {}, &InjectCandidate::score).score;
  std::erase_if(list, [&](const InjectCandidate& c) { return c.score < best - gap; });
  std::ranges::stable_sort(list, std::ranges::greater{}, &InjectCandidate::score);

  for (std::size_t first = 0; first < list.size();) {
    std::size_t last = first + 1;
    while (last < list.size() && list[first].score - list[last].score <= kBandWidth) ++last;
    stable_sort_range(list, first, last, later_date_first);
    order_exact_ties(list, first, last);
    first = last;
  }

  std::vector<InjectCandidate> kept;
  for (InjectCandidate& c : list) {
    auto twin = std::ranges::find_if(
        kept, [&](const InjectCandidate& k) { return near_duplicate(k.text, c.text); });
    if (twin == kept.end()) {
      kept.push_back(std::move(c));
      continue;
    }
    const bool file_gives_way = is_file_like(twin->text) && !is_file_like(c.text);
    const bool better_words =
        prefer_text(twin->text, c.text) && twin->score - c.score <= kPreferMargin;
    if (file_gives_way || better_words) twin->text = std::move(c.text);
  }
  if (kept.size() > cap) kept.resize(cap);
  return kept;
}

}  // namespace orv::inject_select
