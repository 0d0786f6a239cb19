// Conversation context for thin queries, and the recent file names.
#include "prompt_hook/query_expansion.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>

#include "channel/utf8.h"
#include "memory_flush/transcript_check.h"
#include "memory_flush/transcripts.h"
#include "prompt_hook/prompt_words.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::prompt_hook {
namespace {

using nlohmann::json;

// Limits named Bytes are compared with string sizes, those named Chars count Unicode characters.
// The two can differ widely: 600 euro signs pass the character limit but take 1800 bytes, more
// than kTurnsBytes.
constexpr std::uintmax_t kTailBytes = 262144;
constexpr std::size_t kTurnChars = 600;
constexpr std::size_t kTurnsBytes = 1500;
constexpr std::size_t kHookEntryChars = 300;
constexpr std::size_t kHookBytes = 800;
constexpr std::size_t kReplyChars = 240;
constexpr std::size_t kLogChars = 60;
constexpr std::size_t kMaxFileNames = 3;

// Compared with lower-cased text, either as the whole phrase or as its beginning before a space,
// so entries must be in lower case.
constexpr std::array<std::string_view, 26> kFollowUps = {"yes",
                                                         "yeah",
                                                         "yep",
                                                         "no",
                                                         "nope",
                                                         "ok",
                                                         "okay",
                                                         "sure",
                                                         "thanks",
                                                         "thank you",
                                                         "do it",
                                                         "go ahead",
                                                         "continue",
                                                         "same",
                                                         "again",
                                                         "more",
                                                         "tell me more",
                                                         "what about that",
                                                         "what about this",
                                                         "and that",
                                                         "that one",
                                                         "this one",
                                                         "why",
                                                         "how",
                                                         "really",
                                                         "interesting"};

// Decides for words of three bytes or more in is_underspecified; shorter ones never count as
// content there.
constexpr std::array<std::string_view, 43> kThinStopWords = {
    "what",  "whats", "how's", "hows", "how",   "why",   "when",   "where", "who",  "is",   "are",
    "was",   "were",  "my",    "the",  "a",     "an",    "about",  "and",   "or",   "for",  "to",
    "of",    "me",    "you",   "can",  "could", "would", "please", "it",    "that", "this", "those",
    "these", "them",  "there", "here", "just",  "also",  "then",   "now",   "so",   "well"};

// One of these makes a query a candidate in refers_back, and they are left out of its content
// count.
constexpr std::array<std::string_view, 8> kReferringWords = {"it",   "this",  "that",  "them",
                                                             "same", "these", "those", "above"};

// Looked up with apostrophes kept, unlike kThinStopWords, so "let's" and "it's" need entries of
// their own.
constexpr std::array<std::string_view, 55> kBackStopWords = {
    "what", "whats", "how",  "why",  "when", "where", "who",   "which", "is",     "are",    "was",
    "were", "the",   "and",  "for",  "you",  "can",   "could", "would", "should", "please", "there",
    "here", "just",  "also", "then", "now",  "well",  "with",  "into",  "about",  "from",   "your",
    "our",  "out",   "yes",  "yeah", "okay", "sure",  "lets",  "let's", "do",     "does",   "did",
    "make", "put",   "use",  "get",  "need", "want",  "too",   "not",   "but",    "its",    "it's"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::ranges::find(words, word) != words.end();
}

bool debug() { return env::is_set("DEBUG"); }

void debug_log(const std::string& line) {
  if (!debug()) return;
  // The newline is added first so that the line goes out in one write call. The result of that
  // call is dropped: a failed diagnostic doesn't affect the query.
  const std::string text = line + "\n";
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

struct Message {
  std::string role;
  std::string content;
};

// Returns a pointer into `object`, valid only while that lives unchanged. A missing key, a value
// of another type and a non-object all give null, so callers need a single check.
const json* string_member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &*it : nullptr;
}

// Shared start of both transcript digests. A refused or unreadable file and one without usable
// messages look the same to the caller.
std::optional<std::vector<Message>> transcript(const std::filesystem::path& path) {
  auto tail = read_transcript_tail(path);
  if (!tail) return std::nullopt;
  std::vector<Message> messages;
  for (const json& turn : memory_flush::read_transcript_turns(*tail)) {
    // Turns lacking a string role or content are dropped, but other roles such as "system" are
    // kept, so they still take up a place in the window of previous_turns_digest.
    const json* role = string_member(turn, "role");
    const json* content = string_member(turn, "content");
    if (role && content)
      messages.push_back({role->get<std::string>(), content->get<std::string>()});
  }
  // A returned list therefore has at least one message, which previous_turns_digest relies on when
  // it computes size() - 1.
  if (messages.empty()) return std::nullopt;
  return messages;
}

// Leading and trailing white space goes too, and blank text gives an empty string.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  for (std::string_view word : split_white_space(text)) {
    if (!out.empty()) out += ' ';
    out.append(word);
  }
  return out;
}

