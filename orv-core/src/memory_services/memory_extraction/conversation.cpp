// Extraction of memory bullets from a conversation: the transcript the LLM
// is shown, the two system prompts and the defensive reading of the reply.
#include "memory_extraction/conversation.h"

#include <array>
#include <mutex>

#include "config/extraction_override.h"
#include "config/memory_config.h"
#include "llm/llm_complete.h"
#include "memory/bullet_tags.h"
#include "memory_extraction/kept_lines.h"
#include "util/env.h"
#include "util/json_instances.h"
#include "util/system_reminders.h"
#include "util/text.h"

namespace orv::memory_extraction {
namespace {

using namespace std::string_view_literals;

// Phrases that open an extraction prompt. A message quoting them twice or
// more carries a copy of a prompt (a pasted extraction run), and the copy
// would be extracted as if it were the conversation.
constexpr std::array kPromptEchoMarkers{
    "You are extracting durable memories from a conversation"sv,
    "Extract durable memories as bullet points:"sv,
    "Output ONLY bullet points"sv,
    "Include: facts, decisions, preferences, patterns that should persist"sv,
};

// A model that notices injected text tends to write about it; such lines
// are commentary on the transcript, not memories.
constexpr std::array kInjectionCommentary{
    "prompt injection"sv,
    "i detect"sv,
    "i've detected"sv,
    "i'm flagging"sv,
    "i won't"sv,
    "i'm ignoring"sv,
    "what i see"sv,
    "what i'm doing"sv,
    "actual situation"sv,
    "injection attempt"sv,
    "fabricated conversation"sv,
};

// Line openings that heuristic_bullets accepts. They are compared case-sensitively with the start
// of a trimmed line, so "decision: ..." does not count.
constexpr std::array kHeuristicMarkers{
    "Decision:"sv, "Preference:"sv,  "User prefers:"sv, "Always:"sv,       "Remember:"sv,
    "Fact:"sv,     "Known Issue:"sv, "Pattern:"sv,      "Architecture:"sv,
};

// Puts a question under its bullet, so a bullet and its questions form one string with line breaks
// inside. parse_reply appends with it and count_questions searches for it; the limit of three
// questions depends on both using the same bytes.
constexpr std::string_view kQuestionJoin = "\n  Q: ";
// The wording is also one of kPromptEchoMarkers. That does not cut the request itself, because
// cut_prompt_echo works on single messages before this text is appended.
constexpr std::string_view kClosingInstruction = "\n\nExtract durable memories as bullet points:";
// facts_plus_prompt finds its insertion point by this exact text, so the heading in
// kStandardPrompt must keep these bytes, both line breaks included. Without a match, replace would
// get npos and throw std::out_of_range.
constexpr std::string_view kAnchoringHeading = "\n\nTEMPORAL ANCHORING:";

// Ends in one line break; facts_plus_prompt adds a second, which makes the blank line before the
// next heading.
constexpr std::string_view kLastingFactsParagraph =
    "LASTING FACTS FROM WORK: when you record that something was done, fixed or shipped, also "
    "record the lasting fact it revealed \u2014 how it works now, why, or the trap \u2014 as its "
    "own bullet under its own tag ([PATTERN], [GOTCHA], [DECISION], [DEPENDENCY] or [RESEARCH]). "
    "The [DONE] bullet stays: the lasting fact is an additional bullet, never a replacement, and "
    "never a restatement of the [DONE] bullet in other words. If the work revealed nothing "
    "lasting, write only the [DONE] bullet.\n";

// The PROMPT delimiter is needed because the text itself contains a closing parenthesis followed
// by a quote, which would end a plain raw string. The reply format asked for here and parse_reply
// belong together: tagged bullets, "Q:" lines and a bare NONE are what the parser looks for, so
// change them in step.
constexpr std::string_view kStandardPrompt =
    R"PROMPT(You extract durable memories from a conversation. Output ONLY bullet points.

HARD FORMAT (non-negotiable): every line you output is exactly "- [TAG] ..." where TAG is one of DONE, PLANNED, ISSUE, PREF, DECISION, GOTCHA, DEAD_END, METRIC, PATTERN, DEPENDENCY, EXAMPLE, RESEARCH, IDENTITY. The tag comes right after "- " and is followed by one blank. No blockquotes, no nested markdown, no bold or italic wrappers, no headings, no numbering. When nothing qualifies, output exactly NONE.

Include: facts, decisions, preferences, patterns, bug fixes, architecture choices, gotchas, dead ends, metrics, dependencies, examples and research findings that should persist across sessions.

PERSONAL FACTS ARE MEMORIES: whatever the person reveals about themselves or their life is durable, even when it is said in passing: family members, pets, names, places, orders, habits, deals, dates. Small talk counts.
Example: "my dog Biscuit hates the rain, so we walk early" -> - [IDENTITY] The user has a dog named Biscuit who hates the rain

Exclude: greetings, debugging narration, raw chat, code dumps and numbered option menus, except for durable facts found inside them.

TEMPORAL ANCHORING: transcript lines may start with "[YYYY-MM-DD]", the date the message was sent. Resolve every relative reference against that date and write it as an absolute date:
- "last Saturday" on a [2023-05-13] line becomes "on 2023-05-06"
- "three years ago" on a [2023-05-08] line becomes "in 2020"
- "yesterday" on a [2023-06-09] line becomes "on 2023-06-08"
You may keep the speaker's wording beside the date ("yesterday (2023-06-08)"). The date of an event belongs in the bullet that states the event. Never invent a date that neither the line prefix nor the text gives.

EVERY DISTINCT FACT GETS ITS OWN BULLET: never merge facts, never summarise specifics away. Keep numbers, amounts, model names, versions and proper nouns verbatim. Each bullet must stand alone for a stranger who never saw the conversation: name its subject and include the everyday category word (a "dog", a "car", a "database", a "flight").

ONE SUBJECT PER BULLET: attributes stay with the subject the speaker attached them to. "My cat Miso is twelve and I'm allergic to peanuts" gives two bullets:
- [IDENTITY] The user's cat Miso is twelve years old
- [IDENTITY] The user is allergic to peanuts

FORBIDDEN (transient operations and interface nudges, never bullets):
- gateway or server status (up, down, restarted, reachable);
- verification copy such as "it should work now", "try again", "that fixed it";
- the assistant's own bookkeeping and diagnostics: what was up or down, how many chunks were indexed, under which scope or tag a note was stored, commands or offers it made, restatements that a fact was saved or recalled;
- the act of greeting or acknowledging;
- traits inferred from how someone talks (a PREF needs a stated preference).
A passage with only greetings, acknowledgements or status chatter gives exactly NONE, and NONE is a success.

Tags:
- DONE: shipped, fixed or implemented in the conversation
- PLANNED: agreed direction not yet built
- ISSUE: unfixed bug or blocker
- PREF: the person's preference or working style
- DECISION: architectural choice or design trade-off with its reasoning
- GOTCHA: subtle trap or behaviour that breaks silently
- DEAD_END: approach tried and failed
- METRIC: baseline number, benchmark or target
- PATTERN: reusable solution template
- DEPENDENCY: external API, version constraint or integration contract
- EXAMPLE: working sample, configuration format or reference payload
- RESEARCH: impersonal factual or technical knowledge (never personal facts: those are IDENTITY)
- IDENTITY: durable personal facts about the person

TIE-BREAK RULES:
- PREF vs DECISION: a working style or taste is PREF; an architectural choice with its reasoning is DECISION.
- GOTCHA vs DEAD_END: a silent trap is GOTCHA; something tried that failed is DEAD_END.
- RESEARCH only for genuine factual knowledge, never for what is really a DECISION, PATTERN or DEPENDENCY.
- Anything about the person is IDENTITY, never RESEARCH.
- A stable life fact is IDENTITY; a taste or working style is PREF.

STRUCTURED FORMAT: for decisions, bug fixes, architecture choices, preferences, gotchas, dead ends, patterns and dependencies, add indented lines under the bullet:
  Why: the reason
  How to apply: when and where this matters

RETRIEVAL QUESTIONS: after every bullet add one to three indented "Q:" lines: short natural questions a person would type that this fact answers.
- Use everyday words and include the category word ("car", "deadline", "database").
- At least one question uses the word a person would reach for, not the fact's own wording.
- Name the person or surface involved when the fact names one.
- Keep one question in the fact's own words.
- First person or neutral, under 12 words each.

Good examples:
- [DECISION] The job queue stays on SQLite instead of Redis
  Why: one process writes, and SQLite keeps deployment to a single file
  How to apply: revisit only when several machines must share the queue
  Q: which database does the job queue use?
  Q: why not Redis for the queue?
- [GOTCHA] The staging API silently drops request bodies larger than 1 MB
  Why: the proxy in front of it has a body limit and answers 200 anyway
  How to apply: split uploads into parts below 1 MB when testing on staging
  Q: why are large uploads lost on staging?
- [DEAD_END] Caching embeddings in Redis did not speed up search
  Why: the time goes into the model call, not the lookup
  How to apply: do not retry a cache in front of the embedding store
- [IDENTITY] The user's sister Ana lives in Lisbon
  Q: where does my sister live?
- [IDENTITY] The user has two children, Tom (8) and Lea (5)
  Q: how old are my kids?
- [PREF] The user likes their coffee black, no sugar
  Q: how do I take my coffee?
- [METRIC] Cold start of the service takes 1.8 s on the build machine, target under 1 s
  Q: how long does the service take to start?
- [PATTERN] Long jobs write a progress file that the status command reads
  Why: the status command must answer without talking to the running job
  How to apply: any new long job writes the same progress file
- [DEPENDENCY] The payments client needs API version 2024-06-20 or later
  Why: older versions lack the refund endpoint
  How to apply: pin the version in the client configuration
- [EXAMPLE] Config format for a mirror: [mirror] url = "https://..." interval = 300
  Q: how do I configure a mirror?
- [PREF] The user wants short answers without a summary at the end
  Why: they read the answers on a phone
  How to apply: keep replies to the point in every session
- [RESEARCH] SQLite's WAL mode lets readers run while one writer writes
  Q: can SQLite read while it writes?
- [DONE] Fixed the crash when the settings file is empty
  Q: was the empty settings crash fixed?

Bad examples:
- [RESEARCH] The gateway was restarted and is up again (operations status: use NONE)
- [RESEARCH] The user said hello and thanked the assistant (a greeting: use NONE)

Rules for "Why:" and "How to apply:": add them wherever the reason matters (decisions, fixes, patterns, preferences, gotchas, dead ends, metrics, dependencies, architecture) and skip them for self-explanatory facts. "Why:" is the root cause, the motivation or the constraint. "How to apply:" is when and where the knowledge is useful. Keep each line under 120 characters, indented with two blanks.

One bullet per line (with optional indented Why/How lines, then Q: retrieval questions). No preamble. No explanation. If nothing durable: NONE)PROMPT";

// Splits at "\n", dropping a "\r" before it; an empty piece after a final
// "\n" is not a line.
template <typename Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  std::size_t start = 0;
  // For "a\r\n\nb\n" the callback gets "a", "" and "b": inner empty lines are passed on, and the
  // loop stops once start reaches the size. A last line without "\n" ends at the size, which puts
  // start one past it and ends the loop too. The lines are views into text, so a callback must
  // copy what it wants to keep.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    fn(line);
    start = end + 1;
  }
}

