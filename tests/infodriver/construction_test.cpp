// Construction: the workstation number, and the operator's message box when
// the message window cannot be created.
#include <cstdio>
#include <new>

#include <w32layer.h>

#include "client_fixture.h"

namespace infodriver_test {
namespace {

TEST_F(ClientTest, ANewClientStartsUnconnected)
{
    kxInfodriver &c = makeClient();
    EXPECT_NE(c.getMessageWindow(), nullptr);
    EXPECT_EQ(c.getDriverWindow(), nullptr);
    EXPECT_EQ(c.getTransportMode(), 0);
    EXPECT_EQ(c.getWorkstation(), testWorkstation);
    EXPECT_EQ(c.getDriverState(), 0);
    EXPECT_EQ(c.getStateTwoAllowed(), 1);
    EXPECT_EQ(c.getTxCount(), 0);
    EXPECT_EQ(c.getRxCount(), 0);
    EXPECT_EQ(c.getMaxString(), 256);
    EXPECT_EQ(take(), Entries{});
}

struct Box {
    std::string text, caption;
    UINT type;
};
std::vector<Box> boxes;

int recordBox(HWND, LPCSTR text, LPCSTR caption, UINT type)
{
    boxes.push_back(Box{text, caption, type});
    return IDOK;
}

// A class of the client's own name, registered first, whose windows refuse
// to be created: the client's registration fails and so does its window.
LRESULT CALLBACK refuseCreation(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_NCCREATE)
        return FALSE;
    return DefWindowProcA(window, msg, wParam, lParam);
}

TEST_F(ClientTest, AClientWithoutAWindowShowsOneBoxAndStillWorks)
{
    alignas(kxInfodriver) unsigned char storage[sizeof(kxInfodriver)];
    char className[256];
    std::snprintf(className, sizeof className, "kxInfodriverMessageWindow_%p",
                  static_cast<void *>(storage));
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = refuseCreation;
    windowClass.lpszClassName = className;
    ASSERT_NE(RegisterClassA(&windowClass), 0);
    boxes.clear();
    w32SetMessageBoxHandler(recordBox);
    FakeDriver driver(5, timeline.driverLog());

    auto *c = new (storage) kxInfodriver(&callback, "kxInfodriver");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Cannot create kxInfodriverMessageWindow");
    EXPECT_EQ(boxes[0].caption, "Very Serious Error!");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK));
    EXPECT_EQ(c->getMessageWindow(), nullptr);

    EXPECT_FALSE(c->connect(5, 2, 0));
    EXPECT_EQ(driver.received.at(0).msg, IFD_REGISTER_LIBRARY);
    EXPECT_EQ(driver.received.at(0).wParam, 0u); // no window to name
    EXPECT_FALSE(c->updateSlot(1, "blue", false));
    EXPECT_EQ(driver.received.back().text, "blue");
    take();
    c->~kxInfodriver();

    EXPECT_EQ(take(), Entries{}); // no window, so no WM_DESTROY and no unregistration
    EXPECT_EQ(boxes.size(), 1u);
    w32SetMessageBoxHandler(nullptr);
    EXPECT_TRUE(UnregisterClassA(className, nullptr)); // still the test's own class
}

} // namespace
} // namespace infodriver_test
