// Which form fields the fill plan must never fill from memory: secrets,
// payment data, government numbers and one-time codes. Pure and
// thread-safe.
#pragma once

#include "records/form_field.h"

namespace orv::memory::fill_plan {

// True when the field is sensitive. The type, the autocomplete hint and the
// text "name label placeholder" are lower-cased (full Unicode case mapping)
// and tested as plain substrings or equalities, in this order: type
// "hidden" or "password"; hint beginning "cc-", equal to "one-time-code" or
// containing "password"; the text containing "password", "passcode", "cvv",
// "card number", "ssn", "social security", "otp" or "verification code".
// The field's value and options are not looked at.
bool is_sensitive_field(const records::FormField& field);

// The fill plan's screen: is_sensitive_field negated.
bool is_fillable(const records::FormField& field);

}  // namespace orv::memory::fill_plan