std::string_view skip_blanks(std::string_view s) {
  // A line of nothing but blanks gives npos, and substr(npos) would throw, hence the explicit
  // empty view.
  const auto i = s.find_first_not_of(" \t");
  return i == std::string_view::npos ? std::string_view{} : s.substr(i);
}

// A notification rebuilt from its lines: boilerplate dropped, the summary
// and result unwrapped.
std::string without_notification_boilerplate(std::string_view text) {
  std::string out;
  bool first = true;
  for_each_line(text, [&](std::string_view line) {
    if (line.empty()) return;
    if (!is_kept_line(line)) return;
    std::string_view body = skip_blanks(line);
    // The tag is looked for behind the indentation, but kept begins as the whole line, so a line
    // without an opening tag keeps its indentation.
    std::string_view kept = line;
    if (body.starts_with("<summary>")) {
      // 9 and 10 are the lengths of the opening and closing summary tags: "  <summary>Build
      // done</summary>" becomes "Build done". The closing tag is tested separately because the
      // text may run on to the next line.
      kept = body.substr(9);
      if (kept.ends_with("</summary>")) kept.remove_suffix(10);
    } else if (body.starts_with("<result>")) {
      kept = body.substr(8);
      if (kept.ends_with("</result>")) kept.remove_suffix(9);
    } else if (kept.ends_with("</result>")) {
      // Handles the last line of a result that spans several lines: "all tests pass</result>"
      // becomes "all tests pass".
      kept.remove_suffix(9);
    }
    // A flag is used rather than out.empty() because a kept line can itself be empty: "<result>"
    // alone on its line leaves nothing, yet the line after it still needs its separator.
    if (!first) out.push_back('\n');
    first = false;
    out.append(kept);
  });
  return out;
}

