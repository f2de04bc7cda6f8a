/*
 * Parses and performs the send and post commands. parseCall turns the words after the command into
 * a CallRequest and checks how they combine. runCall finds the target window by handle, title or
 * class. It delivers the message with PostMessageA, with SendMessageTimeoutA, or, for --text, as a
 * bridge text packet through bridgeSendWithin. That packet goes out from a message-only window
 * whose procedure passes replies to bridgeReceive. Each path prints a line with the error and
 * returns 0 on success or 1 on failure.
 */
#include "spy/target_call.h"

#include "spy/filter.h"
#include "spy/message_names.h"
#include "spy/packet_decode.h"
#include "spy/parse_number.h"

#include "vornwm32.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace spy {

namespace {

HWND findTarget(const std::string &window)
{
    // A word that parses as a handle is used directly without looking it up; otherwise it is tried
    // as a window title, then as a class name.
    uint32_t h = 0;
    if (parseHandle(window, h))
        return reinterpret_cast<HWND>(static_cast<uintptr_t>(h));
    if (HWND byName = FindWindowA(nullptr, window.c_str()))
        return byName;
    return FindWindowA(window.c_str(), nullptr);
}

const char *errorName(DWORD e)
{
    // Names a few Win32 errors; any other code gets a pointer to the general list.
    switch (e) {
    case 0:
        return "none";
    case ERROR_INVALID_WINDOW_HANDLE:
        return "invalid window handle";
    case ERROR_TIMEOUT:
        return "timed out";
    case ERROR_NOT_ENOUGH_QUOTA:
        return "queue full";
    case ERROR_MESSAGE_SYNC_ONLY:
        return "send-only message";
    case ERROR_INVALID_PARAMETER:
        return "invalid parameter";
    }
    return "see the Win32 error list";
}

// The bridge answers into a window of the sender's: a message-only one of
// our own, whose procedure records the reply.
LRESULT CALLBACK replyProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Replies come as WM_COPYDATA with the sender's window in wParam; returning 1 acknowledges
    // them.
    if (msg == WM_COPYDATA) {
        bridgeReceive(window, reinterpret_cast<HWND>(wParam),
                      reinterpret_cast<const COPYDATASTRUCT *>(lParam));
        return 1;
    }
    return DefWindowProcA(window, msg, wParam, lParam);
}

