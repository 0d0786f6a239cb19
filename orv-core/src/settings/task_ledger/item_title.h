// The short title of a task line, which the ledger's matching compares
// against. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv::task_ledger {

// The task line trimmed, without a leading checklist mark ("- [ ]", "- [x]",
// "- [X]", "- []"), reduced to its bold title ("**...**", else "__...__")
// when that is not empty, else to the part before the first " — ", else
// before the first ":", else kept whole; white-space runs become one space,
// and the result is trimmed and in lower case.
std::string item_title(std::string_view text);

// The runs of `text` between Unicode white space, in order (no empty ones).
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace orv::task_ledger