// Content that quotes the extraction prompt is cut before the quote.
void cut_prompt_echo(std::string& content) {
  std::size_t count = 0;
  std::size_t earliest = std::string::npos;
  for (const std::string_view marker : kPromptEchoMarkers) {
    // Every occurrence counts, so one phrase quoted twice reaches the limit just as two different
    // phrases do. The search resumes behind the match, so no match is counted twice.
    for (auto at = content.find(marker); at != std::string::npos;
         at = content.find(marker, at + marker.size())) {
      ++count;
      // The markers are searched one after another, not in text order, so the first position in
      // the text has to be kept as a minimum.
      earliest = std::min(earliest, at);
    }
  }
  // A count of two or more guarantees that earliest is a real position. With "see: " followed by
  // two markers, earliest is 5 and "see: " remains. If the copy opens the message, nothing remains
  // and format_message_line drops the message.
  if (count >= 2) content.resize(earliest);
}

// The "[YYYY-MM-DD] " prefix of a message's created_at, when it has that
// shape. A date whose tenth byte falls inside a character is no date.
std::string date_prefix(const nlohmann::json& message) {
  const auto it = message.find("created_at");
  // The type is checked here because get_ref throws when the value is not a string.
  if (it == message.end() || !it->is_string()) return {};
  const std::string_view at = util::trim(it->get_ref<const std::string&>());
  // The length test must come first, as it keeps the two index accesses in range.
  // "2023-05-13T08:00:00Z" passes and yields "[2023-05-13] ".
  if (at.size() < 10 || at[4] != '-' || at[7] != '-') return {};
  const std::string_view date = at.substr(0, 10);
  if (!util::is_valid_utf8(date)) return {};
  return "[" + std::string(date) + "] ";
}

