// The last-heading test of Markdown logs.
#include "gateway_extractor/last_heading.h"

#include "util/text.h"

namespace orv::gateway_extractor {

bool last_heading_differs(std::string_view text, std::string_view heading) {
  std::size_t end = text.size();
  while (true) {
    const std::size_t nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    const std::string_view line = util::trim(text.substr(start, end - start));
    if (line.starts_with("## ")) return line != util::trim(heading);
    if (start == 0) return true;
    end = nl;
  }
}

}  // namespace orv::gateway_extractor
