/*
 * Implements TargetSide with the target windows and the debugger capture in the test's own thread,
 * so every query reads those objects directly instead of sending a command to another process. The
 * answers take the same shape as those from the other-process side, including a default Seen or
 * PacketRecord when nothing has been recorded yet.
 */
#include "za_test/bridge_sides.h"

#include "vornwm32.h"
#include "za_test/debug_capture.h"

namespace za_test {

namespace {

class SameThreadSide : public TargetSide {
public:
    bool ready() const override { return true; }
    HWND answering() override { return targets.answering(); }
    HWND silent() override { return targets.silent(); }
    void setResult(LRESULT result) override { targets.result = result; }
    void setAnswer(const std::string &answer) override { targets.answer = answer; }
    size_t callCount() override { return targets.calls.size(); }
    Seen lastCall() override { return targets.calls.empty() ? Seen{} : targets.calls.back(); }
    size_t packetCount() override { return targets.packets().size(); }
    PacketRecord lastPacket() override
    {
        return targets.packets().empty() ? PacketRecord{} : targets.packets().back();
    }
    size_t silentPacketCount() override { return targets.silentPackets().size(); }
    std::vector<std::string> takeDiagnostics() override
    {
        // Taking the diagnostics drains the capture, so each call returns only the output written
        // since the previous call.
        std::vector<std::string> calls = capture.calls();
        capture.clear();
        return calls;
    }

    // Reads the transfer block of this same process, which here is also the target's process.
    int32_t targetReplyValue() override { return bridgeTransferBlock().replyValue; }

private:
    TargetWindows targets;
    za_test::DebugCapture capture;
};

} // namespace

std::unique_ptr<TargetSide> makeSameThreadSide()
{
    return std::make_unique<SameThreadSide>();
}

} // namespace za_test
