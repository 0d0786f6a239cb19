// Diff, preview and apply of an edited MEMORY.md; see edit_ops.h.
#include "memory_render/edit_ops.h"

#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "db/database.h"
#include "memory_render/pins.h"
#include "memory_render/render_text.h"
#include "util/text.h"

namespace orv::memory::render {
namespace {

// Compares a rendering with its edited copy and turns the differences into pin operations, then
// carries such operations out. Both texts go through parse_curated, and their lines are matched by
// bullet_key, so a fact keeps its identity when its heading or dash markers change but not when
// its wording does. The rendered bullets and the pins supply the chunk ids that the parsed text
// lacks. edit_apply hands each operation to pin_text, unpin_chunk or reject_chunk and stops at the
// first error.
constexpr std::string_view kRejectChunk =
    "UPDATE memory_chunks SET invalid_at = datetime('now'), invalid_class = 'rejected' WHERE id = ?1";

// A key this short is no fact worth pinning.
constexpr std::size_t kMinKeyBytes = 4;

// What the current rendering says about one key; edit_diff looks up edited and deleted lines in a
// map of these.
struct Known {
  std::string section;
  std::string chunk_id;  // empty: the line has no chunk behind it
  bool pinned = false;
};

// Leading blanks stay, because edit_ignored_lines recognises a continuation line by them.
std::string_view trim_end(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

std::string q(std::string_view text) { return util::quoted(text); }

}  // namespace

std::string bullet_key(std::string_view text) { return clean_pin_text(text); }

std::string debug_form(const PinOp& op) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // The last branch takes whatever is not Add, Remove or Reject, so a new alternative in
        // PinOp needs a branch of its own here and in edit_apply.
        if constexpr (std::is_same_v<T, pin_op::Add>)
          return "Add { section: " + q(v.section) + ", text: " + q(v.text) + " }";
        else if constexpr (std::is_same_v<T, pin_op::Remove>)
          return "Remove { id: " + q(v.id) + ", text: " + q(v.text) + " }";
        else if constexpr (std::is_same_v<T, pin_op::Reject>)
          return "Reject { chunk_id: " + q(v.chunk_id) + ", text: " + q(v.text) + " }";
        else
          return "Move { id: " + q(v.id) + ", text: " + q(v.text) + ", to_section: " +
                 q(v.to_section) + " }";
      },
      op);
}

std::vector<PinOp> edit_diff(std::string_view current, std::string_view edited,
                             std::span<const RenderedBullet> bullets, std::span<const PinnedMemory> pins) {
  const std::vector<CuratedEntry> current_items = parse_curated(current);
  const std::vector<CuratedEntry> edited_items = parse_curated(edited);

  // What the rendering holds: its bullets first (a later one with the same
  // key wins), then the parsed lines that no bullet stands for.
  std::unordered_map<std::string, Known> known;
  for (const RenderedBullet& b : bullets) known[bullet_key(b.text)] = Known{b.section, b.chunk_id, b.pinned};
  // try_emplace leaves the entries of rendered bullets alone, ids and pinned flag included. After
  // this loop every parsed line of the current text has an entry, which the lookup with at()
  // further down relies on.
  for (const CuratedEntry& item : current_items) known.try_emplace(bullet_key(item.text), Known{item.section, {}, false});

  std::unordered_map<std::string, std::string> pinned_ids;
  // When two pins share a key, the later one in the list supplies the id.
  for (const PinnedMemory& pin : pins) pinned_ids[bullet_key(pin.text)] = pin.id;

  std::unordered_set<std::string> edited_keys;
  for (const CuratedEntry& item : edited_items) edited_keys.insert(bullet_key(item.text));

  std::vector<PinOp> ops;
  for (const CuratedEntry& item : edited_items) {
    std::string key = bullet_key(item.text);
    // pin_text refuses texts under 4 bytes, so an Add for "abc" would end the whole apply with an
    // error.
    if (key.size() < kMinKeyBytes) continue;
    const auto was = known.find(key);
    // The same text under the same heading is no edit. Headings are compared exactly, so a change
    // of case counts as a move.
    if (was != known.end() && was->second.section == item.section) continue;
    if (was != known.end()) {
      // The fact is known but stands under another heading. Without a pin there is nothing to
      // clear, and the line falls through to Add.
      if (const auto pin = pinned_ids.find(key); pin != pinned_ids.end()) {
        ops.emplace_back(pin_op::Move{pin->second, std::move(key), item.section});
        continue;
      }
    }
    ops.emplace_back(pin_op::Add{item.section, std::move(key)});
  }

  for (const CuratedEntry& item : current_items) {
    std::string key = bullet_key(item.text);
    // A moved line still has its key among the edited ones, so it gets no Remove or Reject on top
    // of its Move or Add.
    if (edited_keys.contains(key)) continue;
    const Known& was = known.at(key);
    if (was.pinned) {
      const auto pin = pinned_ids.find(key);
      // A rendered line can differ from the stored pin text, for example by a note at its end.
      // Then no pin has its key, and the chunk id of the bullet is used.
      std::string id = pin != pinned_ids.end() ? pin->second : was.chunk_id;
      if (!id.empty()) ops.emplace_back(pin_op::Remove{std::move(id), std::move(key)});
    } else if (!was.chunk_id.empty()) {
      // A handwritten line has no chunk id, so deleting it leaves nothing to reject.
      ops.emplace_back(pin_op::Reject{was.chunk_id, std::move(key)});
    }
  }
  return ops;
}

