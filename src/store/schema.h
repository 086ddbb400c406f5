#pragma once

// The store's tables and their versions. A new version of the schema is one
// more step in the list of migrations; a store is brought up to date step by
// step when it is opened for writing.

#include <chrono>

namespace gleaner::sqlite {
class Database;
struct Error;
} // namespace gleaner::sqlite

namespace gleaner {

// The newest schema this program reads and writes (`PRAGMA user_version`).
constexpr int kStoreSchemaVersion = 7;

enum class SchemaCheck {
    Ready,   // up to date, in WAL mode, ready to write
    Newer,   // made by a newer program: must not be written
    Foreign, // an SQLite file, but not a harvest store
    Damaged, // not a database, or a damaged one
    Failed,  // could not be checked (locked, unreadable): try again later
};

// Sets the connection up (busy timeout, WAL), checks what the file is and
// migrates it to the newest schema. With `thorough`, the whole file is
// checked for damage first.
SchemaCheck prepareSchema(sqlite::Database& db, std::chrono::milliseconds busyTimeout, bool thorough,
                          sqlite::Error& error);

} // namespace gleaner