int sendText(HWND target, const CallRequest &r)
{
    WNDCLASSA cls{};
    cls.lpfnWndProc = replyProc;
    cls.lpszClassName = "w32spyReply";
    // The result is not checked, so when the class is already registered the window is still
    // created by the class name.
    RegisterClassA(&cls);
    // HWND_MESSAGE makes the reply window message-only: it is never shown and is reached by its
    // handle alone.
    HWND own = CreateWindowExA(0, "w32spyReply", "w32spy", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               nullptr, nullptr);
    if (!own) {
        printf("failed: no window for the reply (error %lu)\n",
               static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    // A zeroed buffer of bridgeTextSize bytes; parseCall keeps the text below that size, so the
    // NUL always fits. After the call its contents are printed, read no further than its size.
    char buffer[bridgeTextSize] = {};
    snprintf(buffer, sizeof buffer, "%s", r.textValue.c_str());
    // The bound pairs SMTO_ABORTIFHUNG with the requested timeout, as a plain send does.
    BridgeBound bound{SMTO_ABORTIFHUNG, r.timeoutMs};
    bool taken = false;
    int32_t reply = bridgeSendWithin(&bound, own, target, r.msg, static_cast<WPARAM>(r.wParam),
                                     reinterpret_cast<LPARAM>(buffer), bridgeTextSize, 1, &taken);
    // Read before DestroyWindow, which may change the last error.
    DWORD error = GetLastError();
    DestroyWindow(own);
    // taken tells whether the target accepted the packet; on success the reply is printed as its
    // low 16 bits in hex and as a whole signed number.
    if (!taken) {
        printf("failed: the window did not take the packet (error %lu, %s)\n",
               static_cast<unsigned long>(error), errorName(error));
        return 1;
    }
    printf("reply 0x%04x (%d), text %s\n", static_cast<unsigned>(reply & 0xFFFF), reply,
           quoted(std::string(buffer, strnlen(buffer, sizeof buffer))).c_str());
    return 0;
}

} // namespace

bool parseCall(bool post, const std::vector<std::string> &args, CallRequest &out, std::string &why)
{
    // Reset first so fields that no option sets keep their defaults.
    out = CallRequest{};
    out.post = post;
    std::vector<std::string> words;
    // Options may appear anywhere; each consumes the next argument, and the remaining words are
    // positional.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if ((a == "--text" || a == "--timeout") && i + 1 >= args.size()) {
            why = a + " needs a value";
            return false;
        }
        if (a == "--text") {
            out.text = true;
            out.textValue = args[++i];
        } else if (a == "--timeout") {
            uint64_t ms = 0;
            // Accepts 1 to 600000 ms, in any base parseNumber takes, such as 0x3e8 for 1000.
            if (!parseNumber(args[++i], UINT64_MAX, ms) || ms == 0 || ms > 600000) {
                why = "--timeout takes 1 to 600000 ms";
                return false;
            }
            out.timeoutMs = static_cast<unsigned>(ms);
        } else {
            words.push_back(a);
        }
    }
    // Two words give WINDOW MESSAGE, four add WPARAM LPARAM, and three are allowed only with
    // --text, the third word being WPARAM.
    if (words.size() != 2 && words.size() != 4 && !(out.text && words.size() == 3)) {
        why = "give WINDOW MESSAGE [WPARAM LPARAM], or WINDOW MESSAGE [WPARAM] --text TEXT";
        return false;
    }
    out.window = words[0];
    if (!messageNumber(words[1], out.msg)) {
        why = "unknown message \"" + words[1] +
              "\": a name such as WM_CLOSE or IFD_WRITE_SLOT, "
              "or a number";
        return false;
    }
    // Any 64-bit value is accepted here and narrowed to WPARAM or LPARAM when sent.
    if (words.size() >= 3 && !parseNumber(words[2], UINT64_MAX, out.wParam)) {
        why = "WPARAM must be a number, not \"" + words[2] + "\"";
        return false;
    }
    if (words.size() == 4 && !parseNumber(words[3], UINT64_MAX, out.lParam)) {
        why = "LPARAM must be a number, not \"" + words[3] + "\"";
        return false;
    }
    // --text travels as a sent WM_COPYDATA, so it cannot be posted and takes LPARAM's place.
    if (out.text && (post || words.size() == 4)) {
        why = post ? "a text packet travels in WM_COPYDATA, which is sent, never posted"
                   : "--text takes the place of LPARAM";
        return false;
    }
    if (out.msg == WM_COPYDATA) {
        why = "WM_COPYDATA carries a structure, not numbers: give --text TEXT for a bridge packet";
        return false;
    }
    // At most bridgeTextSize - 1 bytes, leaving room for the NUL in sendText's buffer.
    if (out.text && out.textValue.size() >= bridgeTextSize) {
        why = "a bridge text holds at most 511 bytes";
        return false;
    }
    return true;
}

int runCall(const CallRequest &r)
{
    HWND target = findTarget(r.window);
    if (!target) {
        printf("failed: no window \"%s\" (error 1400, invalid window handle)\n", r.window.c_str());
        return 1;
    }
    // Cleared so the error sendText reads after the bridge call is not left over from findTarget.
    SetLastError(0);
    if (r.text)
        return sendText(target, r);
    if (r.post) {
        BOOL ok = PostMessageA(target, r.msg, static_cast<WPARAM>(r.wParam),
                               static_cast<LPARAM>(r.lParam));
        DWORD error = ok ? 0 : GetLastError();
        printf("%s (error %lu, %s)\n", ok ? "posted" : "failed", static_cast<unsigned long>(error),
               errorName(error));
        return ok ? 0 : 1;
    }
    DWORD_PTR result = 0;
    // SMTO_ABORTIFHUNG makes the call return early for a hung target instead of waiting out
    // timeoutMs.
    LRESULT ok = SendMessageTimeoutA(target, r.msg, static_cast<WPARAM>(r.wParam),
                                     static_cast<LPARAM>(r.lParam), SMTO_ABORTIFHUNG, r.timeoutMs,
                                     &result);
    DWORD error = ok ? 0 : GetLastError();
    if (ok)
        printf("result 0x%llx (%lld) (error 0, none)\n", static_cast<unsigned long long>(result),
               static_cast<long long>(result));
    else
        printf("failed (error %lu, %s)\n", static_cast<unsigned long>(error), errorName(error));
    return ok ? 0 : 1;
}

} // namespace spy
