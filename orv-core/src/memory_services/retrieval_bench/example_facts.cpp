/*
 * Checks whether a golden file's entries still expect one of two example answers, and supplies the
 * fixed warning for that case.
 */
#include "retrieval_bench/example_facts.h"

#include "records/bench_records.h"
#include "util/text.h"

namespace orv::retrieval_bench {

bool has_example_facts(std::span<const records::GoldenEntry> entries) {
  for (const records::GoldenEntry& entry : entries) {
    for (const std::string& item : entry.expect) {
      if (util::ascii_iequals(item, "cortado") || util::ascii_iequals(item, "biscuit")) return true;
    }
  }
  return false;
}

std::string_view example_facts_warning() {
  // The view points at a string literal and so stays valid; the test repeats this text in full, so
  // change both together.
  return "! This golden file still holds the old EXAMPLE facts (cortado / Biscuit).\n"
         "  They belong to the prompt's neutral persona, not to you, so any score\n"
         "  below is about someone else's memory. Replace them, or delete the file\n"
         "  and re-seed. `orv-core mem health` needs no curation at all.\n";
}

}  // namespace orv::retrieval_bench
