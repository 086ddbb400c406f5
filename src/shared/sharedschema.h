#pragma once

// The shared database's tables and their versions: a new version is one more
// step in the list of migrations, run by the first worker that connects.

namespace gleaner::pq {
class Connection;
struct Error;
} // namespace gleaner::pq

namespace gleaner {

// The newest schema of the shared database this program reads and writes.
constexpr int kSharedSchemaVersion = 1;

enum class SharedSchemaCheck {
    Ready,  // up to date
    Newer,  // made by a newer program: must not be written
    Failed, // could not be checked or brought up to date (`error` says why)
};

// Creates the schema in an empty database or brings it up to date, in one
// transaction under an advisory lock, so that workers starting at once wait
// for the first instead of racing it. `found` receives the version the
// database had (0 for none).
SharedSchemaCheck prepareSharedSchema(pq::Connection& db, int& found, pq::Error& error);

} // namespace gleaner
