// Page keys of URLs and the page lookup.
#include "memory/page_id.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "db/database.h"
#include "util/text.h"

namespace orv::memory::page_id {

namespace {

// Conversation pages of chat web apps: the key names the conversation and
// nothing else of the URL, so a shared link and the address bar agree.
struct ChatHost {
  std::string_view host;
  std::string_view prefix;
};
// The lookup stops at the first row whose host matches, whether or not its prefix is found, so a
// second row for the same host would have no effect. Each prefix begins and ends with "/", because
// the key is put together as host, prefix and conversation with nothing in between.
constexpr std::array<ChatHost, 8> kChatHosts = {{
    {"chatgpt.com", "/c/"},
    {"chat.openai.com", "/c/"},
    {"claude.ai", "/chat/"},
    {"grok.com", "/chat/"},
    {"gemini.google.com", "/app/"},
    {"copilot.microsoft.com", "/chats/"},
    {"perplexity.ai", "/search/"},
    {"chat.deepseek.com", "/a/chat/s/"},
}};

// Names must be in lower case, as they are compared with a lower-cased key. Keep the array size
// equal to the number of names: a larger size would add empty entries, and these would match pairs
// with an empty key.
constexpr std::array<std::string_view, 20> kTrackingParams = {
    "si",      "ref",     "spm",     "gclid",    "dclid",      "yclid",      "_hsmi",
    "fbclid",  "gbraid",  "wbraid",  "mc_cid",   "mc_eid",     "igshid",     "_hsenc",
    "msclkid", "ref_src", "vero_id", "referrer", "oly_enc_id", "oly_anon_id"};

// Lower-cases the text alone, so `prefix` has to be in lower case already.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && util::ascii_lower(text.substr(0, prefix.size())) == prefix;
}

}  // namespace

std::optional<std::string> strip_scheme(std::string_view url) {
  const std::string_view text = util::trim(url);
  if (starts_with_ignoring_case(text, "https://")) return std::string(text.substr(8));
  if (starts_with_ignoring_case(text, "http://")) return std::string(text.substr(7));
  return std::nullopt;
}

bool keep_query_pair(std::string_view pair) {
  // Without a "=", find gives npos and the whole pair is taken as the key.
  const std::string lower = util::ascii_lower(pair.substr(0, pair.find('=')));
  if (lower.starts_with("utm_")) return false;
  return std::ranges::find(kTrackingParams, lower) == kTrackingParams.end();
}

std::vector<std::string> kept_query_pieces(std::string_view query) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    // The min turns "no further &" into the query's end, which makes the last piece follow the
    // same path as the others. After a closing "&", `start` equals the size and the last piece is
    // empty, so it is skipped and the loop ends.
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view piece = query.substr(start, end - start);
    if (!piece.empty() && keep_query_pair(piece)) out.emplace_back(piece);
    if (end == query.size()) break;
    start = end + 1;
  }
  return out;
}

std::optional<PageId> page_id_for_url(std::string_view url) {
  const auto rest_text = strip_scheme(url);
  if (!rest_text) return std::nullopt;
  // A view into `rest_text`, which has to stay alive for as long as the views cut from it below
  // are in use.
  const std::string_view rest = *rest_text;

  // The host may be followed directly by a query or fragment, as in "example.com?x=1", so a search
  // for "/" alone would not do.
  const std::size_t cut = std::min(rest.find_first_of("#/?"), rest.size());
  std::string_view authority = rest.substr(0, cut);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  authority = util::trim(authority.substr(0, authority.find(':')));
  if (authority.empty()) return std::nullopt;
  std::string host = util::ascii_lower(authority);
  if (host.starts_with("www.")) host.erase(0, 4);

  std::string_view tail = rest.substr(cut);
  // The fragment is removed before the "?" is looked for; otherwise "/docs#a/b?c" would yield a
  // query "c".
  tail = tail.substr(0, tail.find('#'));
  const std::size_t question = tail.find('?');
  std::string path(tail.substr(0, question));
  const std::optional<std::string_view> query =
      question == std::string_view::npos ? std::nullopt : std::optional(tail.substr(question + 1));
  if (path.empty()) path = "/";

  for (const auto& chat : kChatHosts) {
    if (chat.host != host) continue;
    // The prefix may stand anywhere in the path: "/g/g-12/c/abc/" on chatgpt.com gives the
    // conversation "abc" and the key "chatgpt.com/c/abc".
    const std::size_t at = path.find(chat.prefix);
    if (at == std::string::npos) break;
    const std::size_t from = at + chat.prefix.size();
    const std::string conversation = path.substr(from, path.find('/', from) - from);
    if (!conversation.empty()) return PageId{host + std::string(chat.prefix) + conversation, host};
    // With no conversation after the prefix, the URL is treated like an ordinary page:
    // "claude.ai/chat/?q=1" becomes "claude.ai/chat?q=1".
    break;
  }

  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string key = host + path;
  if (query) {
    auto pieces = kept_query_pieces(*query);
    // Sorting whole pieces makes "b=2&a=1" and "a=1&b=2" one key. Repeated pieces stay.
    std::ranges::sort(pieces);
    // If no piece was kept, no "?" is added either, so a URL with tracking parameters alone gets
    // the key of the bare page.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      key += i == 0 ? '?' : '&';
      key += pieces[i];
    }
  }
  return PageId{std::move(key), std::move(host)};
}

