#pragma once

// What a harvest session needs of the person looking at it, beyond the
// search it is given (SearchRequest) and what it announces (its signals):
// messages to read, the list's selection, the clipboard and the save
// dialog, for the list commands. The main window is one; a batch's session
// beside it, or the command line's, has nobody there.

#include "support/text.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace gleaner {

class SessionViewer {
public:
    virtual ~SessionViewer() = default;

    // A message for a person. showMessage returns once it has been read (a
    // list command's message); tell returns at once and calls `closed` when
    // it has been (the harvest chain's, which never waits nested).
    virtual void showMessage(std::string_view text, bool errorIcon) = 0;
    virtual void tell(std::string_view text, bool errorIcon, std::function<void()> closed) = 0;

    // The list's selected entry (-1: none), the clipboard, the save dialog
    // and the folder that holds the program's file.
    virtual std::int32_t selectedLink() = 0;
    virtual void setClipboardText(std::string_view text) = 0;
    virtual std::optional<std::string> askSavePath(std::string_view fileName, const std::string& folder) = 0;
    virtual std::string programFolder() = 0;
};

} // namespace gleaner
