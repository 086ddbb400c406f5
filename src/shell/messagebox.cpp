/*
 * Puts up the program's message boxes and yes/no questions, and offers each call first to a
 * replaceable handler so that tests can answer without a box. showMessage and askYesNo block in
 * exec() until the box closes. tell opens its box with open() and runs its callback when the box
 * finishes. showNotice leaves a non-modal warning on screen. The two setters swap handlers and
 * hand back the old one.
 */
#include "shell/messagebox.h"

#include "session/qtext.h"

#include <QMessageBox>

namespace gleaner {

namespace {
MessageHandler& handler()
{
    // Function-local statics are built on first use, so a handler can be set from anywhere without
    // depending on static initialisation order.
    static MessageHandler instance;
    return instance;
}
QuestionHandler& questions()
{
    static QuestionHandler instance;
    return instance;
}
} // namespace

QuestionHandler setQuestionHandler(QuestionHandler next)
{
    // Returning the replaced handler lets a caller restore it, for example a test putting back an
    // empty handler when it ends.
    QuestionHandler previous = std::move(questions());
    questions() = std::move(next);
    return previous;
}

bool askYesNo(std::string_view text)
{
    if (questions())
        return questions()(Text(text));
    QMessageBox box(QMessageBox::Question, QStringLiteral("信息："), toQString(text), QMessageBox::Yes | QMessageBox::No);
    // With No as the default, pressing Enter alone answers no.
    box.setDefaultButton(QMessageBox::No);
    box.setWindowModality(Qt::ApplicationModal);
    return box.exec() == QMessageBox::Yes;
}

MessageHandler setMessageHandler(MessageHandler next)
{
    MessageHandler previous = std::move(handler());
    handler() = std::move(next);
    return previous;
}

void showMessage(std::string_view text, bool errorIcon)
{
    if (handler()) {
        handler()(Text(text), errorIcon);
        return;
    }
    QMessageBox box(errorIcon ? QMessageBox::Critical : QMessageBox::NoIcon, QStringLiteral("信息："),
                    toQString(text), QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void tell(std::string_view text, bool errorIcon, std::function<void()> closed)
{
    if (handler()) {
        handler()(Text(text), errorIcon);
        // Here `closed` runs before tell returns, not later from the event loop as it does with a
        // real box.
        closed();
        return;
    }
    // Modal for the whole application as showMessage's box, but shown with
    // open(): the caller goes on when it is closed, from the event loop.
    auto* box = new QMessageBox(errorIcon ? QMessageBox::Critical : QMessageBox::NoIcon, QStringLiteral("信息："),
                                toQString(text), QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    QObject::connect(box, &QMessageBox::finished, box, [closed = std::move(closed)](int) { closed(); });
    box->open();
}

void showNotice(std::string_view text)
{
    if (handler()) {
        handler()(Text(text), true);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("信息："), toQString(text), QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

} // namespace gleaner
