// The event queue under a flood: its bounds, and drain messages that still
// reach every record when the thread's post queue is at its quota.
#include <cstring>

#include "client_fixture.h"

namespace infodriver_test {
namespace {

// More posts than the layer lets one thread's queue hold (10,000): past it,
// PostMessageA fails with ERROR_NOT_ENOUGH_QUOTA.
constexpr int overQuota = 12000;

LRESULT notify(kxInfodriver &c, int index, const char *text)
{
    return SendMessageA(c.getMessageWindow(), IFD_SLOT_NOTIFY, static_cast<WPARAM>(index),
                        reinterpret_cast<LPARAM>(text));
}

LRESULT textMessage(kxInfodriver &c, const char *text)
{
    return SendMessageA(c.getMessageWindow(), IFD_TEXT_MESSAGE, 0, reinterpret_cast<LPARAM>(text));
}

// Dispatches until nothing is left; a bound keeps a drain that reposts
// itself for ever from hanging the test.
int dispatchEverything()
{
    int dispatched = 0;
    for (int round = 0; round < 1000000 && za_test::serveOne(); ++round)
        ++dispatched;
    return dispatched;
}

// A message-only window that does nothing with what it is posted.
struct IdleWindow {
    IdleWindow()
    {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.lpszClassName = "eventQueueIdleWindow";
        RegisterClassA(&windowClass);
        window = CreateWindowExA(0, "eventQueueIdleWindow", "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                 nullptr, nullptr, nullptr);
    }
    ~IdleWindow()
    {
        DestroyWindow(window);
        UnregisterClassA("eventQueueIdleWindow", nullptr);
    }
    // Posts until the thread's queue refuses; returns how many it took.
    int fillThreadQueue()
    {
        int posted = 0;
        while (posted < 1000000 && PostMessageA(window, WM_USER + 1, 0, 0))
            ++posted;
        return posted;
    }
    HWND window;
};

std::vector<std::string> slotsDelivered(const Entries &entries)
{
    std::vector<std::string> slots;
    for (const std::string &entry : entries)
        if (entry.rfind("onSlotNotify", 0) == 0)
            slots.push_back(entry);
    return slots;
}

// Bad text messages end the drain that meets them, one each. When more of
// them arrive than the thread's queue takes drain messages, the records
// behind them must still get a drain message of their own.
TEST_F(ClientTest, RecordsBehindMoreBadTextsThanTheQueueTakesAreStillDelivered)
{
    FakeDriver driver(5, timeline.driverLog());
    kxInfodriver &c = connectedClient(5);
    for (int i = 0; i < overQuota; ++i)
        ASSERT_EQ(textMessage(c, "too few fields"), 1) << i;
    ASSERT_EQ(notify(c, 9, "last"), 1);

    dispatchEverything();

    EXPECT_EQ(slotsDelivered(take()), Entries{"onSlotNotify(5, 9, \"last\")"});
    EXPECT_TRUE(c.getEventQueue().empty());
}

// With the thread's queue full of others' messages, the record's own drain
// message is refused and none is on its way: the post is tried again at the
// next message that reaches the client's window, or at the next write.
TEST_F(ClientTest, ARecordWhoseDrainPostWasRefusedIsDeliveredAfterTheQueueEmpties)
{
    enum class Then { message, write };
    for (const Then then : {Then::message, Then::write}) {
        SCOPED_TRACE(then == Then::message ? "a message" : "a write");
        FakeDriver driver(5, timeline.driverLog());
        kxInfodriver &c = connectedClient(5);
        IdleWindow idle;
        ASSERT_NE(idle.window, nullptr);
        ASSERT_GT(idle.fillThreadQueue(), 0);
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));

        ASSERT_EQ(notify(c, 3, "stranded?"), 1);
        dispatchEverything(); // the idle window's messages only
        EXPECT_EQ(slotsDelivered(take()), Entries{});

        if (then == Then::message)
            SendMessageA(c.getMessageWindow(), IFD_ASK_FLAG_SET, 0, 0);
        else
            c.updateSlot(1, "blue", false);
        dispatchEverything();
        EXPECT_EQ(slotsDelivered(take()), Entries{"onSlotNotify(5, 3, \"stranded?\")"});
        client.reset();
    }
}

TEST_F(ClientTest, TheQueueRefusesRecordsBeyondItsBoundsAndTellsOnce)
{
    struct Row {
        const char *name;
        size_t textBytes;
        size_t fits; // records that fit before the first refusal
    };
    const Row rows[] = {
        {"short texts: the record count", 1, kxInfodriver::maxQueuedEvents},
        {"1 MiB texts: the text bytes", size_t(1) << 20, kxInfodriver::maxQueuedTextBytes >> 20},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FakeDriver driver(5, timeline.driverLog());
        kxInfodriver &c = connectedClient(5);
        const std::string text(row.textBytes, 'x');
        size_t accepted = 0;
        for (size_t i = 0; i < row.fits; ++i)
            accepted += notify(c, 1, text.c_str()) == 1;
        EXPECT_EQ(accepted, row.fits);
        EXPECT_EQ(take(), Entries{});

        // Refused: answered 0, not kept, one line for all of them.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(notify(c, 2, text.c_str()), 0);
        EXPECT_EQ(c.getEventQueue().size(), row.fits);
        EXPECT_EQ(take(), Entries{diagnostic("event queue full (" + std::to_string(row.fits) +
                                             " records, " + std::to_string(row.fits * row.textBytes) +
                                             " bytes of text): notifications refused")});

        // What was queued is delivered; then the queue takes records again.
        dispatchEverything();
        EXPECT_EQ(c.getRxCount(), static_cast<int>(row.fits));
        take();
        EXPECT_EQ(notify(c, 4, "again"), 1);
        EXPECT_EQ(take(),
                  Entries{diagnostic("event queue takes notifications again; 3 were refused")});
        dispatchEverything();
        EXPECT_EQ(take(), Entries{"onSlotNotify(5, 4, \"again\")"});
        client.reset();
        dispatchEverything();
    }
}

} // namespace
} // namespace infodriver_test
