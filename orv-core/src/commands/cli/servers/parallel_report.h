// The reports of the parallel commands: the raw results of a run (time
// against the sequential sum, one block per call, the counts) and the
// summary of an intent run (metrics, primary answers in part, secondary
// answers by size).
//
// The *_text functions build the report; the print_* ones write it to
// standard output. Neither can fail: a value that cannot be written out as
// JSON text simply has no line. Thread-safe.
#pragma once

#include <string>
#include <vector>

#include "context_aggregator/context_aggregator.h"
#include "parallel_executor/parallel_executor.h"

namespace orv::cli::servers {

std::string parallel_results_text(const std::vector<parallel_executor::ToolResult>& results);
void print_parallel_results(const std::vector<parallel_executor::ToolResult>& results);

std::string aggregated_context_text(const context_aggregator::AggregatedContext& context);
void print_aggregated_context(const context_aggregator::AggregatedContext& context);

}  // namespace orv::cli::servers