std::vector<std::string> edit_ignored_lines(std::string_view edited) {
  std::vector<std::string> kept;
  std::string_view rest = edited;
  while (!rest.empty()) {
    const std::string_view line = trim_end(util::next_line(rest));
    const std::string_view body = util::trim(line);
    if (body.empty()) continue;
    // The tests look at the line with its indentation; on the trimmed body a continuation could
    // not be told from stray text.
    if (line.starts_with("#") || line.starts_with("<!--") || line.starts_with(" ") || line.starts_with("\t")) continue;
    if (line.starts_with("_") && line.ends_with("_")) continue;
    // The key decides, not the length of the line: "- - ab" has six bytes, but its key "ab" has
    // two, so the line is reported.
    if ((line.starts_with("- ") || line.starts_with("* ")) && bullet_key(line.substr(2)).size() >= kMinKeyBytes)
      continue;
    kept.emplace_back(body);
  }
  return kept;
}

// The update has no condition besides the id, so rejecting a chunk again stamps it with the new
// time.
Status reject_chunk(db::Database& memory_db, std::string_view chunk_id) {
  return memory_db.with([&](db::Connection& c) -> Status {
    if (auto r = c.execute_cached(kRejectChunk, chunk_id); !r) return fail(r.error());
    return {};
  });
}

Result<EditCounts> edit_apply(db::Database& memory_db, std::span<const PinOp> ops,
                              const std::optional<std::string>& project) {
  EditCounts counts;
  for (const PinOp& op : ops) {
    Status step = std::visit(
        [&](const auto& v) -> Status {
          using T = std::decay_t<decltype(v)>;
          auto unpin = [&](std::string_view id) -> Status {
            // The number of changed rows is dropped, so an id that is already gone still counts as
            // removed or moved.
            if (auto r = unpin_chunk(memory_db, id); !r) return fail(r.error().context("unpin"));
            return {};
          };
          auto pin = [&](std::string_view section, std::string_view text) -> Status {
            // The project is the one given to edit_apply, so a moved pin takes that project and
            // not the one it had.
            if (auto r = pin_text(memory_db, section, text, project); !r) return fail(r.error());
            return {};
          };
          if constexpr (std::is_same_v<T, pin_op::Add>) {
            if (auto r = pin(v.section, v.text); !r) return r;
            ++counts.added;
          } else if constexpr (std::is_same_v<T, pin_op::Remove>) {
            if (auto r = unpin(v.id); !r) return r;
            ++counts.removed;
          } else if constexpr (std::is_same_v<T, pin_op::Reject>) {
            if (auto r = reject_chunk(memory_db, v.chunk_id); !r) return r;
            ++counts.rejected;
          } else {
            // The pin has to be cleared first. The id of a free-text pin comes from its text
            // alone, so the new pin gets the same id as the old one, and unpinning afterwards
            // would delete the row just stored.
            if (auto r = unpin(v.id); !r) return r;
            if (auto r = pin(v.to_section, v.text); !r) return r;
            ++counts.moved;
          }
          return {};
        },
        op);
    // The caller gets the error without the counts of the operations that had succeeded.
    if (!step) return fail(step.error());
  }
  return counts;
}

}  // namespace orv::memory::render
