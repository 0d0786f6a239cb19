// One parsed command level read into its command value, with the reader's
// failure as an error value: for callers that read a level on its own.
#pragma once

#include "cli/parser/field_reader.h"
#include "util/error.h"

namespace orv::cli {

template <class T>
Result<T> read_command(const Matches& m) {
  T value{};
  FieldReader reader(m);
  value.fields(reader);
  if (reader.failed()) return fail(Error(reader.failure()));
  return value;
}

}  // namespace orv::cli