std::optional<std::string> transcript_path(const json& hook) {
  if (const json* path = string_member(hook, "transcript_path")) return path->get<std::string>();
  return std::nullopt;
}

std::string join(std::span<const std::string> parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

}  // namespace

// The tests run from cheap to costly, and their order matters: up to 3 words is thin whatever they
// say, a follow-up phrase is thin up to 5, and only 4 to 6 words are checked for content.
bool is_underspecified(std::string_view text) {
  const std::string_view trimmed = util::trim(text);
  // Blank text is not thin, so it is never padded with conversation context.
  if (trimmed.empty()) return false;
  const std::size_t words = split_white_space(trimmed).size();
  if (words <= 3) return true;
  std::string lower = ascii_lower(trimmed);
  while (!lower.empty() && (lower.back() == '.' || lower.back() == '?' || lower.back() == '!')) {
    lower.pop_back();
  }
  const std::string_view phrase = util::trim(lower);
  // The space after the phrase keeps "yeshello there" from matching "yes"; the size check before
  // it keeps the index in range.
  const bool follow_up = std::ranges::any_of(kFollowUps, [&](std::string_view f) {
    return phrase == f ||
           (phrase.starts_with(f) && phrase.size() > f.size() && phrase[f.size()] == ' ');
  });
  // "yes please do it now" has 5 words and is thin. "yes rebuild the parser cache now" has 6, goes
  // on to the content test and is saved by "rebuild".
  if (follow_up && words < 6) return true;
  if (words > 6) return false;
  // A single content word is enough to search with: "is it the lexer again" has "lexer", while
  // "what is that about then" has none. Apostrophes are removed first, so "what's" is looked up as
  // "whats".
  return std::ranges::none_of(normalised_words(trimmed, false), [](const std::string& w) {
    return w.size() >= 3 && !in(kThinStopWords, w);
  });
}

// Three conditions must hold: 1 to 25 words, at least one referring word, and fewer than 5 content
// words. A query with more content can be searched without help.
bool refers_back(std::string_view text) {
  const std::vector<std::string> words = normalised_words(text, true);
  if (words.empty() || words.size() > 25) return false;
  if (std::ranges::none_of(words, [](const std::string& w) { return in(kReferringWords, w); })) {
    return false;
  }
  // "it alpha beta gamma delta" has 4 content words and refers back; adding "epsilon" makes 5 and
  // it no longer does. In "can you fix it" only "fix" counts.
  const auto content = std::ranges::count_if(words, [](const std::string& w) {
    return w.size() >= 3 && !in(kBackStopWords, w) && !in(kReferringWords, w);
  });
  return content < 5;
}

std::optional<std::string> read_transcript_tail(const std::filesystem::path& path) {
  const std::filesystem::path home(env::get("HOME").value_or(""));
  // The check comes before the open, so a refused path is never opened. A result that holds a
  // value means refusal.
  if (memory_flush::transcript_refusal(path, home)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // tellg gives -1 on failure. This has to be ruled out before the cast to unsigned below, where
  // it would turn into a huge size.
  if (size < 0) return std::nullopt;
  // A file of 262145 bytes starts at offset 1, one of 262144 at 0.
  const std::streamoff start = static_cast<std::uintmax_t>(size) > kTailBytes
                                   ? size - static_cast<std::streamoff>(kTailBytes)
                                   : 0;
  in.seekg(start);
  if (!in) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size - start), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The file can shrink between measuring and reading. A short read is kept and the buffer cut to
  // what arrived, so no zero padding reaches the parser; only a real I/O error gives up.
  if (in.gcount() != static_cast<std::streamsize>(bytes.size())) {
    if (in.bad()) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
  }
  // The start offset is chosen by bytes and can fall inside a character; the broken piece is
  // replaced instead of spoiling the whole text.
  return util::to_valid_utf8(bytes);
}

