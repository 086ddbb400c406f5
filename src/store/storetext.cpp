/*
 * Stores code page 936 texts as UTF-8 where a strict round trip gives the same bytes back, and as
 * raw blobs otherwise; reading undoes the choice by the column's type.
 */
#include "store/storetext.h"

#include "support/codepage.h"
#include "support/text.h"

namespace gleaner {

void bindStoreText(sqlite::Statement& statement, int index, std::string_view cp936)
{
    if (isAscii(cp936)) {
        statement.bindText(index, cp936);
        return;
    }
    const std::optional<std::string> utf8 = cp936ToUtf8Strict(cp936);
    // A strict conversion that succeeds is not enough: only a text that converts back to exactly
    // the same bytes is stored as UTF-8.
    if (utf8 && utf8ToCp936(*utf8, Unmappable::Keep) == cp936)
        statement.bindText(index, *utf8);
    else
        statement.bindBlob(index, cp936);
}

Text storeTextAt(const sqlite::Statement& statement, int column)
{
    if (statement.isNull(column))
        return {};
    if (statement.isBlob(column))
        return Text(statement.bytes(column));
    const std::string_view utf8 = statement.bytes(column);
    return isAscii(utf8) ? Text(utf8) : utf8ToCp936(utf8, Unmappable::Keep);
}

Text utf8ToStoreText(std::string_view utf8) { return utf8ToCp936(utf8, Unmappable::Keep); }

} // namespace gleaner
