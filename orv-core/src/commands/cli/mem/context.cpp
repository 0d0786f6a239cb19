// `mem context` by the disclosure's kind.
#include "cli/mem/context.h"

#include "cli/mem/row_ids.h"
#include "daemon_search/search_rows.h"
#include "project/output.h"
#include "prompt_select/text_cut.h"
#include "prompt_select/vault_block.h"
#include "tokenizer/unicode.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::cli::mem {
namespace {

using nlohmann::json;

// A bullet is cut by characters, but the block's budget is counted in bytes, so text outside ASCII
// uses up the budget sooner.
constexpr std::size_t kMaxBulletChars = 280;
constexpr std::size_t kMaxBlockBytes = 6000;
constexpr std::string_view kPortableVault = "portable";

// Covers the codes below the blank, 127, and 128 to 159; the no-break space, 160, is the first
// code above them that passes.
bool is_control_code(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

}  // namespace

Status check_host_value(std::string_view host) {
  const std::string valid = util::to_valid_utf8(host);
  bool refused = host.starts_with('-');
  // Checks decoded characters, not bytes: "É" is stored as the bytes 195 and 137, and the second
  // would look like a control code although the character, 201, is allowed. The next call moves i
  // forward, so the loop has no step of its own.
  for (std::size_t i = 0; !refused && i < valid.size();) refused = is_control_code(tokenizer::unicode::next(valid, i));
  if (refused) return fail("--host " + util::quoted(host) + " is not a host id or website");
  return {};
}

void print_context_document(const json& document, std::string_view query, bool as_json) {
  if (as_json) {
    project::print_line(document.dump(2));
    return;
  }
  // A context that is missing, not a string or empty all read as no match, so documents without a
  // block need no case of their own.
  auto it = document.find("context");
  if (it != document.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
    project::print_line(it->get_ref<const std::string&>());
  else
    project::print_line("(no memory matched '" + std::string(query) + "')");
}

Status vault_context(std::string_view query, std::string_view vault, std::size_t limit,
                     const std::filesystem::path& memory_db, bool as_json, bool all_memory,
                     const prompt_select::Search& search) {
  prompt_select::VaultBlockRequest request{.query = std::string(query),
                                           .vault = std::string(vault),
                                           .limit = limit,
                                           .memory_db = memory_db,
                                           .all_memory = all_memory};
  auto document = prompt_select::vault_context_block(request, search);
  if (!document) return fail(std::move(document.error()));
  print_context_document(*document, query, as_json);
  return {};
}

// Walks the rows in the order given and builds the bullets and the items side by side, so bullet n
// and item n come from the same row. A row that is no object or has no text is treated as empty
// and dropped.
json principal_document(std::string_view principal, const daemon_search::SearchRows& rows) {
  json items = json::array();
  std::vector<std::string> bullets;
  std::size_t used = 0;
  for (const json& row : rows) {
    std::string raw;
    if (row.is_object())
      if (auto it = row.find("text"); it != row.end() && it->is_string()) raw = it->get<std::string>();
    const std::string cleaned =
        daemon_search::clean_memory_text(prompt_select::one_line(util::trim(raw)));
    // Dropped before the budget is touched, so empty rows cost nothing.
    if (cleaned.empty()) continue;
    std::string text = prompt_select::first_chars(cleaned, kMaxBulletChars);
    // Ends the loop instead of passing over the row, so a shorter row further down cannot take the
    // place of an earlier one. With full bullets, 21 x 280 = 5880 fits and a 22nd would make 6160.
    // The budget counts the texts alone, without the "- ", the line feeds, the header or the
    // fences.
    if (used + text.size() > kMaxBlockBytes) break;
    used += text.size();
    bullets.push_back("- " + text);
    // A row without a string id keeps its place with a null, so the ids stay in step with the
    // bullets.
    json id = nullptr;
    if (row.is_object())
      if (auto it = row.find("chunk_id"); it != row.end() && it->is_string()) id = *it;
    items.push_back(json{{"id", std::move(id)}, {"in_vault", true}, {"text", std::move(text)}});
  }
  std::string block;
  // Without bullets the block stays empty, with no fences or header, which lets the text output
  // say that nothing matched.
  if (!bullets.empty()) {
    block = std::string(prompt_select::kContextOpen) + "\n" + std::string(kCircleHeader);
    for (const std::string& bullet : bullets) block += "\n" + bullet;
    block += "\n" + std::string(prompt_select::kContextClose);
  }
  json document = json::object();
  document["bullets"] = bullets.size();
  // Must come before the items are moved into the document below, which would leave nothing to
  // read the ids from.
  document["chunk_ids"] = row_ids(items);
  document["context"] = block;
  document["items"] = std::move(items);
  document["principal"] = std::string(principal);
  document["tier"] = "circle";
  return document;
}

// The reason shows in the JSON answer alone; the empty context makes the text answer the usual "no
// memory matched" line.
json nothing_document(std::string_view reason) {
  return json{{"bullets", 0},       {"chunk_ids", json::array()}, {"context", ""},
              {"items", json::array()}, {"reason", std::string(reason)}, {"tier", "nothing"}};
}

Status context(const ContextRequest& request, const prompt_select::Search& search) {
  using Kind = hosts::Disclosure::Kind;
  const hosts::Disclosure& disclosure = request.decision.disclosure;
  // Vault, everything and nothing are finished inside the switch; a circle and a principal leave
  // it and share the search below.
  switch (disclosure.kind) {
    case Kind::Vault:
      return vault_context(request.query, disclosure.name, request.top_k, request.memory_db, request.json,
                           request.all_memory, search);
    case Kind::Everything:
      return vault_context(request.query, kPortableVault, request.top_k, request.memory_db, request.json,
                           request.all_memory, search);
    case Kind::Nothing:
      print_context_document(nothing_document(request.decision.reason), request.query, request.json);
      return {};
    case Kind::Circle:
    case Kind::Principal: break;
  }
  // A circle's name is a bare id and needs the prefix; a principal's name is used as it stands.
  const std::string principal =
      disclosure.kind == Kind::Circle ? "principal:circle:" + disclosure.name : disclosure.name;
  // The request's all_memory is not handed on here, so it cannot widen a principal's search.
  daemon_search::SearchRequest asked;
  asked.query = request.query;
  asked.limit = request.top_k;
  asked.principal = principal;
  asked.memory_db = request.memory_db;
  // An empty search function means the daemon; tests pass their own.
  auto rows = search ? search(asked) : daemon_search::search_via_daemon(asked);
  if (!rows) return fail(std::move(rows.error()));
  print_context_document(principal_document(principal, *rows), request.query, request.json);
  return {};
}

}  // namespace orv::cli::mem
