// Signals to the stand-in while a client is attached: Linux only, Windows
// has no such signals.
#include "standin_client_fixture.h"

#include <csignal>

namespace tools_test {
namespace {

TEST_F(StandinWithClient, SigtermSendsTheClosingNotice)
{
    connect(2);
    recorder.calls.clear();
    standin->signal(SIGTERM);
    EXPECT_EQ(standin->readLine(), "table 0");
    EXPECT_EQ(standin->wait(), 0);
    const std::vector<std::string> once = {"disconnected " + deviceText};
    EXPECT_EQ(recorder.calls, once);
}

} // namespace
} // namespace tools_test
