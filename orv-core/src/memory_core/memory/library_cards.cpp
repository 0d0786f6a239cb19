// Routing cards: the records of a card in memory.db, the readers of their
// rows, and the one-call generator that writes them.
#include "memory/library_cards.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <variant>

#include "channel/utf8.h"
#include "config/memory_config.h"
#include "db/database.h"
#include "db/probes.h"
#include "db/record_transaction.h"
#include "llm/llm_complete.h"
#include "memory/embeddings.h"
#include "memory/keygen.h"
#include "memory/search_db.h"
#include "memory/sync.h"
#include "memory/vector_legs.h"
#include "structured/call_lane.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory::cards {
namespace {

// Body text is what has a scope other than the card's. Without that test a card would be fed into
// its own next version, since it shares the document's path. Ordering by start_line keeps document
// order, which the even sampling of excerpts relies on.
constexpr std::string_view kBodyChunks =
    "SELECT id, text FROM memory_chunks WHERE path = ?1 AND scope != ?2 AND archived = 0 "
    "ORDER BY start_line";
constexpr std::string_view kBodyTexts =
    "SELECT text FROM memory_chunks WHERE path = ?1 AND scope != ?2 AND archived = 0 "
    "ORDER BY start_line";
// The COALESCE turns a missing card into an empty text, so a source found by topic is still listed
// before it has a card.
constexpr std::string_view kTopicRow =
    "SELECT s.id, s.display_name, s.kind, s.chunk_count, "
    "COALESCE((SELECT c.text FROM memory_chunks c WHERE c.path = s.source_key AND c.scope = ?2 "
    "LIMIT 1), '') FROM memory_sources s WHERE s.source_key = ?1";
// Gives one row per question key, so a source comes back as many times as it has keys;
// card_cosines folds them into one value.
constexpr std::string_view kCardKeys =
    "SELECT s.id, k.embedding FROM memory_chunk_keys k JOIN memory_chunks c ON c.id = k.chunk_id "
    "JOIN memory_sources s ON s.source_key = c.path WHERE k.kind = ?1 AND c.archived = 0";
// The LEFT JOIN keeps cards that were stored without a vector; an inner join would hide them from
// the list.
constexpr std::string_view kCardRows =
    "SELECT s.id, s.display_name, s.kind, s.chunk_count, c.text, e.embedding FROM memory_chunks c "
    "JOIN memory_sources s ON s.source_key = c.path LEFT JOIN memory_embeddings e ON e.chunk_id = "
    "c.id WHERE c.scope = ?1 AND c.archived = 0";

// Together with kExcerptChars this bounds the excerpt text of one request: 24 excerpts of 700
// characters are at most 16,800 characters.
constexpr std::size_t kMaxExcerpts = 24;
constexpr std::size_t kExcerptChars = 700;
constexpr std::size_t kMaxAnswers = 12;

// The key names here are the ones read_card looks up, so a renamed key has to change in both
// places. The excerpt numbers asked for in `derived_from` are those user_message prints.
constexpr std::string_view kSystemPrompt =
    "You write ROUTING CARDS for documents in a personal memory system. A card's job is to help "
    "decide WHICH DOCUMENT to open — not to summarize it well.\n\n"
    "Rules:\n"
    "1. Be EXTRACTIVE. Every claim must be supported by wording in the excerpts. No free "
    "paraphrase, no inferred purpose, no outside knowledge.\n"
    "2. If the excerpts are too thin, too garbled or too incoherent to card honestly, set "
    "sufficient=false with a short reason. REFUSING IS CORRECT AND EXPECTED: an invented card "
    "misroutes every related query and nobody notices.\n"
    "3. `answers` are the routing keys: questions a person would actually type that this document "
    "can answer, phrased as natural questions.\n"
    "4. `not_about` names adjacent topics the document does NOT cover; a card without it "
    "over-triggers.\n"
    "5. `derived_from` lists the excerpt numbers your claims came from.\n\n"
    "Return JSON only, using EXACTLY these keys — do not rename them:\n"
    "{\"sufficient\": true, \"title\": \"…\", \"what\": \"…\", \"answers\": [\"…\"], "
    "\"entities\": [\"…\"], \"not_about\": \"…\", \"derived_from\": [1,2]}\n"
    "To decline:\n"
    "{\"sufficient\": false, \"reason\": \"…\"}";

// The first `max_chars` characters of `text`.
std::string_view first_chars(std::string_view text, std::size_t max_chars) {
  return channel::first_scalars_view(text, max_chars);
}

// The key tables are made on first use; a card writer makes them when a
// file has none yet.
Status ensure_keys(db::Connection& c) {
  if (db::has_memory_chunk_keys_table(c)) return {};
  return keygen::ensure_key_tables(c);
}

// The caller names T because the lambda's result is converted to Result<T>. Each use is its own
// visit to the database, so two calls in a row are not one atomic step.
template <class T>
Result<T> locked(db::Database& db, auto&& op) {
  return db.with([&](db::Connection& c) -> Result<T> { return op(c); });
}

// The reply's keys joined by ",", or "not a JSON object".
std::string joined_keys(const nlohmann::json& reply) {
  // Lists key names without their values, because the text ends up in the stored reason for a
  // skipped card. The JSON type sorts its keys, so a reply with `what` and `answers` gives
  // "answers,what".
  if (!reply.is_object()) return "not a JSON object";
  std::string out;
  for (const auto& [key, value] : reply.items()) {
    if (!out.empty()) out += ',';
    out += key;
  }
  return out;
}

// The reply's keys each in double quotes, as the rejection line shows them.
std::string quoted_keys(const nlohmann::json& reply) {
  if (!reply.is_object()) return "(not a JSON object)";
  std::string out = "[";
  for (const auto& [key, value] : reply.items()) {
    if (out.size() > 1) out += ", ";
    out += util::quoted(key);
  }
  return out + "]";
}

struct Excerpt {
  std::string chunk_id;
  std::string text;
};

// Up to 24 chunks are all taken; beyond that 24 are picked at even distances. With 60 chunks the
// step is 2.5 and the indexes are 0, 2, 5, 7 and so on up to 57. The step is then above 1, so no
// chunk is picked twice, and the last index stays below the count.
std::vector<Excerpt> choose_excerpts(std::vector<std::pair<std::string, std::string>> chunks) {
  std::vector<Excerpt> out;
  if (chunks.size() <= kMaxExcerpts) {
    for (auto& [id, text] : chunks) out.push_back({std::move(id), std::move(text)});
    return out;
  }
  const double step = static_cast<double>(chunks.size()) / static_cast<double>(kMaxExcerpts);
  for (std::size_t i = 0; i < kMaxExcerpts; ++i) {
    auto& [id, text] = chunks[static_cast<std::size_t>(std::floor(static_cast<double>(i) * step))];
    out.push_back({id, text});
  }
  return out;
}

// Numbers the excerpts from 1, the range read_card accepts as citations. Each text is cut first
// and trimmed afterwards, so it can come out shorter than the limit.
std::string user_message(std::string_view display_name, std::string_view kind,
                         const std::vector<Excerpt>& excerpts) {
  std::string out = fmt::format("\nDocument: {}\nType: {}\nExcerpts ({} shown):\n\n", display_name,
                                kind, excerpts.size());
  for (std::size_t i = 0; i < excerpts.size(); ++i)
    out +=
        fmt::format("[{}] {}\n\n", i + 1, util::trim(first_chars(excerpts[i].text, kExcerptChars)));
  out +=
      "Write the routing card for this document, or set sufficient=false if these excerpts cannot "
      "support an honest one.";
  return out;
}

// The lane's answer, or the plain completion's JSON object when the lane
// fails.
Result<nlohmann::json> ask_for_card(const config::memory_config::MemoryConfig& config,
                                    std::string_view user) {
  auto laned = structured::call_lane(config, user, kSystemPrompt, "document_card");
  if (laned) return std::move(*laned);
  // The lane's error shows up only here, under DEBUG; the caller sees an error only if the plain
  // completion fails as well.
  if (std::getenv("DEBUG") != nullptr)
    std::cerr << "[cards] structured lane unavailable (" << laned.error().chain()
              << "); using salvage path\n";
  auto reply = llm::llm_complete(config, user, kSystemPrompt);
  if (!reply) return fail(reply.error().context("card llm_completion"));
  auto object = extract_json_object(*reply);
  if (!object) return fail(unparseable_card_error(reply->size()));
  return std::move(*object);
}

struct Card {
  std::string title;
  std::string what;
  std::vector<std::string> answers;
  std::vector<std::string> entities;
  std::string not_about;
};

// A missing key, a value of another type and a blank string all come out as "", so callers need a
// single emptiness test.
std::string text_member(const nlohmann::json& reply, std::string_view key) {
  auto it = reply.find(key);
  if (it == reply.end() || !it->is_string()) return "";
  return std::string(util::trim(it->get_ref<const std::string&>()));
}

// The card of the reply, or the reason it is declined.
std::variant<Card, std::string> read_card(const nlohmann::json& reply, std::size_t excerpt_count) {
  // Checks run from refusal to detail, and the first that fails gives the reason. `sufficient`
  // must be the boolean true: a missing key or the string "true" declines the card. Past this
  // block the reply is known to be an object, which the value() calls below need because they
  // throw on other types.
  const bool object = reply.is_object();
  auto sufficient = object ? reply.find("sufficient") : reply.end();
  if (!object || sufficient == reply.end() || !sufficient->is_boolean() ||
      !sufficient->get<bool>()) {
    auto reason = object ? reply.find("reason") : reply.end();
    if (object && reason != reply.end() && reason->is_string()) return reason->get<std::string>();
    return std::string("generator declined without a reason");
  }
  Card card;
  card.answers = string_list(reply.value("answers", nlohmann::json()));
  // Keeps the first 12 in the reply's order. The cut comes before the questions are embedded or
  // stored, so it also bounds the number of keys.
  if (card.answers.size() > kMaxAnswers) card.answers.resize(kMaxAnswers);
  if (card.answers.empty())
    return fmt::format("card has no routing questions — it could never be matched (returned: {})",
                       joined_keys(reply));
  // Accepts other names for the same member and takes the first non-blank one: an empty `what`
  // beside a `summary` of "Tax forms" gives "Tax forms".
  for (std::string_view key : {"what", "summary", "description", "about"}) {
    card.what = text_member(reply, key);
    if (!card.what.empty()) break;
  }
  if (card.what.empty())
    return fmt::format(
        "card has no `what` — nothing to show the model or the operator (returned: {})",
        joined_keys(reply));
  // One citation in range is enough. With 3 excerpts, [0, 7, 2] passes because of the 2, while [0,
  // 4] is declined; a value such as 2.0 is no integer and is passed over.
  bool cited = false;
  if (auto from = reply.find("derived_from"); from != reply.end() && from->is_array()) {
    for (const auto& item : *from) {
      if (!item.is_number_integer()) continue;
      // Signed and unsigned numbers are compared in their own type, so a huge unsigned value
      // cannot wrap to a negative one and a negative one cannot wrap to a huge one.
      if (item.is_number_unsigned()
              ? item.get<std::uint64_t>() >= 1 && item.get<std::uint64_t>() <= excerpt_count
              : item.get<std::int64_t>() >= 1 &&
                    item.get<std::int64_t>() <= static_cast<std::int64_t>(excerpt_count))
        cited = true;
    }
  }
  if (!cited) return std::string("card cites no excerpts — untraceable, so not stored");
  card.title = text_member(reply, "title");
  // A missing title does not decline the card, unlike missing answers, `what` or citations.
  if (card.title.empty()) card.title = "Untitled document";
  card.entities = string_list(reply.value("entities", nlohmann::json()));
  card.not_about = text_member(reply, "not_about");
  return card;
}

// Writes the answers as "- " lines, the form bullet_items reads. Entities and the not-about line
// are left out when empty, so no bare label appears in the text that gets embedded.
std::string card_text(const Card& card, std::string_view kind, std::int64_t chunks) {
  std::string out = fmt::format("# {}\n\nkind: {} · {} chunks\n\nwhat: {}\n\nanswers:\n",
                                card.title, kind, chunks, card.what);
  for (const auto& answer : card.answers) out += fmt::format("- {}\n", answer);
  if (!card.entities.empty())
    out += fmt::format("\nentities: {}\n", fmt::join(card.entities, ", "));
  if (!card.not_about.empty()) out += fmt::format("\nnot about: {}\n", card.not_about);
  return out;
}

// Records the refusal on the source and reports it as an outcome, not an error; an error here
// means the state could not be written. A card and keys stored earlier are not touched.
Result<CardOutcome> decline(db::Database& db, std::string_view source_key, std::string reason) {
  if (auto s = set_card_state(db, source_key, "insufficient", reason); !s) return fail(s.error());
  return CardOutcome{
      .kind = CardOutcome::Kind::Declined, .questions = 0, .reason = std::move(reason)};
}

}  // namespace