// Walks forward from the oldest message of the window, so when the byte limit is reached it is the
// later turns that are left out. hook_messages_digest does the reverse.
std::optional<std::string> previous_turns_digest(const std::filesystem::path& path, std::size_t n) {
  const auto messages = transcript(path);
  if (!messages || n == 0) return std::nullopt;
  // The newest 2n messages without the newest one: the turns before the
  // prompt being answered.
  const std::size_t window = std::min(messages->size(), 2 * n);
  const std::size_t begin = messages->size() - window;
  const std::size_t end = messages->size() - 1;
  std::vector<std::string> entries;
  std::size_t total = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const Message& m = (*messages)[i];
    // Skipped records have already used a place in the window, so fewer than 2n-1 turns may come
    // out.
    if (m.role != "user" && m.role != "assistant") continue;
    const std::string_view content = util::trim(m.content);
    if (content.empty()) continue;
    std::string entry =
        fmt::format("{}: {}", m.role == "user" ? "Previous user" : "Previous assistant",
                    channel::first_scalars_view(content, kTurnChars));
    // Stops instead of skipping, so a shorter later turn is not pulled in after a gap. Two
    // 600-letter turns make 615 + 620 = 1235 bytes; a third of 615 would give 1850 and ends the
    // loop.
    if (total + entry.size() > kTurnsBytes) break;
    total += entry.size();
    entries.push_back(std::move(entry));
  }
  if (entries.empty()) return std::nullopt;
  return join(entries, " | ");
}

// Takes only the newest assistant message. If that one is blank the result is nothing and older
// replies are not tried.
std::optional<std::string> last_assistant_digest(const std::filesystem::path& path,
                                                 std::size_t max_chars) {
  const auto messages = transcript(path);
  if (!messages) return std::nullopt;
  const auto it = std::ranges::find_if(messages->rbegin(), messages->rend(),
                                       [](const Message& m) { return m.role == "assistant"; });
  if (it == messages->rend()) return std::nullopt;
  // Collapsed before the cut so that `max_chars` is spent on text and not on spacing: " new\n\n
  // reply  here " cut to 7 gives "new rep".
  const std::string collapsed = collapse_white_space(it->content);
  const std::string_view cut = channel::first_scalars_view(collapsed, max_chars);
  if (cut.empty()) return std::nullopt;
  // Copied because `cut` points into the local `collapsed`.
  return std::string(cut);
}

// Walks from the newest message back, so the byte limit drops the oldest entries, and then
// restores reading order. Messages whose content is not a string, such as lists of tool uses, are
// passed over.
std::optional<std::string> hook_messages_digest(const json& hook) {
  if (!hook.is_object()) return std::nullopt;
  const auto messages = hook.find("messages");
  if (messages == hook.end() || !messages->is_array() || messages->empty()) return std::nullopt;
  std::vector<std::string> entries;
  std::size_t total = 0;
  for (auto it = messages->rbegin(); it != messages->rend(); ++it) {
    const json* role = string_member(*it, "role");
    if (!role || (*role != "user" && *role != "assistant")) continue;
    const json* content = string_member(*it, "content");
    if (!content) continue;
    // A reference into `hook`, which outlives the views taken from it here.
    const std::string& text = content->get_ref<const std::string&>();
    const std::string_view trimmed = util::trim(text);
    if (trimmed.empty()) continue;
    std::string entry = fmt::format("{}: {}", *role == "user" ? "User" : "Assistant",
                                    channel::first_scalars_view(trimmed, kHookEntryChars));
    // Entries of 300 ASCII letters take 306 bytes for a user and 311 for the assistant. Two of
    // them make 617; a third user entry would make 923 and ends the loop.
    if (total + entry.size() > kHookBytes) break;
    total += entry.size();
    entries.push_back(std::move(entry));
  }
  if (entries.empty()) return std::nullopt;
  std::ranges::reverse(entries);
  return join(entries, " | ");
}

