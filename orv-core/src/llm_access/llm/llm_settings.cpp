// Provider resolution, the model table and the verification mode.
#include "llm/llm_settings.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>

#include "sqlite/sqlite.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::llm {
namespace {
namespace fs = std::filesystem;
using config::memory_config::MemoryConfig;

constexpr int kBusyTimeoutMs = 5000;

constexpr std::string_view kNotConfigured =
    "LLM not configured; set extraction.provider to auto (uses gateway LLM), or anthropic, ollama, "
    "claude, openai, google, groq, deepseek, xai, mistral, openrouter, or script";
constexpr std::string_view kNoProviderSkip =
    "no_provider_configured_skip: no LLM provider configured yet \u2014 skipping extraction until a "
    "provider is selected in Settings";

struct ModelRow {
  std::string_view provider;
  std::string_view gateway_key;  // empty: none
  std::string_view env_first;    // empty: none
  std::string_view env_second;   // read only when env_first is unset
  std::string_view fallback;
};

constexpr std::array<ModelRow, 17> kModels = {{
    {"anthropic", "claude_model", "", "", "claude-haiku-4-5"},
    {"claude", "cli_model", "CLI_MODEL", "", "sonnet"},
    {"ollama", "ollama_model", "OLLAMA_MODEL", "", "qwen2.5:3b-instruct"},
    {"openai", "openai_model", "OPENAI_MODEL", "", "gpt-4o-mini"},
    {"google", "google_model", "GOOGLE_MODEL", "", "gemini-2.5-flash"},
    {"groq", "groq_model", "GROQ_MODEL", "", "llama-3.3-70b-versatile"},
    {"deepseek", "deepseek_model", "DEEPSEEK_MODEL", "", "deepseek-chat"},
    {"xai", "xai_model", "XAI_MODEL", "", "grok-3"},
    {"mistral", "mistral_model", "MISTRAL_MODEL", "", "mistral-large-latest"},
    {"openrouter", "openrouter_model", "OPENROUTER_MODEL", "", "openai/gpt-4o-mini"},
    {"together", "together_model", "TOGETHER_MODEL", "", "moonshotai/Kimi-K2.6"},
    {"fireworks", "fireworks_model", "FIREWORKS_MODEL", "", "accounts/fireworks/models/kimi-k3p1-pro"},
    {"kimi", "kimi_model", "KIMI_MODEL", "MOONSHOT_MODEL", "kimi-k2.6"},
    {"lmstudio", "lmstudio_model", "", "", "default"},
    {"llamacpp", "llamacpp_model", "", "", "default"},
    {"custom", "custom_llm_model", "", "", "default"},
    {"orv", "", "", "", "accounts/fireworks/models/deepseek-v4p1-flash"},
}};

constexpr std::string_view kOtherDefault = "gpt-4o-mini";

const ModelRow* model_row(std::string_view provider) {
  for (const ModelRow& row : kModels) {
    if (row.provider == provider) return &row;
  }
  return nullptr;
}

// The console's `llm_provider` as stored (an empty text counts: it is the
// console saying "no LLM"); nothing on any failure.
std::optional<std::string> console_provider(const fs::path& db) {
  auto conn = sqlite::Connection::open_read_only(db.native());
  if (!conn) return std::nullopt;
  conn->set_busy_timeout(kBusyTimeoutMs);
  auto st = conn->prepare("SELECT value FROM gateway_settings WHERE key = 'llm_provider'");
  if (!st) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  auto value = st->read_text(0);
  if (!value) return std::nullopt;
  return *std::move(value);
}

std::optional<std::string> trimmed_non_empty(std::string_view text) {
  const std::string_view t = util::trim(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The model of the memory.toml table that serves `provider`, when the file
// names a provider at all.
std::optional<std::string> configured_model(const MemoryConfig& config, std::string_view provider) {
  if (!config.extraction || config.extraction->provider.empty()) return std::nullopt;
  const auto& ex = *config.extraction;
  if (provider == "claude") {
    if (ex.claude && ex.claude->model) return trimmed_non_empty(*ex.claude->model);
    return std::nullopt;
  }
  if (provider == "ollama") return ex.ollama ? trimmed_non_empty(ex.ollama->model) : std::nullopt;
  if (provider == "anthropic") return ex.anthropic ? trimmed_non_empty(ex.anthropic->model) : std::nullopt;
  return ex.openai_compat ? trimmed_non_empty(ex.openai_compat->model) : std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A parameter-size token ("3b", "2.5b") of at most 13 billion in a
// lower-cased model id. Larger and unreadable sizes are passed over.
bool names_small_size(std::string_view m) {
  for (std::size_t i = 1; i < m.size(); ++i) {
    if (m[i] != 'b' || !is_digit(m[i - 1])) continue;
    if (i + 1 < m.size() && is_alnum(m[i + 1])) continue;
    std::size_t start = i;
    while (start > 0 && (is_digit(m[start - 1]) || m[start - 1] == '.')) --start;
    const std::string_view number = m.substr(start, i - start);
    double value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) continue;
    if (value <= 13.0) return true;
  }
  return false;
}

}  // namespace

Result<std::string> resolve_provider(const MemoryConfig& config) {
  std::string p = config::memory_config::extractor_provider(config);
  if (p == "auto" || p == "gateway") {
    // Only the memory root's database: a gateway.db in whatever folder the
    // process happens to run in is not a setting of this install.
    const fs::path db = config::memory_config::gateway_db_path();
    if (auto found = console_provider(db)) {
      p = util::to_lower(util::trim(*found));
      if (env::is_set("DEBUG")) {
        const std::string line = fmt::format("[extraction] auto-detected gateway provider: {} (from {})\n", p,
                                             util::path_text(db));
        std::fwrite(line.data(), 1, line.size(), stderr);
      }
    }
  }
  if (p.empty() || p == "none" || p == "heuristic") return fail(std::string(kNotConfigured));
  if (p == "auto" || p == "gateway") return fail(std::string(kNoProviderSkip));
  return p;
}

std::string extraction_model_config(const MemoryConfig& config, std::string_view provider) {
  std::string q = util::to_lower(util::trim(provider));
  if (q == "claude-cli") q = "claude";
  if (q == "kimi-cli") q = "kimi";

  if (const auto value = env::get("ORV_MEMORY_EXTRACTION_MODEL")) {
    if (auto model = trimmed_non_empty(*value)) return *std::move(model);
  }
  const fs::path db = config::memory_config::gateway_db_path();
  if (auto model = gateway_setting(db, "memory_extractor_model")) return *std::move(model);
  const ModelRow* row = model_row(q);
  if (row && !row->gateway_key.empty()) {
    if (auto model = gateway_setting(db, row->gateway_key)) return *std::move(model);
  }
  if (auto model = configured_model(config, q)) return *std::move(model);
  if (row && !row->env_first.empty()) {
    if (auto value = env::get(row->env_first)) return *std::move(value);
    if (!row->env_second.empty()) {
      if (auto value = env::get(row->env_second)) return *std::move(value);
    }
  }
  return std::string(row ? row->fallback : kOtherDefault);
}

VerifyMode verify_extraction(const MemoryConfig* config) {
  const std::string v = util::ascii_lower(util::trim(env::get("ORV_EXTRACT_VERIFY").value_or("")));
  if (v == "0" || v == "off" || v == "false") return VerifyMode::Off;
  if (v == "1" || v == "on" || v == "true" || v == "enforce") return VerifyMode::Enforce;
  if (v == "log") return VerifyMode::Log;
  if (!config) return VerifyMode::Log;

  // Large hosted models are trusted; small ones get a second look.
  const std::string p = config::memory_config::extractor_provider(*config);
  constexpr std::array<std::string_view, 7> kHosted = {"kimi",      "claude", "openai",    "google",
                                                       "kimi-cli", "anthropic", "claude-cli"};
  bool hosted = false;
  for (const std::string_view name : kHosted) hosted = hosted || p == name;
  if (!hosted) return VerifyMode::Log;
  const std::string m = util::ascii_lower(extraction_model_config(*config, p));
  for (const std::string_view word : {"mini", "small", "tiny", "haiku"}) {
    if (m.find(word) != std::string::npos) return VerifyMode::Log;
  }
  return names_small_size(m) ? VerifyMode::Log : VerifyMode::Off;
}

}  // namespace orv::llm
