#include "standin/standin.h"

#include "infodriver_window_name.h"
#include "kxInfodriverProtocol.h"
#include "vornwm32.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace standin {

namespace {

// SendMessageTimeoutA reads its time-out as signed: from 0x80000000 up it
// has run out before the call.
constexpr UINT replyAlreadyDue = 0x80000000u;

LRESULT CALLBACK standinWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_NCCREATE) {
        const auto *create = reinterpret_cast<const CREATESTRUCTA *>(lParam);
        SetWindowLongPtrA(window, 0, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto *self = reinterpret_cast<Standin *>(GetWindowLongPtrA(window, 0));
    if (self == nullptr)
        return DefWindowProcA(window, msg, wParam, lParam);
    return self->handleMessage(window, msg, wParam, lParam);
}

} // namespace

std::string handleText(uint16_t handle)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", handle);
    return text;
}

Standin::Standin(uint32_t device, LineSink output, LineSink log)
    : device_(device),
      output_(std::move(output)),
      log_(std::move(log))
{
    // The driver's own device must pass the clients' device check.
    if (device_ > static_cast<uint32_t>(settings_.maxDevices))
        settings_.maxDevices = static_cast<int32_t>(device_);
}

Standin::~Standin()
{
    if (window_ != nullptr) {
        // Nothing that arrives while the window goes may reach a half-destroyed object.
        SetWindowLongPtrA(window_, 0, 0);
        DestroyWindow(window_);
    }
    // Fails harmlessly while another stand-in of this process still has a window.
    if (classRegistered_)
        UnregisterClassA(INFODRIVER_WINDOW_CLASS, nullptr);
}

Standin::StartResult Standin::start(std::string &error)
{
    char name[INFODRIVER_WINDOW_NAME_SIZE];
    infodriverWindowName(name, static_cast<int>(device_));

    if (HWND other = FindWindowA(INFODRIVER_WINDOW_CLASS, name)) {
        error = std::string("device ") + std::to_string(device_) + " already has a driver window (" +
                handleText(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(other))) + ")";
        return StartResult::DeviceTaken;
    }

    WNDCLASSA windowClass;
    std::memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = standinWindowProc;
    windowClass.cbWndExtra = sizeof(void *);
    windowClass.lpszClassName = INFODRIVER_WINDOW_CLASS;
    // Another stand-in object of this process (tests, a view) may have registered it.
    if (RegisterClassA(&windowClass) != 0)
        classRegistered_ = true;
    else if (GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        error = "cannot register the window class (error " + std::to_string(GetLastError()) + ")";
        return StartResult::Failed;
    }

    // Top level, so that broadcast registrations reach it; never shown.
    window_ = CreateWindowExA(0, INFODRIVER_WINDOW_CLASS, name, 0, 0, 0, 0, 0, nullptr, nullptr,
                              nullptr, this);
    if (window_ == nullptr) {
        error = "cannot create the driver window (error " + std::to_string(GetLastError()) + ")";
        return StartResult::Failed;
    }
    log("driver window " + handleText(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(window_))) +
        " \"" + name + "\" is ready");
    return StartResult::Ok;
}

void Standin::log(const std::string &line) const
{
    if (log_)
        log_(line);
}

void Standin::answer(const std::string &line) const
{
    if (output_)
        output_(line);
}

// Every send to a client is bounded: a client that is stopped, hung or too
// slow must not freeze the driver, its console and the other clients.
// A send to a window that is gone fails at once, so no IsWindow comes first:
// each one is a look-up in the station, and every write is announced to
// every client.
Standin::SendResult Standin::sendDirect(uint16_t handle, UINT msg, WPARAM wParam)
{
    const HWND target = windowOf(handle);
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutA(target, msg, wParam, 0, SMTO_ABORTIFHUNG, settings_.clientTimeoutMs,
                            &answer) == 0)
        return failedSend(target);
    SendResult result;
    result.value = static_cast<LRESULT>(answer);
    return result;
}

