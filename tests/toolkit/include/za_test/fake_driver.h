// An infodriver played by a top-level window of this process: it has the
// agreed class and the device's name, so dravlet32's infoHwnd and the
// client's broadcast find it like a real driver.
//
//   za_test::FakeDriver driver(5);
//   driver.answer(IFD_QUERY_MAX_SLOTS, 100);
//   ... the client connects and writes ...
//   EXPECT_EQ(driver.received.back().text, "blue");
//
// It records every message of the protocol that arrives, unpacking VEZOVO32
// packets ("library") and bridge packets ("bridge") into the message they
// carry; a message sent straight is "direct". Answers are fixed or computed
// per message, anything unset is answered 0. A registration for its device
// names the client, to which the driver can then send what a careless or
// hostile driver would: floods through the bridge, raw packets.
// In zaTestToolkitDriver, which links the bridge but not the client.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace za_test {

class FakeDriver {
public:
    struct Received {
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
        std::string text;    // the carried text of a packet, else empty
        std::string carrier; // "direct", "bridge" or "library"
        double at = 0;       // clock() as it arrived, when a clock is set
    };
    // Told of every message as it is recorded, before onReceive.
    using Observer = std::function<void(int device, const Received &)>;
    using Answer = std::function<LRESULT(const Received &)>;

    explicit FakeDriver(int device, Observer observe = {});
    ~FakeDriver();
    FakeDriver(const FakeDriver &) = delete;
    FakeDriver &operator=(const FakeDriver &) = delete;

    // Null when the window could not be made.
    HWND window() const { return handle; }
    int device() const { return device_; }
    void destroy();

    // The result for msg.
    void answer(UINT msg, LRESULT value);
    void answerWith(UINT msg, Answer compute);
    // Runs inside the handler, after the message is recorded and before it
    // is answered: a driver that sends back while the client waits.
    std::function<void(const Received &)> onReceive;
    // Stamps Received::at on arrival, before a packet is unpacked: the
    // benchmarks' clock, so that arrival times compare with their own.
    std::function<double()> clock;

    std::vector<Received> received;

    // The window of the latest registration for this device (the 16 bits
    // the protocol carries), or null.
    HWND client() const { return client_; }
    // Sends msg to the client through the bridge with text as its lParam;
    // returns the client's answer (1: accepted).
    LRESULT sendThroughBridge(UINT msg, WPARAM wParam, const std::string &text);
    // Sends the client a WM_COPYDATA of any content, well-formed or not;
    // returns the client's answer.
    LRESULT sendPacket(ULONG_PTR dwData, const std::string &bytes);

private:
    static LRESULT CALLBACK procedure(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT handle_(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT take(Received message);

    int device_;
    Observer observe;
    HWND handle = nullptr;
    HWND client_ = nullptr;
    std::map<UINT, Answer> answers;
    bool replaying = false;
    double arrivedAt = 0;
};

} // namespace za_test