Result<std::vector<SearchResult>> query_page_facts(db::Connection& c, std::string_view sql,
                                                   std::string_view first,
                                                   std::optional<std::string_view> second,
                                                   std::int64_t limit) {
  auto st = c.cached(sql);
  if (!st) return fail(st.error());
  const int bound = second ? 3 : 2;
  // Checked before binding because SQLite reads an unbound parameter as NULL, and a comparison
  // with NULL would quietly match no rows.
  if (st->parameter_count() != bound)
    return fail(fmt::format("page facts statement takes {} parameter(s), {} given",
                            st->parameter_count(), bound));
  Status b = second ? st->bind_all(first, *second, limit) : st->bind_all(first, limit);
  if (!b) return fail(b.error());
  std::vector<SearchResult> out;
  for (;;) {
    auto row = st->step();
    // A failure before the first row is the statement's (a cached one
    // meets a changed schema here); after rows it ends the list.
    if (!row && out.empty()) return fail(row.error());
    if (!row || !*row) return out;
    auto id = st->read_text(0);
    auto path = st->read_text(1);
    auto text = st->read_text(2);
    if (!id || !path || !text) continue;
    SearchResult hit;
    hit.chunk_id = std::move(*id);
    hit.path = std::move(*path);
    hit.text = std::move(*text);
    // An unreadable date leaves `created_at` absent and the row is still returned, unlike an
    // unreadable id, path or text.
    if (auto date = st->read_optional_text(3)) hit.created_at = std::move(*date);
    hit.score = 1.0;
    out.push_back(std::move(hit));
  }
}

Result<PageChunks> chunks_for_page(db::Database& db, std::int64_t limit, std::string_view page_key,
                                   std::string_view host) {
  return db.with([&](db::Connection& c) -> Result<PageChunks> {
    PageChunks out;
    // The validity date takes precedence over the creation date, both for the order and for the
    // date returned.
    auto page_rows = query_page_facts(
        c,
        "SELECT id, path, text, COALESCE(valid_at, created_at) FROM memory_chunks "
        "WHERE archived = 0 AND invalid_at IS NULL AND source_url = ?1 AND scope NOT LIKE 'doc:%' "
        "ORDER BY COALESCE(valid_at, created_at) DESC LIMIT ?2",
        page_key, std::nullopt, limit);
    if (!page_rows) return fail(page_rows.error());
    // COALESCE is needed because NULL != ?2 is not true in SQL, so facts stamped with a host but
    // no URL would drop out. Here the host is ?1 and the page key ?2, and the arguments follow
    // that order.
    auto site_rows = query_page_facts(
        c,
        "SELECT id, path, text, COALESCE(valid_at, created_at) FROM memory_chunks "
        "WHERE archived = 0 AND invalid_at IS NULL AND source_host = ?1 AND "
        "COALESCE(source_url,'') != ?2 "
        "AND scope NOT LIKE 'doc:%' ORDER BY COALESCE(valid_at, created_at) DESC LIMIT ?3",
        host, page_key, limit);
    // Either query failing fails the whole lookup; a page list without its site list is not
    // returned.
    if (!site_rows) return fail(site_rows.error());
    out.page = std::move(*page_rows);
    out.site = std::move(*site_rows);
    return out;
  });
}

}  // namespace orv::memory::page_id