// Reasoning blocks are the model's scratchpad; an unclosed "<think>" loses
// only the tag.
std::string without_reasoning(std::string_view reply) {
  constexpr std::string_view kOpen = "<think>";
  constexpr std::string_view kClose = "</think>";
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const auto open = reply.find(kOpen, pos);
    if (open == std::string_view::npos) {
      out.append(reply.substr(pos));
      return out;
    }
    out.append(reply.substr(pos, open - pos));
    const auto close = reply.find(kClose, open + kOpen.size());
    // With a closing tag, the search goes on behind it: "a <think>x</think>b" gives "a b". Without
    // one, only the seven bytes of the opening tag are skipped, so "a <think>b" also gives "a b"
    // and the text after the tag survives.
    pos = close == std::string_view::npos ? open + kOpen.size() : close + kClose.size();
  }
}

bool is_injection_commentary(std::string_view bullet) {
  // The phrases are stored in lower case and matched anywhere in the folded bullet; a new phrase
  // containing a capital would find nothing.
  const std::string lower = util::to_lower(bullet);
  for (const std::string_view phrase : kInjectionCommentary) {
    if (lower.find(phrase) != std::string::npos) return true;
  }
  return false;
}

std::size_t count_questions(std::string_view bullet) {
  std::size_t n = 0;
  for (auto at = bullet.find(kQuestionJoin); at != std::string_view::npos;
       at = bullet.find(kQuestionJoin, at + kQuestionJoin.size()))
    ++n;
  return n;
}

