/*
 * Translates MessageBoxA arguments into a MessageBoxRequest, and the Qt button that closed the box
 * back into a MessageBoxA result code. showWin32MessageBox chains win32BoxRequest, showMessageBox
 * and win32ButtonId. The type word is decoded afresh on each side, so buttonsFor must return the
 * same set every time for the default and result mappings to agree. The low four bits choose the
 * buttons, the next four the icon, and bits 8 to 11 the default button.
 */
#include "win32MessageBox.h"

namespace za {
namespace {

// MessageBoxA type bits and results, as documented for user32.
enum : UINT {
    typeMask = 0x0F,
    typeOk = 0x00,
    typeOkCancel = 0x01,
    typeAbortRetryIgnore = 0x02,
    typeYesNoCancel = 0x03,
    typeYesNo = 0x04,
    typeRetryCancel = 0x05,
    typeCancelTryContinue = 0x06,
    iconMask = 0xF0,
    iconError = 0x10,
    iconQuestion = 0x20,
    iconWarning = 0x30,
    iconInformation = 0x40,
    defaultMask = 0xF00,
};

enum : int {
    idOk = 1,
    idCancel = 2,
    idAbort = 3,
    idRetry = 4,
    idIgnore = 5,
    idYes = 6,
    idNo = 7,
    idTryAgain = 10,
    idContinue = 11,
};

QMessageBox::StandardButtons buttonsFor(UINT type)
{
    switch (type & typeMask) {
    case typeOkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case typeAbortRetryIgnore:
        return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    case typeYesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case typeYesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case typeRetryCancel:
        return QMessageBox::Retry | QMessageBox::Cancel;
    // Qt has no "Try again" and "Continue"; Retry and Ignore stand in for them.
    case typeCancelTryContinue:
        return QMessageBox::Cancel | QMessageBox::Retry | QMessageBox::Ignore;
    // Type 0 and the undefined values 7 to 15 both give a single Ok.
    default:
        return QMessageBox::Ok;
    }
}

QMessageBox::Icon iconFor(UINT type)
{
    switch (type & iconMask) {
    case iconError:
        return QMessageBox::Critical;
    case iconQuestion:
        return QMessageBox::Question;
    case iconWarning:
        return QMessageBox::Warning;
    case iconInformation:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

// MB_DEFBUTTON1..4 pick the n-th button in the order Windows shows them.
QMessageBox::StandardButton defaultFor(UINT type)
{
    // Bits 8 to 11 form a zero-based index: type 0x104 (Yes/No, second default) gives index 1.
    const unsigned index = (type & defaultMask) >> 8;
    QMessageBox::StandardButtons buttons = buttonsFor(type);
    const QMessageBox::StandardButton order[] = {QMessageBox::Abort, QMessageBox::Yes,
                                                 QMessageBox::Ok,    QMessageBox::Retry,
                                                 QMessageBox::No,    QMessageBox::Cancel,
                                                 QMessageBox::Ignore};
    unsigned seen = 0;
    // In this type, Retry and Ignore are shown after Cancel, which the general order below would
    // not reproduce. An index of 3 or more gives no default.
    if ((type & typeMask) == typeCancelTryContinue) {
        const QMessageBox::StandardButton tryOrder[] = {QMessageBox::Cancel, QMessageBox::Retry,
                                                        QMessageBox::Ignore};
        return index < 3 ? tryOrder[index] : QMessageBox::NoButton;
    }
    // Filtered by the box's set, the order yields the buttons in the order they are shown. With
    // Yes/No and index 1, Yes counts as 0 and No as 1, so No is returned. An index past the last
    // button gives NoButton.
    for (QMessageBox::StandardButton button : order) {
        if (buttons.testFlag(button) && seen++ == index)
            return button;
    }
    return QMessageBox::NoButton;
}

} // namespace

MessageBoxRequest win32BoxRequest(LPCSTR text, LPCSTR caption, UINT type)
{
    MessageBoxRequest request;
    request.icon = iconFor(type);
    // A null caption is shown as "Error", as Windows does.
    request.title = caption ? QString::fromLocal8Bit(caption) : QStringLiteral("Error");
    // A null text becomes an empty string instead of being read.
    request.text = text ? QString::fromLocal8Bit(text) : QString();
    request.buttons = buttonsFor(type);
    request.defaultButton = defaultFor(type);
    return request;
}

int win32ButtonId(QMessageBox::StandardButton button, UINT type)
{
    // Taken from type, because the fallback below depends on which buttons the box offered.
    const bool cancellable = buttonsFor(type).testFlag(QMessageBox::Cancel);
    const bool tryContinue = (type & typeMask) == typeCancelTryContinue;
    switch (button) {
    case QMessageBox::Ok:
        return idOk;
    case QMessageBox::Cancel:
        return idCancel;
    case QMessageBox::Abort:
        return idAbort;
    case QMessageBox::Retry:
        // In the Cancel/Try Again/Continue type, Retry and Ignore map to idTryAgain (10) and
        // idContinue (11).
        return tryContinue ? idTryAgain : idRetry;
    case QMessageBox::Ignore:
        return tryContinue ? idContinue : idIgnore;
    case QMessageBox::Yes:
        return idYes;
    case QMessageBox::No:
        return idNo;
    default:
        // NoButton, as from a box closed by Escape, gives idCancel when the box has Cancel, else
        // idOk. A plain OK box closed this way returns 1.
        return cancellable ? idCancel : idOk;
    }
}

int showWin32MessageBox(HWND /*owner*/, LPCSTR text, LPCSTR caption, UINT type)
{
    // The owner is a layer window, not a widget: the box has no Qt parent.
    return win32ButtonId(showMessageBox(win32BoxRequest(text, caption, type)), type);
}

} // namespace za
