// The post-processors of tokenizer files, all read into one template form:
// for one text and for a pair, the run of special ids and text slots, each
// with its type id.
#include <nlohmann/json.hpp>

#include "tokenizer/components.h"

namespace orv::tokenizer {
namespace {

// Wraps the ids of one text or a pair by walking a list of items, each being either a text slot or
// a run of special ids. The factory translates every supported JSON form into two such lists, one
// for a single text and one for a pair, so Templated is the only class that runs. A non-null
// second text selects the pair list, both for counting the added ids and for building the
// Encoding. Ids, type ids and attention mask are filled to the same length.
struct Item {
  int slot = -1;  // 0 for the first text, 1 for the second, -1 for special ids
  Ids special;
  std::int64_t type_id = 0;
};
using Template = std::vector<Item>;

class Templated final : public PostProcessor {
 public:
  Templated(Template single, Template pair) : single_(std::move(single)), pair_(std::move(pair)) {}

  std::size_t added(bool pair) const override {
    std::size_t n = 0;
    // Text slots hold no special ids and count as nothing. The BERT form gives 2 for one text and
    // 3 for a pair, the RoBERTa form 2 and 4.
    for (const Item& item : pair ? pair_ : single_) n += item.special.size();
    return n;
  }

  Encoding apply(const Ids& first, const Ids* second) const override {
    Encoding e;
    const std::size_t total = first.size() + (second ? second->size() : 0) + added(second != nullptr);
    e.ids.reserve(total);
    e.type_ids.reserve(total);
    // With BERT's pair form, cls 101, sep 102, first {7, 8} and second {9}, the ids come out as
    // 101 7 8 102 9 102 and the type ids as 0 0 0 0 1 1.
    for (const Item& item : second ? pair_ : single_) {
      const Ids& ids = item.slot < 0 ? item.special : item.slot == 0 ? first : *second;
      e.ids.insert(e.ids.end(), ids.begin(), ids.end());
      // One type id is repeated for each id of the item, which keeps the two lists in step.
      e.type_ids.insert(e.type_ids.end(), ids.size(), item.type_id);
    }
    // There is no padding at this point, so each position is marked as real.
    e.attention_mask.assign(e.ids.size(), 1);
    return e;
  }

