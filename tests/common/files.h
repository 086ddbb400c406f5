#pragma once

// Small file helpers for tests.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace gleaner::testing {

// The file's bytes; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace gleaner::testing
