// Small routines the start-up sequence and many commands share: reading an
// optional number, masking a secret for display, dropping injected reminder
// blocks from a prompt, forcing the project's credential variables into the
// environment, and reading a principal text. None keeps state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "hosts/disclosure.h"
#include "memory/import/principal_store.h"
#include "util/error.h"
#include "util/mask_secret.h"
#include "util/system_reminders.h"
#include "util/text.h"

namespace orv::cli {

// The number reader is a plain text routine; commands reach it from here.
using util::parse_u64;

// The display form of a secret lives in util so that lower layers can mask
// keys too; commands reach it from here.
using util::mask_secret;

// Reminder stripping lives in util so the daemon's prompt path shares it;
// commands reach it from here.
using util::strip_system_reminders;

// Sets ORV_TOKEN, ORV_USER_ID, ANTHROPIC_API_KEY and OPENAI_API_KEY from the
// given .env file, replacing earlier values; empty values and other keys are
// left alone. Never fails; with DEBUG set it narrates on standard error
// (key names only, never values). Not thread-safe: it changes the process
// environment, so call it before other threads start.
void force_load_credentials(const std::filesystem::path& env_file);

// Whose memory a command acts for.
struct PrincipalSelection {
  struct Owner {
    friend bool operator==(const Owner&, const Owner&) = default;
  };
  struct Guest {
    friend bool operator==(const Guest&, const Guest&) = default;
  };
  struct Circle {
    std::string id;
    friend bool operator==(const Circle&, const Circle&) = default;
  };
  struct Member {
    std::string hub;
    std::string member;
    friend bool operator==(const Member&, const Member&) = default;
  };
  struct HubBrand {
    std::string hub;
    friend bool operator==(const HubBrand&, const HubBrand&) = default;
  };

  std::variant<Owner, Guest, Circle, Member, HubBrand> value;

  friend bool operator==(const PrincipalSelection&, const PrincipalSelection&) = default;
};

// Reads a principal text such as a `--principal` value (trimmed first): no
// text, "", "self", "owner" or "principal:self:…" is the owner; "guest";
// a valid "principal:circle:<id>"; a valid member or brand-hub id. Other
// texts fail naming the shape they missed.
Result<PrincipalSelection> parse_principal_arg(std::optional<std::string_view> value);

// The principal a memory import may write: parse_principal_arg's member or
// brand hub. Its errors for malformed ids; every other principal is refused
// with "principal {quoted text} is refused here: only
// principal:member:<hub>:<m_…> and principal:hub:<hub>:brand may be written".
Result<memory::import::principal::WritablePrincipal> parse_member_principal(std::string_view text);

// Who a parsed principal says the results are for, as the host rules read
// it.
hosts::Audience audience_of(const PrincipalSelection& selection);

}  // namespace orv::cli