// Looks only at messages whose content is an array of blocks, the ones hook_messages_digest
// ignores. Malformed messages and blocks are skipped one by one and don't end the search.
std::vector<std::string> recent_file_names(const json& hook) {
  std::vector<std::string> names;
  if (!hook.is_object()) return names;
  const auto messages = hook.find("messages");
  if (messages == hook.end() || !messages->is_array()) return names;
  for (auto it = messages->rbegin(); it != messages->rend(); ++it) {
    if (!it->is_object()) continue;
    const auto content = it->find("content");
    if (content == it->end() || !content->is_array()) continue;
    // Messages run from newest to oldest, but the blocks inside one message are taken in their
    // written order.
    for (const json& block : *content) {
      const json* type = string_member(block, "type");
      const json* name = string_member(block, "name");
      if (!type || *type != "tool_use" || !name) continue;
      // Tool names are matched with case: "read" is ignored.
      if (*name != "Read" && *name != "Edit" && *name != "Write") continue;
      const auto input = block.find("input");
      if (input == block.end()) continue;
      const json* file_path = string_member(*input, "file_path");
      if (!file_path) continue;
      const std::string& path = file_path->get_ref<const std::string&>();
      // Only '/' separates folders, so a path with backslashes is kept whole.
      const auto slash = path.rfind('/');
      std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
      // A path ending in '/' leaves an empty name. A repeated name keeps the place where it was
      // first met.
      if (file.empty() || std::ranges::find(names, file) != names.end()) continue;
      names.push_back(std::move(file));
      if (names.size() >= kMaxFileNames) return names;
    }
  }
  return names;
}

// Starts from the topic and adds context from at most one source: previous turns for a thin query,
// the last reply for one that refers back, nothing for others. File names are appended in every
// case. Without a usable digest the topic stays as it is.
std::string expand_query_with_conversation(std::string_view cleaned_query, std::string_view topic,
                                           const json& hook,
                                           std::span<const std::string> file_names) {
  if (topic != cleaned_query) {
    debug_log(fmt::format("[hook-prompt] meta-strip: {} -> {}",
                          channel::first_scalars_view(cleaned_query, kLogChars), topic));
  }
  const std::size_t words = split_white_space(topic).size();
  const auto path = transcript_path(hook);
  std::string query(topic);
  // Tested before refers_back, since short queries can satisfy both: "fix it" has two words and
  // gets the previous turns, while "can you fix it" has the content word "fix" in four words and
  // gets the last reply.
  if (is_underspecified(topic)) {
    // A transcript path, even one that yields no digest, keeps the event's messages from being
    // used here. The back-reference branch below does fall back to them.
    if (path) {
      if (auto digest = previous_turns_digest(*path, 2)) {
        debug_log(fmt::format(
            "[hook-prompt] expanding underspecified query ({}w) with {}b context from transcript",
            words, digest->size()));
        // Context comes first and the label marks where the actual question begins.
        query = fmt::format("{}\n\nCurrent: {}", *digest, topic);
      }
    } else if (auto digest = hook_messages_digest(hook)) {
      debug_log(
          fmt::format("[hook-prompt] expanding underspecified query ({}w) with {}b gateway "
                      "conversation context",
                      words, digest->size()));
      query = fmt::format("{}\n\nCurrent: {}", *digest, topic);
    }
  } else if (refers_back(topic)) {
    std::optional<std::string> digest;
    if (path) digest = last_assistant_digest(*path, kReplyChars);
    // Reached without a digest both when there is no path and when the transcript has no usable
    // reply. The messages are then cut to the same 240 characters.
    if (!digest) {
      if (auto messages = hook_messages_digest(hook)) {
        digest = channel::first_scalars(*messages, kReplyChars);
      }
    }
    if (digest && !util::trim(*digest).empty()) {
      debug_log(fmt::format(
          "[hook-prompt] back-reference ({}w): appending {}b digest of the previous reply", words,
          digest->size()));
      // Here the topic leads and the digest follows, the other way round from the thin case.
      query = fmt::format("{} {}", topic, *digest);
    }
  } else if (words >= 1 && words <= 10) {
    // Only a diagnostic: the query is left unchanged, and for more than 10 words nothing is
    // logged.
    debug_log(
        fmt::format("[hook-prompt] skipping conversation expansion for standalone query ({}w): {}",
                    words, channel::first_scalars_view(topic, kLogChars)));
  }
  // Added last, so the names have no influence on whether the query counted as thin or as a
  // back-reference.
  if (!file_names.empty()) query = fmt::format("{} {}", query, join(file_names, " "));
  return query;
}

}  // namespace orv::prompt_hook