 private:
  Template single_, pair_;
};

Template plain(bool pair) {
  Template t{{0, {}, 0}};
  // Even without special ids the second text is told apart by type id 1.
  if (pair) t.push_back({1, {}, 1});
  return t;
}

// A ["token", id] pair of the BERT and RoBERTa forms.
Result<std::int64_t> token_pair(const nlohmann::json& spec, const char* key) {
  // The tests run from left to right: the size must be known before v[0] and v[1] are read. The
  // token's text is only checked to be a string; the id alone is used.
  const nlohmann::json& v = member(spec, key);
  if (!v.is_array() || v.size() != 2 || !v[0].is_string() || !v[1].is_number_integer())
    return fail(std::string("\"") + key + "\" is not a [token, id] pair");
  return v[1].get<std::int64_t>();
}

Result<Template> read_template(const nlohmann::json& items, const nlohmann::json& specials) {
  if (!items.is_array()) return fail("the template is not a list");
  Template t;
  for (const auto& entry : items) {
    Item item;
    // member gives null for an absent key, so an entry of the other kind simply falls through to
    // the next test.
    if (const nlohmann::json& seq = member(entry, "Sequence"); seq.is_object()) {
      auto id = string_field(seq, "id", "");
      if (!id) return fail(id.error());
      if (*id == "A") item.slot = 0;
      else if (*id == "B") item.slot = 1;
      else return fail("the template names the sequence \"" + *id + "\"");
      auto type_id = int_field(seq, "type_id", 0);
      if (!type_id) return fail(type_id.error());
      item.type_id = *type_id;
    } else if (const nlohmann::json& tok = member(entry, "SpecialToken"); tok.is_object()) {
      auto id = string_field(tok, "id", "");
      if (!id) return fail(id.error());
      // A token the table does not know gives null, whose "ids" is null too, so both cases end in
      // the error below.
      const nlohmann::json& special = member(specials, id->c_str());
      const nlohmann::json& ids = member(special, "ids");
      if (!ids.is_array() || ids.empty())
        return fail("the template's special token " + *id + " has no ids");
      for (const auto& v : ids) {
        if (!v.is_number_integer()) return fail("the special token " + *id + " has an id that is not a number");
        // One special token may stand for several ids; they stay in one item and share its type
        // id.
        item.special.push_back(v.get<std::int64_t>());
      }
      auto type_id = int_field(tok, "type_id", 0);
      if (!type_id) return fail(type_id.error());
      item.type_id = *type_id;
    } else {
      return fail("the template holds an item that is neither a Sequence nor a SpecialToken");
    }
    t.push_back(std::move(item));
  }
  return t;
}

Result<std::unique_ptr<const PostProcessor>> make_one(const nlohmann::json& spec, bool& adds) {
  using Ptr = std::unique_ptr<const PostProcessor>;
  const std::string type = type_of(spec);
  auto wrap = [&](Error e) { return fail(e.context("post_processor " + type)); };
  // Tells the caller whether this kind of step may add tokens. It goes by the type, so a
  // TemplateProcessing step counts even if its lists hold no special token.
  adds = true;
  if (type == "TemplateProcessing") {
    // Both lists are required: a missing "single" or "pair" reads as null, which read_template
    // refuses.
    auto single = read_template(member(spec, "single"), member(spec, "special_tokens"));
    if (!single) return wrap(single.error());
    auto pair = read_template(member(spec, "pair"), member(spec, "special_tokens"));
    if (!pair) return wrap(pair.error());
    return Ptr(new Templated(std::move(*single), std::move(*pair)));
  }
  if (type == "BertProcessing" || type == "RobertaProcessing") {
    auto cls = token_pair(spec, "cls");
    if (!cls) return wrap(cls.error());
    auto sep = token_pair(spec, "sep");
    if (!sep) return wrap(sep.error());
    // BERT puts one sep between the texts and gives the second text and its closing sep type id 1.
    // The RoBERTa form puts two seps between them.
    if (type == "BertProcessing")
      return Ptr(new Templated({{-1, {*cls}, 0}, {0, {}, 0}, {-1, {*sep}, 0}},
                               {{-1, {*cls}, 0}, {0, {}, 0}, {-1, {*sep}, 0}, {1, {}, 1}, {-1, {*sep}, 1}}));
    // RoBERTa-style models have no use for type ids: they are all 0.
    return Ptr(new Templated({{-1, {*cls}, 0}, {0, {}, 0}, {-1, {*sep}, 0}},
                             {{-1, {*cls}, 0}, {0, {}, 0}, {-1, {*sep, *sep}, 0}, {1, {}, 0}, {-1, {*sep}, 0}}));
  }
  // The byte-level processor only moves offsets, which an Encoding does not carry.
  if (type == "ByteLevel") {
    adds = false;
    return Ptr(new Templated(plain(false), plain(true)));
  }
  // A Sequence inside a Sequence also ends here, since only make_post_processor knows that type.
  return fail("unsupported post_processor \"" + type + "\"");
}

}  // namespace

Result<std::unique_ptr<const PostProcessor>> make_post_processor(const nlohmann::json& spec) {
  using Ptr = std::unique_ptr<const PostProcessor>;
  // Even without a section the ids must be packed into an Encoding, so a template of bare text
  // slots is built.
  if (spec.is_null()) return Ptr(new Templated(plain(false), plain(true)));
  if (type_of(spec) != "Sequence") {
    bool adds = false;
    return make_one(spec, adds);
  }
  const nlohmann::json& steps = member(spec, "processors");
  if (!steps.is_array()) return fail(Error("\"processors\" is not a list").context("post_processor Sequence"));
  // Of a sequence, at most one step may add tokens; the others leave ids alone.
  Ptr chosen;
  for (const auto& step : steps) {
    bool adds = false;
    auto made = make_one(step, adds);
    if (!made) return fail(made.error());
    // The step has been built, so its type is known to be supported; as it changes no ids, it can
    // be dropped.
    if (!adds) continue;
    if (chosen)
      return fail("unsupported post_processor Sequence with more than one step that adds tokens");
    chosen = std::move(*made);
  }
  // Reached with an empty list or with nothing but ByteLevel steps.
  if (!chosen) chosen = Ptr(new Templated(plain(false), plain(true)));
  return chosen;
}

}  // namespace orv::tokenizer
