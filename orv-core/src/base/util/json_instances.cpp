// The one compiled copy of nlohmann's parser and writer (see json_instances.h).
#include "util/json_instances.h"

namespace nlohmann::detail {
template class lexer<json, iterator_input_adapter<const char*>>;
template class parser<json, iterator_input_adapter<const char*>>;
template class lexer<json, iterator_input_adapter<std::string::const_iterator>>;
template class parser<json, iterator_input_adapter<std::string::const_iterator>>;
template class json_sax_dom_parser<json>;
template class json_sax_dom_callback_parser<json>;
template class serializer<json>;
template class serializer<ordered_json>;
}  // namespace nlohmann::detail