// Gives the bullets in reply order, each with its accepted questions attached. A line that is
// neither a question nor given a category by bullet_category is left out, so preambles and stray
// prose do not become memories.
std::vector<std::string> parse_reply(std::string_view raw) {
  const std::string reply = without_reasoning(raw);
  const std::string_view trimmed = util::trim(reply);
  std::vector<std::string> out;
  // Reasoning is removed and the rest trimmed beforehand, so a think block followed by NONE still
  // ends here. Just these two spellings return early; any other non-empty reply goes through the
  // line scan.
  if (trimmed.empty() || trimmed == "NONE" || trimmed == "none") return out;
  for_each_line(trimmed, [&](std::string_view raw_line) {
    const std::string_view line = util::trim(raw_line);
    if (line.empty()) return;
    const std::string_view m = memory::strip_bullet_markers(line);
    // Questions are handled before the category test, because they belong to the bullet above and
    // are not entries of their own.
    if (m.starts_with("Q:") || m.starts_with("q:")) {
      const std::string_view q = util::trim(m.substr(2));
      // A question needs a bullet to hang on, must be 3 to 200 bytes long after trimming, and is
      // dropped when the bullet already has three. The length limits apply to the text behind
      // "Q:", not to the whole line.
      if (out.empty() || q.size() < 3 || q.size() > 200 || count_questions(out.back()) >= 3) return;
      out.back().append(kQuestionJoin);
      out.back().append(q);
      return;
    }
    if (!memory::bullet_category(line)) return;
    if (is_injection_commentary(m)) return;
    // Makes an owned string: m is a view tied to the local reply, which is gone once this function
    // returns.
    out.emplace_back(m);
  });
  return out;
}

// Lines a person marked by hand, for when no LLM is configured.
std::vector<std::string> heuristic_bullets(std::span<const nlohmann::json> messages) {
  // Joins the raw contents and does not go through format_message_line, whose "user: " prefix
  // would keep a marker from standing at the start of its line.
  std::string all;
  bool first = true;
  for (const auto& message : messages) {
    if (!message.is_object()) continue;
    const auto content = message.find("content");
    if (content == message.end() || !content->is_string()) continue;
    if (!first) all.push_back('\n');
    first = false;
    all.append(content->get_ref<const std::string&>());
  }
  std::vector<std::string> out;
  for_each_line(all, [&](std::string_view raw_line) {
    const std::string_view line = util::trim(raw_line);
    // The 21 bytes include the marker: "Fact: uses SQLite" has 17 and is dropped, while "Fact: the
    // queue is in SQLite" has 28 and is kept.
    if (line.size() < 21) return;
    for (const std::string_view marker : kHeuristicMarkers) {
      if (line.starts_with(marker)) {
        // The line is stored with its marker, so these results read "Fact: ..." and carry no
        // bracketed tag.
        out.emplace_back(line);
        return;
      }
    }
  });
  return out;
}

// The in-process profile of a live ScopedExtractionProfile wins over the
// environment.
bool facts_plus_profile() {
  auto profile = config::memory_config::extraction_profile_override();
  // The environment is read only when there is no override at all. An override with some other
  // value therefore switches facts-plus off, even if the variable asks for it.
  if (!profile) profile = env::get("ORV_EXTRACTION_PROFILE");
  return profile && util::trim(*profile) == "facts-plus";
}

}  // namespace

