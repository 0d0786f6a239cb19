// `mem prompt`; see prompt.h.
#include "cli/mem/prompt.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <filesystem>

#include "agents/inbox.h"
#include "agents/outbox.h"
#include "brain/presence.h"
#include "cli/context/hook_memories.h"
#include "cli/mem/open_memory_db.h"
#include "cli/shared_routines.h"
#include "cli/stdin_reader.h"
#include "config/memory_config.h"
#include "db/database.h"
#include "memory/embedding_model.h"
#include "memory_cache/search_with_cache.h"
#include "memory_flush/prompt_buffer.h"
#include "project/output.h"
#include "prompt_hook/prompt_search_wait.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::cli::mem {
namespace {

namespace fs = std::filesystem;

// Takes an assistant's hook payload from standard input, buffers its prompt and, on request,
// answers with one JSON object of matching memories. The payload is parsed and buffered first; the
// query then passes through the search, the confidence gate and the section builder, and a fresh
// outbox entry is added behind the result. A step that fails leaves its part out of the block, and
// the command still returns success.
constexpr std::size_t kMemoryLimit = 10;

// The value is not looked at, so DEBUG=0 turns the extra lines on as well.
bool debug() { return env::get("DEBUG").has_value(); }

void print_gate_line(const std::vector<memory::SearchResult>& hits, std::size_t words, const PromptGate& gate) {
  // The first hit is taken as the top one; no maximum is searched for.
  const double top_score = hits.empty() ? 0 : hits.front().score;
  const double top_cosine = hits.empty() ? 0 : hits.front().raw_vector_sim.value_or(0);
  project::print_error_text(
      fmt::format("[hook-prompt] word_count={} raw_results={} kept_after_threshold={} threshold={:.3} "
                  "top_score={:.4} top_cosine={:.4} cosine_floor={:.3} low_confidence={}\n",
                  words, hits.size(), gate.kept.size(), gate.threshold, top_score, top_cosine, gate.floor,
                  gate.low_confidence));
}

// The memories section for `query`, searched in memory.db; empty when the
// file, the presence or the search fails.
std::string search_section(db::Database& memory, const std::string& query) {
  auto presence = brain::Presence::detect(context::working_folder());
  if (!presence) return {};
  auto hits = memory_cache::search_with_cache(memory, nullptr, *presence, query, kMemoryLimit, std::nullopt,
                                              std::nullopt);
  if (!hits) return {};
  const PromptGate gate = prompt_gate(*hits, query, prompt_cosine_floor(env::get("ORV_MEMORY_COSINE_FLOOR")));
  // The words are counted as the gate counts them, so the line shows the number that chose the
  // threshold.
  if (debug()) print_gate_line(*hits, util::white_space_words(query).size(), gate);
  return memories_section(gate);
}

}  // namespace

std::optional<std::string> buffer_hook_prompt(const nlohmann::json& payload) {
  memory_flush::BufferedHookPrompt hook = memory_flush::buffer_hook_event(payload, context::working_folder());
  if (!hook.text) return std::nullopt;
  if (!hook.buffered) {
    // The text was recognised but not buffered. Returning none also keeps it from serving as a
    // search query in place of a missing "prompt".
    if (debug())
      project::print_error_text(fmt::format("[mem prompt] skipping system prompt ({} chars)\n", hook.text->size()));
    return std::nullopt;
  }
  if (debug()) project::print_error_text(fmt::format("[mem prompt] buffered prompt ({} chars)\n", hook.text->size()));
  // The text is a member of a local object, which a plain return would copy; the move comes last
  // because the line above still reads its size.
  return std::move(hook.text);
}

double prompt_cosine_floor(std::optional<std::string_view> setting) {
  // The daemon's parse of the variable; only the default differs by model,
  // and this command keeps the default model's.
  return prompt_hook::cosine_floor(setting, memory::embeddings::kDefaultModel);
}

PromptGate prompt_gate(const std::vector<memory::SearchResult>& hits, std::string_view query, double floor) {
  PromptGate gate;
  // Threshold and floor are set before the early return, so that the debug line can show them for
  // a closed gate too.
  gate.threshold = prompt_hook::gate_threshold(util::white_space_words(query).size());
  gate.floor = floor;
  // Only the first hit decides. With a floor of 0.3, a first cosine of 0.29 closes the gate
  // whatever the later hits carry, 0.3 passes, and a first hit without a similarity leaves it
  // open.
  if (!hits.empty() && hits.front().raw_vector_sim && floor > *hits.front().raw_vector_sim) {
    gate.low_confidence = true;
    return gate;
  }
  for (const auto& hit : hits)
    if (hit.score > gate.threshold) gate.kept.push_back(hit);
  return gate;
}

std::string memories_section(const PromptGate& gate) {
  // This test must precede the one for an empty list: a closed gate keeps no hits either, and the
  // notice would be lost.
  if (gate.low_confidence)
    return "### Relevant Memories\n"
           "> _Memory search returned no high-confidence matches for this query._\n\n";
  if (gate.kept.empty()) return {};
  std::string out = "### Relevant Memories\n";
  bool fenced = false;
  // The flag is shared by all the lines, so the rules are added once after the list however many
  // hits were fenced.
  for (const auto& hit : gate.kept) out += context::memory_line(hit, util::trim(hit.text), fenced);
  out += "\n";
  if (fenced) out += std::string(context::untrusted_rules()) + "\n\n";
  return out;
}

Status prompt(const fs::path& memory_db, bool read_stdin, bool with_memories) {
  std::string query;
  if (read_stdin) {
    // The time limit keeps a caller that never closes its end from holding up the hook.
    const std::string input = read_stdin_with_limit(std::chrono::seconds(5));
    if (!input.empty())
      if (auto payload = util::parse_json(input)) {
        if (payload->is_object())
          if (const auto it = payload->find("prompt"); it != payload->end() && it->is_string())
            query = it->get<std::string>();
        // Buffering happens whether or not memories are wanted, so it has to come before the early
        // return below.
        auto buffered = buffer_hook_prompt(*payload);
        // The payload's own "prompt" is searched as it came; the buffered text, which may stem
        // from "content", is used only when that is missing or empty.
        if (query.empty() && buffered) query = std::move(*buffered);
      }
  }
  if (!with_memories) return {};

  std::string block;
  const std::uint64_t ttl = context::insight_ttl_secs();
  // Without a query the database is not opened and the outbox is not read, and the answer carries
  // an empty block.
  if (!query.empty())
    if (auto memory = open_memory_db(memory_db)) {
      block += search_section(**memory, query);
      if (auto entry = agent::read_outbox(context::working_folder(), ttl)) block += "### orv Agent\n" + *entry + "\n\n";
    }
  try {
    project::print_text(nlohmann::json{{"additional_context", block}}.dump());
  } catch (const std::exception&) {
    // A block that is not UTF-8 cannot be written as JSON: the empty answer
    // keeps the hook going.
    project::print_text("{\"additional_context\":\"\"}");
  }
  return {};
}

}  // namespace orv::cli::mem
