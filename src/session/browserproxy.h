#pragma once

#include <QString>

namespace gleaner {

// Puts a proxy ("http://host:port" or "socks5://host:port", either with
// "user:password@" before the host; empty for none) in force for this
// process's browser and link resolver, in place of any the environment
// named. Must run before the first browser is made: the browser engine
// takes its proxy once a process.
void applyProxy(const QString& proxy);

} // namespace gleaner
