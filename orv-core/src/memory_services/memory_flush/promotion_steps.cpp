// The retirement switch, the curator and the shared writing steps of the
// promotion passes.
#include "memory_flush/promotion_steps.h"

#include <fmt/format.h>

#include "config/memory_config.h"
#include "llm/llm_complete.h"
#include "llm/provider_limit.h"
#include "memory/line_measures.h"
#include "memory/promotion_lines.h"
#include "memory/top_k.h"
#include "memory_flush/compact.h"
#include "project/output.h"
#include "util/atomic_write.h"
#include "util/env.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::memory_flush {
namespace {

constexpr std::string_view kRetiredReason =
    "MEMORY.md is rendered from memory.db since 2026-08-16 (PLAN-DYNAMIC-MEMORY-MD) \u2014 the daemon "
    "rewrites the whole file every 60s, so anything this writes is erased. Use `mem render` to see the "
    "rendering and `mem pin` to make a fact stick. Set ORV_ALLOW_RETIRED_MEMORY_PROMOTE=1 to run it "
    "anyway (debugging only).";

constexpr std::string_view kCuratorSystem =
    "You are curating a permanent memory file for an AI system called orv.\n"
    "\n"
    "You get two inputs:\n"
    "1. The current MEMORY.md (always-injected context)\n"
    "2. Recent daily memory logs\n"
    "\n"
    "Your job: select ONLY the memories from the daily logs that are durable and important enough to live in MEMORY.md permanently.\n"
    "\n"
    "Criteria for promotion:\n"
    "- Decisions that affect future behavior (architecture, tool choices, workflow patterns)\n"
    "- User preferences that should always be respected (communication style, autonomy level)\n"
    "- Principles or philosophies that guide the system's identity\n"
    "- Important facts about the user or project that last long-term\n"
    "- Recurring patterns or lessons learned that prevent future mistakes\n"
    "\n"
    "Do NOT promote:\n"
    "- Session-specific bugs or fixes (unless they reveal a recurring pattern)\n"
    "- Transient observations or one-time events\n"
    "- Anything already in MEMORY.md (no duplicates)\n"
    "- Implementation details that change\n"
    "\n"
    "Output format:\n"
    "- Only bullet points starting with \"- \"\n"
    "- Prefixes like \"Decision:\", \"Preference:\", \"Always:\", \"Never:\", \"Important:\", \"Principle:\" when appropriate\n"
    "- No preamble, no explanation\n"
    "- If nothing deserves promotion, output exactly NONE";

// A line of a reply or a log without its bullet marks: trimmed, every
// leading '-' then every leading '*' removed, trimmed again.
std::string_view cleaned_item(std::string_view line) {
  line = util::trim(line);
  while (!line.empty() && line.front() == '-') line.remove_prefix(1);
  while (!line.empty() && line.front() == '*') line.remove_prefix(1);
  return util::trim(line);
}

bool heading_present(std::string_view body, std::string_view heading, HeadingMatch match) {
  if (match == HeadingMatch::Anywhere) return body.find(heading) != std::string_view::npos;
  std::string_view rest = body;
  while (!rest.empty())
    if (util::next_line(rest) == heading) return true;
  return false;
}

}  // namespace

bool allow_retired_promote() {
  const auto value = env::get("ORV_ALLOW_RETIRED_MEMORY_PROMOTE");
  return value && (*value == "1" || *value == "yes" || *value == "true");
}

std::string retired_message(std::string_view command) {
  return fmt::format("`{}` is retired. {}", command, kRetiredReason);
}

std::string_view curator_system_prompt() { return kCuratorSystem; }

std::vector<std::string> parse_curator_reply(std::string_view reply) {
  const std::string_view trimmed = util::trim(reply);
  if (trimmed.empty() || trimmed == "NONE") return {};
  std::vector<std::string> items;
  std::string_view rest = reply;
  while (!rest.empty()) {
    const std::string_view item = cleaned_item(util::next_line(rest));
    if (item.size() > 10) items.emplace_back(item);
  }
  return items;
}

Result<std::vector<std::string>> curator_prompt(const config::memory_config::MemoryConfig& config,
                                                std::string_view current_memory,
                                                std::string_view daily_text) {
  const std::string prompt = fmt::format(
      "Current MEMORY.md:\n---\n{}\n---\n\nRecent daily memory logs:\n---\n{}\n---\n\n"
      "Select items from the daily logs that deserve permanent promotion to MEMORY.md:",
      current_memory, daily_text);
  auto reply = llm::llm_complete(config, prompt, kCuratorSystem);
  if (!reply) return std::unexpected(reply.error());
  return parse_curator_reply(*reply);
}

