// Where the bridge tests' target windows live: in this thread (same-thread
// sends call the procedures directly, so the whole exchange runs nested
// inside bridgeSend) or in a peer process (every exchange crosses a process
// boundary, and the reply arrives as a sent message while bridgeSend is
// blocked). The tests steer and read the targets through this interface and
// check the same things on both sides.
//
//   std::unique_ptr<za_test::TargetSide> side = za_test::makeOtherProcessSide();
//   side->setResult(42);
//   bridgeSend(own, side->answering(), ...); // returns 42
//   EXPECT_EQ(side->callCount(), 1u);
//
// In zaTestToolkitBridgeTargets, with the target windows (bridge_target.h)
// and the bridge window they are made of (bridge_window.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "za_test/bridge_target.h"

namespace za_test {

class TargetSide {
public:
    virtual ~TargetSide() = default;

    // False when the targets could not be made (the peer did not start).
    virtual bool ready() const = 0;
    virtual HWND answering() = 0;
    virtual HWND silent() = 0;

    // What the answering window's handler returns, and the text it writes
    // back in text mode ("" leaves the text as it came).
    virtual void setResult(LRESULT result) = 0;
    virtual void setAnswer(const std::string &answer) = 0;

    virtual size_t callCount() = 0;
    virtual Seen lastCall() = 0;
    // The packets that reached the answering and the silent window.
    virtual size_t packetCount() = 0;
    virtual PacketRecord lastPacket() = 0;
    virtual size_t silentPacketCount() = 0;
    // The debugger output of the targets' process since the last call, one
    // entry per OutputDebugStringA.
    virtual std::vector<std::string> takeDiagnostics() = 0;
    // The latest reply value in the targets' process's transfer block.
    virtual int32_t targetReplyValue() = 0;
};

enum class Side { SameThread, OtherProcess };

std::unique_ptr<TargetSide> makeSameThreadSide();
std::unique_ptr<TargetSide> makeOtherProcessSide();

// Runs the peer when this program was started as one; returns otherwise.
void runBridgePeerIfAsked();

} // namespace za_test
