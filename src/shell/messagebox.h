#pragma once

#include "support/text.h"

#include <functional>

namespace gleaner {

// Shows `text` in a message box titled "信息：" with an OK button only, modal
// for the whole application and owned by no window; with `errorIcon` it shows
// the error icon. Returns when the user has closed it.
void showMessage(std::string_view text, bool errorIcon = false);

// The same box, modal too, but returning at once: `closed` runs once the
// user has closed it. For a run that must not wait nested. Goes through the
// same seam (the handler answers it at once).
void tell(std::string_view text, bool errorIcon, std::function<void()> closed);

// The same box, but not modal: it returns at once and the box stays until the
// user closes it, so that whatever runs meanwhile goes on. For problems that
// must be said without stopping a harvest. Goes through the same seam.
void showNotice(std::string_view text);

// Asks `text` in a box titled "信息：" with 是 and 否, modal for the whole
// application and owned by no window; true for 是. Goes through its own
// seam, below.
bool askYesNo(std::string_view text);

// Tests answer message boxes through this seam: while a handler is set it is
// called instead of showing a box. Returns the previous handler.
using MessageHandler = std::function<void(const Text& text, bool errorIcon)>;
MessageHandler setMessageHandler(MessageHandler handler);
// And questions through this one: while it is set it answers instead of a
// box. Returns the previous handler.
using QuestionHandler = std::function<bool(const Text& text)>;
QuestionHandler setQuestionHandler(QuestionHandler handler);

} // namespace gleaner
