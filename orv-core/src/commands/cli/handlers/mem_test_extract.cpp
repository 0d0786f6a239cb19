// Handler of `mem test-extract`: the extraction of a transcript read from
// standard input (15 s at most), shown and not stored. A failed extraction
// ends the run with exit code 1 after its own "extract error:" line.
#include <chrono>
#include <cstdlib>
#include <string>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/test_extract.h"
#include "cli/stdin_reader.h"
#include "project/output.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::TestExtract&, DispatchContext&) {
  const std::string transcript = read_stdin_with_limit(std::chrono::seconds(15));
  if (mem::test_extract(transcript)) return {};
  project::flush_stdout();
  std::exit(1);
}

}  // namespace orv::cli::cmd