// Returns one transcript entry, or nothing for a message without a string role and content or with
// no text left after cleaning. The entry can span several lines, since line breaks in the content
// are kept.
std::optional<std::string> format_message_line(const nlohmann::json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto role = message.find("role");
  const auto content_it = message.find("content");
  if (role == message.end() || content_it == message.end() || !role->is_string() ||
      !content_it->is_string())
    return std::nullopt;
  std::string content = util::strip_system_reminders(content_it->get_ref<const std::string&>());
  // The notification marks are looked for anywhere in the content; one hit sends the whole content
  // through the line filter, including text around the notification.
  if (content.find("[SYSTEM NOTIFICATION") != std::string::npos ||
      content.find("<task-notification>") != std::string::npos)
    content = without_notification_boilerplate(content);
  cut_prompt_echo(content);
  // This test has to follow all the cleaning steps, as each of them can empty the content.
  // Trimming serves the test alone; the content is added below untrimmed.
  if (util::trim(content).empty()) return std::nullopt;
  // Role "user", content "we use SQLite" and a created_at starting with 2023-05-13 give
  // "[2023-05-13] user: we use SQLite".
  return date_prefix(message) + role->get<std::string>() + ": " + content;
}

std::string_view standard_prompt() { return kStandardPrompt; }

std::string_view facts_plus_prompt() {
  // Built once, on the first call; initialisation of a local static is thread-safe. The static
  // also keeps the returned view valid after the function returns.
  static const std::string prompt = [] {
    std::string p(kStandardPrompt);
    const auto at = p.find(kAnchoringHeading);
    // The heading is replaced by the paragraph plus the same heading, so the standard prompt's own
    // text is all retained and the new paragraph stands just before TEMPORAL ANCHORING.
    p.replace(at, kAnchoringHeading.size(),
              "\n\n" + std::string(kLastingFactsParagraph) + "\nTEMPORAL ANCHORING:");
    return p;
  }();
  return prompt;
}

// Messages become transcript entries, the entries one user text, and parse_reply turns the model's
// answer into bullets. An empty vector means that nothing was found worth keeping, while a failed
// call comes back as an error.
Result<std::vector<std::string>> extract_from_conversation(const MemoryConfig& config,
                                                           std::span<const nlohmann::json> messages,
                                                           std::optional<std::string_view> source) {
  const std::string provider = config::memory_config::extractor_provider(config);
  // Without a model, the marked lines are taken from the messages as they are; source and profile
  // play no part.
  if (provider.empty() || provider == "heuristic") return heuristic_bullets(messages);

  std::string transcript;
  bool first = true;
  for (const auto& message : messages) {
    auto line = format_message_line(message);
    if (!line) continue;
    // The separator is written only before a further accepted entry, so skipped messages leave no
    // blank lines behind.
    if (!first) transcript.push_back('\n');
    first = false;
    transcript.append(*line);
  }

  // Read once and used twice, so the "Source:" line and the choice of system prompt rest on the
  // same profile.
  const bool facts_plus = facts_plus_profile();
  const std::string_view trimmed_source = source ? util::trim(*source) : std::string_view{};
  std::string user;
  // Source is used under facts-plus alone, and a blank one counts as absent. With " cli " the user
  // text opens "Source: cli", then "Conversation:" on the next line.
  if (facts_plus && !trimmed_source.empty()) {
    user = "Source: " + std::string(trimmed_source) + "\n";
  }
  user += "Conversation:\n";
  user += transcript;
  user += kClosingInstruction;

  auto reply = llm::llm_complete(config, user, facts_plus ? facts_plus_prompt() : standard_prompt());
  // The error is handed on rather than turned into an empty list, so the caller can tell a failed
  // call from a conversation without memories.
  if (!reply) return std::unexpected(std::move(reply.error()));
  return parse_reply(*reply);
}

}  // namespace orv::memory_extraction
