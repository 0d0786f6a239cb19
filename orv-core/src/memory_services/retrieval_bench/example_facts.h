// The old example facts of the retrieval golden file: the neutral persona
// of the seeding prompt, which a person may still be grading against.
#pragma once

#include <span>
#include <string_view>

namespace orv::records {
struct GoldenEntry;
}

namespace orv::retrieval_bench {

// Whether any entry expects "cortado" or "biscuit" exactly, ASCII case
// ignored ("Cortado" counts, "cortados" does not).
bool has_example_facts(std::span<const records::GoldenEntry> entries);

// The four-line warning printed before grading such a file, each line
// ended by a line feed.
std::string_view example_facts_warning();

}  // namespace orv::retrieval_bench
