/*
 * Reads the figures behind the capture-gap findings and words source names and time spans for
 * people. capture_source_stats combines two databases: message counts per source from the gateway,
 * then chunk counts for just those sources from memory. host_probes pairs each stable host's
 * conversation count with a sign, chosen by transport, that the host was set up. The query
 * functions run inside the database handle's with and return errors in a Result, while the two
 * functions that assemble figures return plain vectors.
 */
#include "loops/capture_gap_stats.h"

#include <algorithm>
#include <array>
#include <utility>

#include "db/database.h"
#include "hosts/host_registry.h"

namespace orv::loops::capture_gap {

namespace {

// A single-count statement with text parameters, under the handle's lock.
template <class... Args>
Result<std::int64_t> count(db::Database& db, std::string_view sql, const Args&... args) {
  return db.with([&](db::Connection& conn) { return conn.query_int(sql, args...); });
}

std::string surrounded(std::string_view text) {
  std::string out = "%";
  out += text;
  out += '%';
  return out;
}

}  // namespace

Result<std::vector<MessageCount>> capture_message_counts(db::Database& gateway) {
  return gateway.with([](db::Connection& conn) -> Result<std::vector<MessageCount>> {
    // The inner join leaves out a source with no message in the window. Roles other than user and
    // assistant add to neither sum. SQLite's datetime gives UTC text as "YYYY-MM-DD HH:MM:SS", so
    // the comparison relies on created_at being stored in the same form.
    auto st = conn.prepare(
        "SELECT c.source, SUM(CASE WHEN m.role = 'user' THEN 1 ELSE 0 END), "
        "SUM(CASE WHEN m.role = 'assistant' THEN 1 ELSE 0 END) "
        "FROM gateway_conversations c JOIN gateway_messages m ON m.conversation_id = c.id "
        "WHERE c.source LIKE 'capture:%' AND c.deleted_at IS NULL "
        "AND m.created_at > datetime('now', '-7 days') GROUP BY c.source");
    if (!st) return fail(st.error());
    std::vector<MessageCount> out;
    for (;;) {
      auto row = st->step();
      // Two checks with different meanings: a failed step drops the rows read so far and returns
      // the error, while a successful step without a row ends the loop.
      if (!row) return fail(row.error());
      if (!*row) break;
      auto source = st->read_text(0);
      if (!source) return fail(source.error());
      auto user = st->read_int(1);
      if (!user) return fail(user.error());
      auto assistant = st->read_int(2);
      if (!assistant) return fail(assistant.error());
      out.push_back({*std::move(source), *user, *assistant});
    }
    return out;
  });
}

Result<std::unordered_map<std::string, std::int64_t>> memory_counts_by_scope(
    db::Database& memory, std::span<const std::string> scopes) {
  std::string marks;
  // One placeholder per scope, so three scopes give "?,?,?". Only the marks enter the SQL text;
  // the names themselves are bound.
  for (std::size_t i = 0; i < scopes.size(); ++i) {
    if (i != 0) marks += ',';
    marks += '?';
  }
  const std::string sql = "SELECT scope, COUNT(*) FROM memory_chunks WHERE scope IN (" + marks +
                          ") AND created_at > datetime('now', '-7 days') GROUP BY scope";
  return memory.with(
      [&](db::Connection& conn) -> Result<std::unordered_map<std::string, std::int64_t>> {
        auto st = conn.prepare(sql);
        if (!st) return fail(st.error());
        if (auto bound = st->bind_exact(scopes); !bound) return fail(bound.error());
        std::unordered_map<std::string, std::int64_t> out;
        for (;;) {
          auto row = st->step();
          if (!row) return fail(row.error());
          if (!*row) break;
          auto scope = st->read_text(0);
          if (!scope) return fail(scope.error());
          auto n = st->read_int(1);
          if (!n) return fail(n.error());
          out[*std::move(scope)] = *n;
        }
        return out;
      });
}

std::vector<CaptureSourceStats> capture_source_stats(db::Database& gateway, db::Database& memory) {
  auto counts = capture_message_counts(gateway);
  // With no sources there is nothing to look up, and this return also keeps an empty IN list from
  // being built.
  if (!counts || counts->empty()) return {};
  std::vector<std::string> scopes;
  scopes.reserve(counts->size());
  for (const MessageCount& c : *counts) scopes.push_back(c.source);
  auto chunks = memory_counts_by_scope(memory, scopes);
  std::vector<CaptureSourceStats> out;
  out.reserve(counts->size());
  for (MessageCount& c : *counts) {
    std::int64_t n = 0;
    if (chunks) {
      // GROUP BY gives no row for a scope without recent chunks, so a missing key means 0. The
      // lookup has to come before c.source is moved out below.
      if (auto it = chunks->find(c.source); it != chunks->end()) n = it->second;
    }
    out.push_back({std::move(c.source), c.user, c.assistant, n});
  }
  return out;
}

Result<std::vector<std::string>> capture_sources(db::Database& gateway) {
  return gateway.with([](db::Connection& conn) -> Result<std::vector<std::string>> {
    // Has no time window, unlike the counts above: a source silent for more than 7 days must still
    // reach tend_watch, which judges silences of up to 31 days and beyond.
    auto st = conn.prepare(
        "SELECT DISTINCT source FROM gateway_conversations WHERE source LIKE 'capture:%' AND "
        "deleted_at IS NULL");
    if (!st) return fail(st.error());
    std::vector<std::string> out;
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      auto source = st->read_text(0);
      if (!source) return fail(source.error());
      out.push_back(*std::move(source));
    }
    return out;
  });
}

