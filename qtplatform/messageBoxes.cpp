/*
 * Routes every message box through one replaceable answerer, held in a function-local static, and
 * falls back to a modal QMessageBox when none is set.
 */
#include "messageBoxes.h"

#include <utility>

namespace za {
namespace {

MessageBoxAnswerer &answerer()
{
    static MessageBoxAnswerer instance;
    return instance;
}

} // namespace

QMessageBox::StandardButton showMessageBox(const MessageBoxRequest &request)
{
    // An empty std::function tests false, so installing an empty answerer brings real boxes back.
    if (answerer())
        return answerer()(request);
    if (request.icon == QMessageBox::Critical)
        return QMessageBox::critical(request.parent, request.title, request.text, request.buttons,
                                     request.defaultButton);
    QMessageBox box(request.icon, request.title, request.text, request.buttons, request.parent);
    box.setDefaultButton(request.defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void setMessageBoxAnswerer(MessageBoxAnswerer replacement)
{
    answerer() = std::move(replacement);
}

} // namespace za
