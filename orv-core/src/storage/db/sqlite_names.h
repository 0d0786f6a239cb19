// The SQLite layer (sqlite/sqlite.h, sqlite/uri.h) under the names the db
// code uses, so that `db::Connection` and `sqlite::Connection` are one type.
#pragma once

#include "sqlite/sqlite.h"
#include "sqlite/uri.h"

namespace orv::db {

using sqlite::Connection;
using sqlite::Statement;

using sqlite::kCreate;
using sqlite::kNoMutex;
using sqlite::kReadOnly;
using sqlite::kReadWrite;
using sqlite::kUri;
using sqlite::OpenFlags;

using sqlite::kNoRowsCode;
using sqlite::kNoRowsMessage;

using sqlite::percent_encode_path;
using sqlite::quote_identifier;
using sqlite::read_only_uri;

}  // namespace orv::db
