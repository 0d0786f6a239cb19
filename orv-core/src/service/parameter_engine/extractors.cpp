// Reading extractors.toml through the shared record reader.
#include "parameter_engine/extractors.h"

namespace orv::parameter_engine {

namespace tr = config::toml_record;

tr::Read<ExtractionPattern> ExtractionPattern::read_node(const tr::Node& n) {
  // Tried in order, the string form first; a failure of the table form is
  // not shown, only that neither form fits.
  if (n.kind() == tr::Node::Kind::String) return ExtractionPattern{n.string()};
  if (n.kind() == tr::Node::Kind::Table) {
    if (auto structured = tr::from_node<StructuredPattern>(n)) {
      return ExtractionPattern{*std::move(structured)};
    }
  }
  return std::unexpected(tr::Failure{
      "data did not match any variant of untagged enum ExtractionPattern", n.position()});
}

Result<ExtractionConfig> parse_extraction_config(std::string_view text) {
  auto config = tr::from_text<ExtractionConfig>(text);
  if (!config) return fail(tr::describe(config.error(), text));
  return *std::move(config);
}

}  // namespace orv::parameter_engine
