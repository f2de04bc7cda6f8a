// Windows: the thread's message queue wakes the wait, sent messages included.
#include "za_test/pump.h"

#include <windows.h>

namespace za_test {

void waitForMessages(int timeoutMs)
{
    MsgWaitForMultipleObjectsEx(0, nullptr, timeoutMs < 0 ? 0 : static_cast<DWORD>(timeoutMs),
                                QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

} // namespace za_test
