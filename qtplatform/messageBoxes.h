// Every operator message box of the program goes through showMessageBox, so
// that tests can answer boxes without a person (and without a nested event
// loop that would block them). The program itself never sets an answerer and
// shows real boxes.
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

namespace za {

struct MessageBoxRequest {
    QWidget *parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

using MessageBoxAnswerer = std::function<QMessageBox::StandardButton(const MessageBoxRequest &)>;

// Shows the box modally (or hands it to the answerer) and returns the button
// that closed it.
QMessageBox::StandardButton showMessageBox(const MessageBoxRequest &request);

// Installs an answerer in place of real boxes; an empty function restores them.
void setMessageBoxAnswerer(MessageBoxAnswerer answerer);

} // namespace za
