// MessageBoxA shown as a Qt box: what the layer calls when a library of ours
// (the infodriver client) asks the operator something.
#pragma once

#include "messageBoxes.h"

#include <windows.h>

namespace za {

// The Qt box that stands for MessageBoxA(owner, text, caption, type).
MessageBoxRequest win32BoxRequest(LPCSTR text, LPCSTR caption, UINT type);

// The MessageBoxA result (IDOK, IDCANCEL, ...) for the button that closed the
// box; a box closed without a button gives what Windows gives for Escape.
int win32ButtonId(QMessageBox::StandardButton button, UINT type);

// Handler for w32SetMessageBoxHandler.
int showWin32MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

} // namespace za