// Texts reach another process only through the bridge: a text packet whose
// replay gives the client's window procedure a pointer into its own copy.
Standin::SendResult Standin::sendText(uint16_t handle, UINT msg, WPARAM wParam, std::string_view text)
{
    const HWND target = windowOf(handle);
    char buffer[bridgeTextSize] = {};
    std::memcpy(buffer, text.data(), std::min(text.size(), bridgeTextSize - 1));
    const BridgeBound bound = {SMTO_ABORTIFHUNG, settings_.clientTimeoutMs};
    bool taken = false;
    const int32_t answer = bridgeSendWithin(&bound, window_, target, msg, wParam,
                                            reinterpret_cast<LPARAM>(buffer), 0, 1, &taken);
    // A bounded send is taken only when the client's procedure returned: one
    // that died during the send is not, and leaves no reply value to trust.
    if (!taken)
        return failedSend(target);
    SendResult result;
    result.value = answer;
    return result;
}

Standin::SendResult Standin::failedSend(HWND target)
{
    SendResult result;
    result.kind = IsWindow(target) ? SendResult::Kind::Timeout : SendResult::Kind::Gone;
    return result;
}

void Standin::settle(uint16_t handle, const SendResult &result)
{
    switch (result.kind) {
    case SendResult::Kind::Answer:
        break;
    case SendResult::Kind::Gone:
        forgetClient(handle, "is gone");
        break;
    case SendResult::Kind::Timeout:
        // It has had its wait: the reply to its own packet, if one is being
        // replayed, is not waited for again. A time-out that has run out
        // before the call (signed, negative) gives up at once without
        // sending, on Windows as here; 0 would wait without limit.
        if (bridge_.active && bridge_.sender == handle && bridge_.replyBound)
            bridge_.replyBound->timeoutMs = replyAlreadyDue;
        forgetClient(handle, "did not answer within " + std::to_string(settings_.clientTimeoutMs) +
                                 " ms (hung or stopped)");
        break;
    }
}

std::string Standin::describe(uint16_t handle, const SendResult &result)
{
    std::string text = handleText(handle) + "=";
    switch (result.kind) {
    case SendResult::Kind::Answer:
        return text + std::to_string(result.value);
    case SendResult::Kind::Gone:
        return text + "gone";
    case SendResult::Kind::Timeout:
        return text + "timeout";
    }
    return text;
}

void Standin::forgetClient(uint16_t handle, const std::string &why)
{
    if (!clients_.remove(handle))
        return;
    log("client " + handleText(handle) + " " + why + ": forgotten");
    if (observer_)
        observer_->clientsChanged();
}

// The list is copied: a client may unregister (or be forgotten) while it
// handles the message of another, and is then skipped.
size_t Standin::forEachClient(const std::function<void(uint16_t handle)> &visit)
{
    std::vector<uint16_t> handles;
    handles.reserve(clients_.size());
    for (const Client &c : clients_.all())
        handles.push_back(c.handle);
    size_t visited = 0;
    for (uint16_t handle : handles) {
        if (clients_.find(handle) == nullptr)
            continue;
        visit(handle);
        ++visited;
    }
    return visited;
}

size_t Standin::forgetGoneClients()
{
    std::vector<uint16_t> gone;
    for (const Client &c : clients_.all()) {
        if (!IsWindow(windowOf(c.handle)))
            gone.push_back(c.handle);
    }
    for (uint16_t handle : gone)
        forgetClient(handle, "is gone");
    return gone.size();
}

void Standin::shutdown()
{
    std::string results;
    const size_t count = forEachClient([&](uint16_t handle) {
        const SendResult r = sendDirect(handle, IFD_DRIVER_CLOSING, 0);
        settle(handle, r);
        results += " " + describe(handle, r);
    });
    log("closing notice sent: clients=" + std::to_string(count) + results);
    answerLines("table " + std::to_string(table_.size()), table_.dumpLines());
}

} // namespace standin
