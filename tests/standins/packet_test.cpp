// Validation of received VEZOVO32 packets: a driver must never read past one.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vezovo32_packet.h"

namespace {

// Lays out a raw packet: the three header values are copied as host-order uint32 words at the
// start of the header, and the text bytes follow exactly as given, so a row can make the declared
// length disagree with the real data.
std::vector<unsigned char> packetData(uint32_t msg, uint32_t wParam, uint32_t textLength,
                                      const std::string &bytes)
{
    std::vector<unsigned char> data(VEZOVO32_HEADER_SIZE + bytes.size());
    const uint32_t header[3] = {msg, wParam, textLength};
    std::memcpy(data.data(), header, sizeof header);
    // An empty text copies nothing, which gives a packet of the header alone.
    if (!bytes.empty())
        std::memcpy(data.data() + VEZOVO32_HEADER_SIZE, bytes.data(), bytes.size());
    return data;
}

TEST(Vezovo32Packet, AWellFormedPacketIsRead)
{
    // The length 4 counts "blue" without its NUL, while the data carries all five bytes; an
    // accepted packet is header plus length plus one terminating byte.
    auto data = packetData(0x0AA6, 0xFFFF8005u, 4, std::string("blue\0", 5));
    COPYDATASTRUCT packet = {VEZOVO32_PACKET_CODE, static_cast<DWORD>(data.size()), data.data()};
    Vezovo32Message message = {};

    // A null reason means the packet was accepted and the message filled in.
    ASSERT_EQ(vezovo32CheckPacket(&packet, &message), nullptr);
    EXPECT_EQ(message.msg, 0x0AA6u);
    EXPECT_EQ(message.wParam, 0xFFFF8005u);
    EXPECT_EQ(message.textLength, 4u);
    EXPECT_STREQ(message.text, "blue");
}

TEST(Vezovo32Packet, MalformedPacketsAreRefusedWithAReason)
{
    struct Row {
        const char *what;
        ULONG_PTR dwData;
        std::vector<unsigned char> data;
        int sizeDelta; // cbData = data.size() + sizeDelta
        const char *reason;
    };
    // The packet code is tested first (the "bridge packet" row is otherwise well formed), and a
    // bare header fails like an empty packet. The huge length reports the limit rather than the
    // size mismatch it also has.
    const Row rows[] = {
        {"bridge packet", 0x0AA68005u, packetData(1, 2, 1, std::string("a\0", 2)), 0,
         "not a VEZOVO32 packet"},
        {"header only", VEZOVO32_PACKET_CODE, packetData(1, 2, 0, ""), 0,
         "packet shorter than its header"},
        {"empty", VEZOVO32_PACKET_CODE, {}, 0, "packet shorter than its header"},
        {"length beyond the data", VEZOVO32_PACKET_CODE, packetData(1, 2, 100, std::string("a\0", 2)),
         0, "packet size does not match its text length"},
        {"length short of the data", VEZOVO32_PACKET_CODE,
         packetData(1, 2, 1, std::string("abc\0", 4)), 0,
         "packet size does not match its text length"},
        {"huge length", VEZOVO32_PACKET_CODE, packetData(1, 2, 0xFFFFFFF3u, std::string("a\0", 2)),
         0, "text length above the limit"},
        {"no NUL", VEZOVO32_PACKET_CODE, packetData(1, 2, 2, "abc"), 0, "text not terminated"},
        {"inner NUL", VEZOVO32_PACKET_CODE, packetData(1, 2, 3, std::string("a\0b\0", 4)), 0,
         "text holds a NUL"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<unsigned char> data = row.data;
        // An empty row sends a null data pointer with a size of zero.
        COPYDATASTRUCT packet = {row.dwData, static_cast<DWORD>(data.size() + row.sizeDelta),
                                 data.empty() ? nullptr : data.data()};
        // Filled with 7s so that a refused packet can be seen to leave the message untouched.
        Vezovo32Message message = {7, 7, 7, nullptr};
        const char *reason = vezovo32CheckPacket(&packet, &message);
        ASSERT_NE(reason, nullptr);
        EXPECT_STREQ(reason, row.reason);
        EXPECT_EQ(message.msg, 7u); // left as it was
    }
    // A null packet is refused before the message pointer is used, so null is accepted there too.
    EXPECT_STREQ(vezovo32CheckPacket(nullptr, nullptr), "no packet");
}

} // namespace
