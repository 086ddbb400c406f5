#pragma once

// A batch's keywords, as typed into its list or read from a file.

#include "support/text.h"

#include <string_view>
#include <vector>

namespace gleaner {

// One keyword per line (LF or CR LF), each trimmed of spaces, tabs and
// ideographic spaces at both ends; blank lines and lines repeated exactly
// are dropped, the first of each kept.
std::vector<Text> keywordLines(std::string_view cp936);

// A keyword file's text in code page 936: the bytes are read as UTF-8 when
// they are valid UTF-8 (a byte-order mark is dropped), and as GB18030
// otherwise. Characters that code page 936 cannot hold become "?".
Text keywordFileText(std::string_view bytes);

} // namespace gleaner
