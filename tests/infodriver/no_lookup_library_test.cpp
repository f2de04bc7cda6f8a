// connect when dravlet32 cannot be loaded: this program is built into a
// folder of its own, where the module search does not find it.
#include <cstdlib>

#include "client_fixture.h"
#include "za_test/scoped_env.h"

namespace infodriver_test {
namespace {

TEST_F(ClientTest, WithoutTheLookupLibraryTheRegistrationIsBroadcastWithoutAHandleLine)
{
    za_test::ScopedEnv noPath("W32_DLL_PATH", nullptr);
    ASSERT_EQ(LoadLibraryA("dravlet32.dll"), nullptr);
    FakeDriver driver(3, timeline.driverLog()); // would be found if the library were there
    kxInfodriver &c = makeClient();

    EXPECT_TRUE(c.connect(3, 2, 0));

    EXPECT_EQ(take(), Entries{sent(3, "IFD_REGISTER_LIBRARY", low16(c.getMessageWindow()), 3)});
    EXPECT_EQ(c.getDriverWindow(), nullptr);
    EXPECT_EQ(c.getTransportMode(), 2);
}

} // namespace
} // namespace infodriver_test
