// updateSlot: its refusals, and what each transport delivers.
#include <climits>

#include "client_fixture.h"

namespace infodriver_test {
namespace {

TEST_F(ClientTest, RefusedWritesSendNothingAndAreNotCounted)
{
    const std::string tooLong(256, 'a');
    // 303 bytes with a NUL at index 2: the length check counts all of them, while the diagnostic
    // shows only the "ab" before the NUL.
    const std::string hiddenLength = std::string("ab\0", 3) + std::string(300, 'x');
    struct Row {
        unsigned int index;
        std::string text;
        std::string diagnostic;
    };
    const Row rows[] = {
        {0, "x", "Index Number of out range (less than 1)"},
        {101, "x", "Index Number of out range (> MAX_SLOTS)"},
        {0, tooLong, "Index Number of out range (less than 1)"}, // the index is tested first
        {5, tooLong, "Note: string exceeds maximum: " + tooLong},
        // The length that counts is that of the whole text, NUL or not.
        {5, hiddenLength, "Note: string exceeds maximum: ab"},
    };
    FakeDriver driver(5, timeline.driverLog());
    // A maximum of 100 slots makes 101 the first index out of range.
    driver.answer(IFD_QUERY_MAX_SLOTS, 100);
    kxInfodriver &c = connectedClient(5);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.index);
        // updateSlot answers true when it refuses a write and false when it sends one.
        EXPECT_TRUE(c.updateSlot(row.index, row.text, false));
        EXPECT_EQ(take(), Entries{diagnostic(row.diagnostic)});
        EXPECT_EQ(c.getTxCount(), 0);
    }
}

TEST_F(ClientTest, EachTransportDeliversTheWrite)
{
    struct Row {
        unsigned int index;
        std::string text;
        bool flagBit;
        WPARAM libraryWParam; // mode 2: all 32 bits
        WPARAM bridgeWParam;  // mode 1: the low 16 bits
        std::string delivered;
    };
    const std::string longest(255, 'b');
    // The last row traces the bits: 0x12345 with the flag bit 0x8000 gives 0x1A345 in mode 2, and
    // its low 16 bits, 0xA345, in mode 1; the row with "ab\0cd" is five bytes long but delivers
    // only "ab".
    const Row rows[] = {
        {5, "blue", false, 0x5, 0x5, "blue"},
        {5, "blue", true, 0x8005, 0x8005, "blue"},
        {7, longest, false, 0x7, 0x7, longest},
        {8, "", false, 0x8, 0x8, ""},
        {9, std::string("ab\0cd", 5), false, 0x9, 0x9, "ab"},
        {0x12345, "pink", true, 0x1A345, 0xA345, "pink"},
    };
    FakeDriver driver(5, timeline.driverLog());
    // Each mode connects its own client to the same fake driver, and that client's write count
    // starts again from zero.
    for (const int mode : {2, 1}) {
        kxInfodriver &c = connectedClient(5, mode);
        int written = 0;
        for (const Row &row : rows) {
            SCOPED_TRACE(std::to_string(mode) + ": " + row.text);
            EXPECT_FALSE(c.updateSlot(row.index, row.text, row.flagBit));
            EXPECT_EQ(c.getTxCount(), ++written);
            if (mode == 2)
                EXPECT_EQ(take(), Entries{carried(5, row.libraryWParam, row.delivered, "library")});
            else
                EXPECT_EQ(take(), Entries{carried(5, row.bridgeWParam, row.delivered, "bridge")});
        }
    }
}

TEST_F(ClientTest, WithoutATransportAWriteIsDroppedButCounted)
{
    FakeDriver driver(5, timeline.driverLog());
    // Mode 0 has no transport: the write reaches no driver, yet the count still grows.
    kxInfodriver &c = connectedClient(5, 0);

    EXPECT_FALSE(c.updateSlot(1, "blue", false));

    EXPECT_EQ(take(), Entries{});
    EXPECT_EQ(c.getTxCount(), 1);
}

TEST_F(ClientTest, AfterAFailedConnectWritesStillGoToTheTransport)
{
    for (const int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        kxInfodriver &c = makeClient();
        // No fake driver exists here, so connect fails and answers true, leaving the driver window
        // null; take() then drops what the attempt logged.
        EXPECT_TRUE(c.connect(5, mode, 0));
        take();

        EXPECT_FALSE(c.updateSlot(1, "blue", false));

        EXPECT_EQ(take(), Entries{}); // to a null window: nobody hears it
        EXPECT_EQ(c.getTxCount(), 1);
        EXPECT_EQ(c.getDriverWindow(), nullptr);
    }
}

} // namespace
} // namespace infodriver_test
