// SQLite URI file names built from plain paths, for the read-only opens.
//
// A path may hold any byte a file name can ("?", "#", "%", spaces), so it is
// percent-encoded before it goes into a "file:" URI; SQLite decodes it back.
#pragma once

#include <string>
#include <string_view>

namespace orv::sqlite {

// Every byte outside A-Z a-z 0-9 - . _ ~ / as %XX (upper-case hex).
std::string percent_encode_path(std::string_view path);

// "file:<path>?mode=ro": a read-only open that still reads a live
// write-ahead log. An absolute path gets an empty authority ("file:///..."),
// so a path that begins with "//" is never taken for a host name.
std::string read_only_uri(std::string_view path);

}  // namespace orv::sqlite