// ---- Pure routines ----

nlohmann::ordered_json card_hit_json(const CardHit& hit) {
  // `score` is present even without a value, as null, while `cosine`, `via` and `evidence` are
  // left out when unset. The ordered type keeps the members in the order they are assigned.
  nlohmann::ordered_json out;
  out["source_id"] = hit.source_id;
  out["display_name"] = hit.display_name;
  out["kind"] = hit.kind;
  out["chunk_count"] = hit.chunk_count;
  out["card"] = hit.card;
  out["score"] = hit.score ? nlohmann::ordered_json(*hit.score) : nlohmann::ordered_json(nullptr);
  if (hit.cosine) out["cosine"] = *hit.cosine;
  if (hit.via) out["via"] = *hit.via;
  if (hit.evidence) out["evidence"] = *hit.evidence;
  return out;
}

std::vector<float> decode_f32_blob(std::span<const std::byte> blob) {
  return search::decode_embedding(blob);
}

// 64-bit FNV-1a, with the multiplication wrapping as unsigned arithmetic does. The cast to
// unsigned char matters for non-ASCII text: a negative char would spread its sign into the upper
// bits. The hex is not padded, so it can have fewer than 16 digits; an empty text gives
// "cbf29ce484222325".
std::string fnv1a_hex(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char ch : text) {
    hash ^= static_cast<unsigned char>(ch);
    hash *= 0x100000001b3ULL;
  }
  return fmt::format("{:x}", hash);
}