std::vector<std::string> heuristic_items(std::string_view daily_text) {
  static constexpr std::string_view kPrefixes[] = {"Decision:", "Preference:", "User prefers:",
                                                   "Always:",   "Never:",      "Important:"};
  std::vector<std::string> items;
  std::string_view rest = daily_text;
  while (!rest.empty()) {
    const std::string_view item = cleaned_item(util::next_line(rest));
    if (item.size() <= 15) continue;
    for (auto prefix : kPrefixes) {
      if (item.starts_with(prefix)) {
        items.emplace_back(item);
        break;
      }
    }
  }
  return items;
}

Curated curate(const config::memory_config::MemoryConfig& config, std::string_view current_memory,
               std::string_view daily_text, std::string_view pass) {
  Curated out;
  auto items = curator_prompt(config, current_memory, daily_text);
  if (items) {
    out.items = std::move(*items);
    return out;
  }
  const std::string message = items.error().message();
  if (llm::is_provider_limited(message)) {
    out.limited = message;
    return out;
  }
  project::print_error_text(fmt::format(
      "[{}] WARN: LLM extraction failed ({}), falling back to heuristic. Heuristic output is untagged "
      "and will pollute daily files if this happens repeatedly \u2014 investigate the underlying "
      "error.\n",
      pass, message));
  // The sync after the write records this as the backend of the new memory.
  env::set("ORV_MEMORY_EXTRACTOR_BACKEND", "heuristic");
  out.items = heuristic_items(daily_text);
  out.heuristic = true;
  return out;
}

std::string current_memory_text(const AutoMemoryDoc& doc) {
  std::string text;
  text.reserve(doc.head.size() + doc.body.size() + doc.tail.size() + 2);
  text += doc.head;
  text += '\n';
  text += doc.body;
  text += '\n';
  text += doc.tail;
  return text;
}

memory::search::PromotionMeasures promotion_measures() {
  memory::search::PromotionMeasures m;
  // The selection lower-cases the candidate only; word_overlap compares
  // bytes, so the held line is lower-cased here.
  m.lexical_similarity = [](std::string_view candidate, std::string_view held) {
    return word_overlap(candidate, util::to_lower(held));
  };
  m.semantic_duplicate = memory::semantic_duplicate;
  m.line_quality = importance_weight;
  m.top_k = memory::memory_top_k();
  return m;
}

MemoryFile read_memory_file(const std::filesystem::path& workspace) {
  MemoryFile file;
  file.path = workspace / "MEMORY.md";
  if (auto text = util::read_file(file.path)) file.text = std::move(*text);
  file.doc = parse_auto_memory_doc(file.text);
  file.migration = render_auto_memory_doc(file.doc) != file.text;
  return file;
}

Status write_memory_file(const MemoryFile& file, std::string_view text) {
  return util::write_file_atomically(file.path, text);
}

std::string summary_line(std::string_view mode, const PromotionSummary& s) {
  return fmt::format(
      "[orv-mem {}] daily_bytes={} delta_bytes={} llm_returned={} heuristic={} deduped={} wrote={} "
      "migration={} action={}\n",
      mode, s.daily_bytes, s.delta_bytes, s.llm_returned, s.heuristic, s.deduped, s.wrote, s.migration,
      s.action);
}

Status write_promotion(MemoryFile& file, const std::vector<std::string>& items, std::string_view stamp,
                       HeadingMatch match, PromotionSummary& summary) {
  // Nothing to add: the file is still rewritten when it is not in normal form.
  auto settle = [&](std::string_view noop) -> Status {
    if (!file.migration) {
      summary.action = noop;
      return {};
    }
    if (auto written = write_memory_file(file, render_auto_memory_doc(file.doc)); !written)
      return written;
    summary.action = "migration-only";
    return {};
  };

  if (items.empty()) return settle("noop:no-llm-items");
  const std::vector<std::string> selected =
      memory::search::select_promotion_lines(items, current_memory_text(file.doc), promotion_measures());
  summary.deduped = selected.size();
  if (selected.empty()) return settle("noop:all-dups");
  const std::string heading = fmt::format("{}{}", kPromotedHeading, stamp);
  if (heading_present(file.doc.body, heading, match)) return settle("noop:idempotent");

  std::string bullets;
  for (const std::string& item : selected) {
    if (!bullets.empty()) bullets += '\n';
    bullets += "- ";
    bullets += item;
  }
  AutoMemoryDoc doc = file.doc;
  if (!doc.body.empty() && !doc.body.ends_with('\n')) doc.body += '\n';
  doc.body += fmt::format("\n{}\n\n{}\n", heading, bullets);
  doc.normalise_body();
  if (auto written = write_memory_file(file, render_auto_memory_doc(doc)); !written) return written;
  file.doc = std::move(doc);
  summary.wrote = selected.size();
  summary.action = "appended";
  return {};
}

}  // namespace orv::memory_flush