Result<std::vector<std::int64_t>> recent_message_epochs(db::Database& gateway,
                                                        std::string_view source) {
  return gateway.with([&](db::Connection& conn) -> Result<std::vector<std::int64_t>> {
    // Descending order makes the limit keep the newest 50 messages; ascending order would keep the
    // oldest. Messages of every role count towards the rhythm.
    auto st = conn.prepare(
        "SELECT CAST(strftime('%s', m.created_at) AS INTEGER) FROM gateway_messages m "
        "JOIN gateway_conversations c ON c.id = m.conversation_id "
        "WHERE c.source = ?1 AND c.deleted_at IS NULL ORDER BY m.created_at DESC LIMIT 50");
    if (!st) return fail(st.error());
    if (auto bound = st->bind(1, source); !bound) return fail(bound.error());
    std::vector<std::int64_t> out;
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      auto at = st->read_int(0);
      if (!at) return fail(at.error());
      out.push_back(*at);
    }
    // Back to oldest first, because tend_watch takes the last entry as the latest message.
    std::reverse(out.begin(), out.end());
    return out;
  });
}

Result<std::optional<std::int64_t>> gateway_age_days(db::Database& gateway) {
  return gateway.with([](db::Connection& conn) {
    // The cast cuts off the fraction, so 6.9 days count as 6. MIN over an empty table is NULL,
    // hence the optional. run uses this one age for all hosts.
    return conn.query_optional_int(
        "SELECT CAST(julianday('now') - julianday(MIN(created_at)) AS INTEGER) FROM "
        "gateway_conversations");
  });
}

Result<std::int64_t> host_conversation_count(db::Database& gateway, std::string_view host_id,
                                             std::string_view surface) {
  // The surface may match the source or the conversation id, the host id only the source. Deleted
  // conversations are counted too, so a host that once captured something does not become
  // never-seen when they are removed.
  const std::string by_surface = surrounded(surface);
  return count(gateway,
               "SELECT COUNT(*) FROM gateway_conversations WHERE source LIKE ?1 OR source LIKE ?2 "
               "OR id LIKE ?3",
               surrounded(host_id), by_surface, by_surface);
}

Result<std::int64_t> mcp_client_count(db::Database& core) {
  return count(core, "SELECT COUNT(*) FROM mcp_clients");
}

Result<std::int64_t> site_heartbeat_count(db::Database& gateway, std::string_view site) {
  return count(gateway, "SELECT COUNT(*) FROM capture_site_heartbeat WHERE site = ?1", site);
}