// Reads the run of bullets at the start of `block` and stops at the first line that is not one. A
// bullet with nothing after it is skipped without ending the run, so "- a", "- ", "- b", a blank
// line and "- c" give a and b.
std::vector<std::string> bullet_items(std::string_view block) {
  std::vector<std::string> out;
  std::string_view rest = block;
  while (!rest.empty()) {
    const std::string_view line = util::next_line(rest);
    if (line.size() < 2 || !line.starts_with("- ")) break;
    const std::string_view item = util::trim(line.substr(2));
    if (!item.empty()) out.emplace_back(item);
  }
  return out;
}

Error unparseable_card_error(std::size_t reply_chars) {
  return Error(fmt::format("card: no parseable JSON in {} chars", reply_chars));
}

// Anything but an array gives an empty list, and items that are not strings or are blank are
// dropped. Order and duplicates stay as they were.
std::vector<std::string> string_list(const nlohmann::json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& item : value) {
    if (!item.is_string()) continue;
    const std::string_view text = util::trim(item.get_ref<const std::string&>());
    if (!text.empty()) out.emplace_back(text);
  }
  return out;
}

// Looks for the object inside the reply, so that text around the braces does not spoil the parse.
// Broken JSON comes back as a discarded value instead of an exception, and then as nothing.
std::optional<nlohmann::json> extract_json_object(std::string_view reply) {
  const auto span = util::outer_span(reply, '{', '}');
  if (!span) return std::nullopt;
  auto parsed = nlohmann::json::parse(*span, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// ---- Row readers ----

std::vector<std::string> collect_text_rows(db::Statement& cursor) {
  std::vector<std::string> out;
  for (;;) {
    auto row = cursor.step();
    // A failed step ends the cursor: stepping again would restart the
    // statement and could read the same rows forever.
    if (!row || !*row) break;
    if (auto text = cursor.read_text(0)) out.push_back(std::move(*text));
  }
  return out;
}

// Passes over rows whose id or text cannot be read. A failed step ends the rows in the same way as
// the last row does, so the caller cannot tell the two apart.
std::optional<std::pair<std::string, std::string>> next_id_text_row(db::Statement& cursor) {
  for (;;) {
    auto row = cursor.step();
    if (!row || !*row) return std::nullopt;
    auto id = cursor.read_text(0);
    auto text = cursor.read_text(1);
    if (id && text) return std::pair(std::move(*id), std::move(*text));
  }
}

// A row needs its first five columns and is skipped when one cannot be read. The embedding is
// optional: without a readable blob the row is still returned, with no vector.
std::optional<CardRow> next_card_row(db::Statement& cursor) {
  for (;;) {
    auto row = cursor.step();
    if (!row || !*row) return std::nullopt;
    auto id = cursor.read_int(0);
    auto name = cursor.read_text(1);
    auto kind = cursor.read_text(2);
    auto chunks = cursor.read_int(3);
    auto text = cursor.read_text(4);
    if (!id || !name || !kind || !chunks || !text) continue;
    CardRow out{.id = *id,
                .display_name = std::move(*name),
                .kind = std::move(*kind),
                .chunk_count = *chunks,
                .text = std::move(*text),
                .embedding = std::nullopt};
    if (auto blob = cursor.read_blob(5)) out.embedding.emplace(blob->begin(), blob->end());
    return out;
  }
}

// ---- Records under the caller's lock ----

Result<std::int64_t> count_body_chunks(db::Connection& c, std::string_view source_key) {
  // Counts archived body chunks too, unlike body_chunks and body_texts, so the number can be
  // higher than the rows those return.
  return c.query_int("SELECT COUNT(*) FROM memory_chunks WHERE path = ?1 AND scope != ?2",
                     source_key, kCardScope);
}

Result<std::vector<std::pair<std::string, std::string>>> body_chunks(db::Connection& c,
                                                                     std::string_view source_key) {
  auto st = c.cached(kBodyChunks);
  if (!st) return fail(st.error());
  if (auto b = st->bind_all(source_key, kCardScope); !b) return fail(b.error());
  std::vector<std::pair<std::string, std::string>> out;
  while (auto row = next_id_text_row(*st)) out.push_back(std::move(*row));
  return out;
}

Result<std::vector<std::string>> body_texts(db::Connection& c, std::string_view source_key) {
  auto st = c.cached(kBodyTexts);
  if (!st) return fail(st.error());
  if (auto b = st->bind_all(source_key, kCardScope); !b) return fail(b.error());
  return collect_text_rows(*st);
}

// Replaces the card's chunk, settles its embedding and clears its old question keys. These are
// several statements that belong together, which is why commit_card runs them inside one write
// transaction.
Status store_card_chunk(db::Connection& c, std::string_view source_key, std::string_view card_id,
                        std::string_view text, std::optional<std::span<const float>> embedding) {
  std::optional<std::string> valid_at;
  // The card takes over a valid_at found on one of the document's body chunks. When none has one,
  // or the query fails, the card is stored without it.
  if (auto v = c.query_optional_text(
          "SELECT valid_at FROM memory_chunks WHERE path = ?1 AND scope != ?2 AND valid_at IS NOT "
          "NULL LIMIT 1",
          source_key, kCardScope))
    valid_at = std::move(*v);
  const std::string hash = fnv1a_hex(text);
  // Replacing the chunk row deletes its embedding through the foreign key's
  // cascade; without a new vector the earlier one is put back.
  std::optional<std::pair<std::vector<std::byte>, std::string>> kept;
  // This has to be read before the chunk is replaced, as the cascade removes the row. The model
  // name is kept beside the vector, because the old vector may come from a model other than the
  // active one.
  if (!embedding) {
    auto e = c.prepare("SELECT embedding, model FROM memory_embeddings WHERE chunk_id = ?1");
    if (!e) return fail(e.error());
    if (auto b = e->bind(1, card_id); !b) return b;
    auto row = e->step();
    if (!row) return fail(row.error());
    if (*row) {
      auto blob = e->read_blob(0);
      auto model = e->read_text(1);
      if (blob && model)
        kept.emplace(std::vector<std::byte>(blob->begin(), blob->end()), std::move(*model));
    }
  }
  // A card belongs to no line of the document, so both line numbers are 0. The fixed card id makes
  // a second run replace the row instead of adding another.
  auto st = c.prepare(
      "INSERT OR REPLACE INTO memory_chunks (id, path, start_line, end_line, text, hash, model, "
      "extractor_backend, scope, chunk_tag, valid_at) VALUES (?1, ?2, 0, 0, ?3, ?4, ?5, 'card', "
      "?6, "
      "NULL, ?7)");
  if (!st) return fail(st.error());
  if (auto b = st->bind_all(card_id, source_key, text, hash, embeddings::active_model_id(),
                            kCardScope, valid_at);
      !b)
    return b;
  if (auto r = st->step(); !r) return fail(r.error());
  if (embedding) {
    const std::string blob = keygen::vector_blob(*embedding);
    auto e = c.prepare(
        "INSERT OR REPLACE INTO memory_embeddings (chunk_id, embedding, model) VALUES (?1, ?2, "
        "?3)");
    if (!e) return fail(e.error());
    if (auto b = e->bind(1, card_id); !b) return b;
    if (auto b = e->bind(2, std::as_bytes(std::span(blob))); !b) return b;
    if (auto b = e->bind(3, embeddings::active_model_id()); !b) return b;
    if (auto r = e->step(); !r) return fail(r.error());
  } else if (kept) {
    // A plain INSERT is enough because the cascade has just removed the old row for this chunk.
    auto e =
        c.prepare("INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES (?1, ?2, ?3)");
    if (!e) return fail(e.error());
    if (auto b = e->bind(1, card_id); !b) return b;
    if (auto b = e->bind(2, std::span<const std::byte>(kept->first)); !b) return b;
    if (auto b = e->bind(3, kept->second); !b) return b;
    if (auto r = e->step(); !r) return fail(r.error());
  }
  if (auto s = ensure_keys(c); !s) return s;
  // Removes the keys of the earlier card, so insert_card_keys has to run after this function.
  // Going from five questions to three would otherwise leave the keys numbered 3 and 4 behind.
  if (auto n = c.execute("DELETE FROM memory_chunk_keys WHERE chunk_id = ?1", card_id); !n)
    return fail(n.error());
  return {};
}

Status insert_card_keys(db::Connection& c, std::string_view card_id,
                        const std::vector<std::string>& questions,
                        const std::optional<std::vector<std::vector<float>>>& vectors) {
  // Without vectors no key is written. As store_card_chunk has already cleared the old ones, the
  // card then has no keys at all.
  if (!vectors) return {};
  if (auto s = ensure_keys(c); !s) return s;
  const std::string model = embeddings::active_model_id();
  // Pairs question i with vector i and stops at the shorter list. The ids count from 0: the card
  // "card:notes.md" gets "card:notes.md#c0", "card:notes.md#c1" and so on.
  for (std::size_t i = 0; i < questions.size() && i < vectors->size(); ++i) {
    const std::string id = fmt::format("{}#c{}", card_id, i);
    const std::string blob = keygen::vector_blob((*vectors)[i]);
    // Replacing through a delete keeps the key's full-text mirror row in step
    // (the delete trigger removes it; a REPLACE conflict would not fire it).
    if (auto n = c.execute("DELETE FROM memory_chunk_keys WHERE id = ?1", id); !n)
      return fail(n.error());
    auto st = c.prepare(
        "INSERT INTO memory_chunk_keys (id, chunk_id, kind, text, embedding, model) VALUES (?1, "
        "?2, "
        "?3, ?4, ?5, ?6)");
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(id, card_id, kCardKeyKind, questions[i]); !b) return b;
    if (auto b = st->bind(5, std::as_bytes(std::span(blob))); !b) return b;
    if (auto b = st->bind(6, model); !b) return b;
    if (auto r = st->step(); !r) return fail(r.error());
    // The mirror row takes the rowid of the key just inserted, which ties the two together. No
    // other insert may come between them, since last_insert_rowid() reports the latest one on this
    // connection.
    if (auto n = c.execute("INSERT INTO memory_key_fts (rowid, chunk_id, text) VALUES (?1, ?2, ?3)",
                           c.last_insert_rowid(), card_id, questions[i]);
        !n)
      return fail(n.error());
  }
  return {};
}

// Writes both columns at once, so a new state does not keep the reason of an earlier one. A
// source_key that matches no row changes nothing and still counts as success.
Status set_card_state(db::Connection& c, std::string_view source_key, std::string_view state,
                      std::optional<std::string_view> reason) {
  auto n = c.execute(
      "UPDATE memory_sources SET card_state = ?1, card_skipped_reason = ?2 WHERE source_key = ?3",
      state, reason, source_key);
  if (!n) return fail(n.error());
  return {};
}

Result<std::pair<std::string, std::string>> source_title(db::Connection& c,
                                                         std::int64_t source_id) {
  auto st = c.prepare("SELECT display_name, source_key FROM memory_sources WHERE id = ?1");
  if (!st) return fail(st.error());
  if (auto b = st->bind(1, source_id); !b) return fail(b.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  // An unknown id is an error with the no-rows code, so callers can tell it from a source whose
  // name is empty.
  if (!*row) return fail(Error(std::string(db::kNoRowsMessage), db::kNoRowsCode));
  auto name = st->read_text(0);
  if (!name) return fail(name.error());
  auto key = st->read_text(1);
  if (!key) return fail(key.error());
  return std::pair(std::move(*name), std::move(*key));
}

// ---- Records under the database's lock ----

Result<std::int64_t> count_body_chunks(db::Database& db, std::string_view source_key) {
  // The lambda passes a Connection, which selects the overload above that expects the lock to be
  // held. The other wrappers in this section work the same way.
  return locked<std::int64_t>(db,
                              [&](db::Connection& c) { return count_body_chunks(c, source_key); });
}

Result<std::vector<std::pair<std::string, std::string>>> body_chunks(db::Database& db,
                                                                     std::string_view source_key) {
  return locked<std::vector<std::pair<std::string, std::string>>>(
      db, [&](db::Connection& c) { return body_chunks(c, source_key); });
}

Result<std::vector<std::string>> body_texts(db::Database& db, std::string_view source_key) {
  return locked<std::vector<std::string>>(
      db, [&](db::Connection& c) { return body_texts(c, source_key); });
}

Status store_card_chunk(db::Database& db, std::string_view source_key, std::string_view card_id,
                        std::string_view text, std::optional<std::span<const float>> embedding) {
  return locked<void>(db, [&](db::Connection& c) {
    return store_card_chunk(c, source_key, card_id, text, embedding);
  });
}

Status insert_card_keys(db::Database& db, std::string_view card_id,
                        const std::vector<std::string>& questions,
                        const std::optional<std::vector<std::vector<float>>>& vectors) {
  return locked<void>(
      db, [&](db::Connection& c) { return insert_card_keys(c, card_id, questions, vectors); });
}

Status set_card_state(db::Database& db, std::string_view source_key, std::string_view state,
                      std::optional<std::string_view> reason) {
  return locked<void>(
      db, [&](db::Connection& c) { return set_card_state(c, source_key, state, reason); });
}

Result<std::pair<std::string, std::string>> source_title(db::Database& db, std::int64_t source_id) {
  return locked<std::pair<std::string, std::string>>(
      db, [&](db::Connection& c) { return source_title(c, source_id); });
}

// Scores each source by its best matching question. A source without a readable key is missing
// from the map rather than present with 0.
Result<std::unordered_map<std::int64_t, double>> card_cosines(db::Database& db,
                                                              std::span<const float> query) {
  return locked<std::unordered_map<std::int64_t, double>>(
      db, [&](db::Connection& c) -> Result<std::unordered_map<std::int64_t, double>> {
        std::unordered_map<std::int64_t, double> best;
        if (!db::has_memory_chunk_keys_table(c)) return best;  // no key was ever written
        auto st = c.cached(kCardKeys);
        if (!st) return fail(st.error());
        if (auto b = st->bind(1, kCardKeyKind); !b) return fail(b.error());
        std::vector<float> key;
        for (;;) {
          auto row = st->step();
          // A failed step is reported here, unlike in the row readers above, so a partial map is
          // not returned as a full one.
          if (!row) return fail(row.error());
          if (!*row) break;
          auto id = st->read_int(0);
          auto blob = st->read_blob(1);
          if (!id || !blob) continue;
          key = decode_f32_blob(*blob);
          const double cosine = search::unclamped_cosine(query, key);
          // The first key sets the value and later ones can only raise it: 0.31, 0.78, 0.55 ends
          // at 0.78. Setting it from the first key, not from 0, keeps a negative best cosine as it
          // is.
          auto [it, added] = best.try_emplace(*id, cosine);
          if (!added && cosine > it->second) it->second = cosine;
        }
        return best;
      });
}

Result<std::vector<CardHit>> topic_card_hits(db::Database& db, const TopicHits& hits) {
  return locked<std::vector<CardHit>>(db, [&](db::Connection& c) -> Result<std::vector<CardHit>> {
    auto st = c.prepare(kTopicRow);
    if (!st) return fail(st.error());
    std::vector<CardHit> out;
    for (const auto& [source_key, found] : hits) {
      // One prepared statement serves all topics. SQLite refuses new bindings on a statement that
      // has been stepped and not reset, so the reset comes first.
      if (auto r = st->reset(); !r) return fail(r.error());
      if (auto b = st->bind_all(source_key, kCardScope); !b) return fail(b.error());
      auto row = st->step();
      if (!row) return fail(row.error());
      // A topic whose source has no row is left out; a column that cannot be read fails the whole
      // call.
      if (!*row) continue;
      auto id = st->read_int(0);
      if (!id) return fail(id.error());
      auto name = st->read_text(1);
      if (!name) return fail(name.error());
      auto kind = st->read_text(2);
      if (!kind) return fail(kind.error());
      auto chunks = st->read_int(3);
      if (!chunks) return fail(chunks.error());
      auto card = st->read_text(4);
      if (!card) return fail(card.error());
      out.push_back(CardHit{.source_id = *id,
                            .display_name = std::move(*name),
                            .kind = std::move(*kind),
                            .chunk_count = *chunks,
                            .card = std::move(*card),
                            .score = found.first,
                            .cosine = found.first,
                            .via = "topic",
                            .evidence = found.second});
    }
    return out;
  });
}

// ---- The card's commit ----

Status commit_card(db::Database& db, const CardWrite& card) {
  // The id depends on the source key alone, so a new card replaces the one before it. Inside the
  // transaction the chunk goes first, because storing it clears the old keys; the new keys follow,
  // and the state turns to "carded" once both are written.
  const std::string card_id = "card:" + card.source_key;
  return db.with([&](db::Connection& c) {
    return db::in_write_transaction<void>(c, [&](db::Connection& tx) -> Status {
      std::optional<std::span<const float>> vector;
      if (card.embedding) vector = std::span<const float>(*card.embedding);
      if (auto s = store_card_chunk(tx, card.source_key, card_id, card.text, vector); !s) return s;
      if (auto s = insert_card_keys(tx, card_id, card.questions, card.question_vectors); !s)
        return s;
      return set_card_state(tx, card.source_key, "carded", std::nullopt);
    });
  });
}

// ---- Generation ----

Result<CardOutcome> generate_card(db::Database& db,
                                  const config::memory_config::MemoryConfig& config,
                                  std::string_view source_key, std::string_view display_name,
                                  std::string_view kind) {
  // The database is entered separately for each read and write, so it is not held during the slow
  // model and embedding calls. The document may therefore change between the excerpts being read
  // and the card being committed.
  auto chunks = body_chunks(db, source_key);
  if (!chunks) return fail(chunks.error());
  if (chunks->empty()) return decline(db, source_key, "no body chunks to card");

  const std::vector<Excerpt> excerpts = choose_excerpts(std::move(*chunks));
  auto reply = ask_for_card(config, user_message(display_name, kind, excerpts));
  // A failed request is an error and leaves the source's card state as it was. A reply that
  // read_card turns down is recorded as declined instead.
  if (!reply) return fail(reply.error());

  auto read = read_card(*reply, excerpts.size());
  if (auto* reason = std::get_if<std::string>(&read)) {
    // Printed before the reason is moved into decline() on the next step.
    std::cerr << fmt::format("[cards] rejected {}: {} — returned keys: {}\n", display_name, *reason,
                             quoted_keys(*reply));
    return decline(db, source_key, std::move(*reason));
  }
  Card& card = std::get<Card>(read);

  CardWrite write;
  write.source_key = std::string(source_key);
  // If the count cannot be read the card says 0 chunks; that alone does not stop the card from
  // being written.
  write.text = card_text(card, kind, count_body_chunks(db, source_key).value_or(0));
  write.questions = card.answers;

  // Embedding runs before the commit and without the lock; a failure only
  // leaves the card without its vector or without keys.
  const std::string card_doc[] = {write.text};
  if (auto v = sync::default_embedder().embed_documents(card_doc); v && v->size() == 1)
    write.embedding = std::move(v->front());
  // Takes the vectors only when there is one for every question, so that position i means the same
  // question in both lists. Otherwise the card is stored without keys.
  if (auto v = embeddings::embed_for_cards(card.answers); v && v->size() == card.answers.size())
    write.question_vectors = std::move(*v);

  if (auto s = commit_card(db, write); !s) return fail(s.error());
  // Reports the number of questions on the card, which is not lowered when their vectors failed
  // and no keys were stored.
  return CardOutcome{
      .kind = CardOutcome::Kind::Carded, .questions = card.answers.size(), .reason = {}};
}

}  // namespace orv::memory::cards

namespace orv::memory::library {

// Returns the cards that are not archived, with or without a vector, in the order SQLite yields
// them, as the query sets none. Rows next_card_row cannot read are missing from the list.
Result<std::vector<cards::CardRow>> list_card_rows(db::Database& db) {
  return db.with([](db::Connection& c) -> Result<std::vector<cards::CardRow>> {
    auto st = c.cached(cards::kCardRows);
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, cards::kCardScope); !b) return fail(b.error());
    std::vector<cards::CardRow> out;
    while (auto row = cards::next_card_row(*st)) out.push_back(std::move(*row));
    return out;
  });
}

}  // namespace orv::memory::library