Result<std::int64_t> channel_token_count(db::Database& gateway, std::string_view channel) {
  // A channel "mail" gives "channel_mail_%", which matches the key "channel_mail_bot_token". The
  // key must also contain "token", and a blank value does not count as set up.
  std::string pattern = "channel_";
  pattern += channel;
  pattern += "_%";
  return count(gateway,
               "SELECT COUNT(*) FROM gateway_settings WHERE key LIKE ?1 AND key LIKE '%token%' "
               "AND value IS NOT NULL AND TRIM(value) <> ''",
               pattern);
}

ConfigSignal transport_configured(db::Database& gateway, db::Database& core,
                                  std::string_view transport, std::string_view surface) {
  // Keeps a failed count apart from a count of 0: Unknown and No both prevent a never-seen
  // finding, but only No says that nothing is set up.
  const auto signal = [](const Result<std::int64_t>& n) {
    if (!n) return ConfigSignal::Unknown;
    return *n > 0 ? ConfigSignal::Yes : ConfigSignal::No;
  };
  // The surface plays no part here, so a single client row marks every host with this transport as
  // configured.
  if (transport == "mcp") return signal(mcp_client_count(core));
  if (transport == "extension") return signal(site_heartbeat_count(gateway, surface));
  if (transport == "gateway") return signal(channel_token_count(gateway, surface));
  return ConfigSignal::Unknown;
}

std::vector<HostProbe> host_probes(db::Database& core, db::Database& gateway,
                                   const hosts::HostRegistry& registry,
                                   std::int64_t install_age_d) {
  std::vector<HostProbe> out;
  for (const auto& [id, host] : registry.hosts) {  // a std::map: ascending ids
    // candidate_findings tests the status again, since it accepts probes from any caller; skipping
    // here saves the queries for the other hosts.
    if (host.status != hosts::Status::Stable) continue;
    auto conversations = host_conversation_count(gateway, id, host.surface);
    const std::string_view transport = hosts::name_of(host.transport);
    out.push_back(HostProbe{
        .host = id,
        .transport = std::string(transport),
        .status = std::string(hosts::name_of(host.status)),
        .conversations = conversations ? *conversations : 0,
        .install_age_d = install_age_d,
        .config_signal = transport_configured(gateway, core, transport, host.surface),
    });
  }
  return out;
}

std::string source_label(std::string_view name) {
  // The last colon counts, so "capture:chatgpt" is looked up as "chatgpt". A name without a colon
  // is used whole, which suits the host ids passed in by candidate_findings.
  const std::size_t colon = name.rfind(':');
  const std::string_view tail = colon == std::string_view::npos ? name : name.substr(colon + 1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kKnown{{
      {"claude", "Claude"},
      {"gemini", "Gemini"},
      {"cursor", "Cursor"},
      {"chatgpt", "ChatGPT"},
      {"perplexity", "Perplexity"},
      {"claude-code", "Claude Code"},
  }};
  // Comes before the replacement of hyphens, since "claude-code" would otherwise end up as "Claude
  // code". An unknown "my_site" becomes "My site": only the first letter is raised, and only if it
  // is a to z.
  for (const auto& [word, label] : kKnown) {
    if (tail == word) return std::string(label);
  }
  std::string out(tail);
  std::replace(out.begin(), out.end(), '-', ' ');
  std::replace(out.begin(), out.end(), '_', ' ');
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string format_gap(std::int64_t seconds) {
  std::int64_t n = 0;
  std::string_view unit;
  // Each unit starts late enough to avoid some coarse values: 89 stays "89 seconds" and 90 becomes
  // "1 minute", while 172799 is "47 hours" and 172800 is "2 days". Division drops the remainder,
  // and anything below 1 shows as "0 seconds".
  if (seconds <= 89) {
    n = seconds < 1 ? 0 : seconds;
    unit = "second";
  } else if (seconds <= 3599) {
    n = seconds / 60;
    unit = "minute";
  } else if (seconds <= 172799) {
    n = seconds / 3600;
    unit = "hour";
  } else {
    n = seconds / 86400;
    unit = "day";
  }
  std::string out = std::to_string(n);
  out += ' ';
  out += unit;
  if (n != 1) out += 's';
  return out;
}

}  // namespace orv::loops::capture_gap
