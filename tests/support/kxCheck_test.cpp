/*
 * Drives the kxCheck range checks through a subclass that exposes the protected limits, the name
 * and debugMessage, and catches each diagnostic line with DebugCapture. A table gives each case a
 * setup on a fresh checker, the check call, whether the check must fail, and the exact text
 * expected after the name prefix. The other tests pin the starting limits. They also show that
 * setters take any value without output, that the name is copied at construction, and that failing
 * checks leave the limits as they were.
 */
#include "kxCheck.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "za_test/debug_capture.h"

namespace {

// Reads the protected limits, which only the checks use otherwise.
class Checker : public kxCheck {
public:
    using kxCheck::debugMessage;
    using kxCheck::kxCheck;
    // The limit is read through a cast to uint32_t, so a stored -7 reads back as 4294967289, the
    // way the device check compares it.
    uint32_t devices() const { return static_cast<uint32_t>(maxDevices); }
    uint32_t slots() const { return static_cast<uint32_t>(maxSlots); }
    int32_t c05b() const { return limitC05B; }
    int32_t c052() const { return limitC052; }
    int32_t stringLimit() const { return maxString; }
    const std::string &checkerName() const { return name; }
};

// One table case: check returns true when the value is out of range, which must equal bad, and
// text is compared only when bad is set.
struct CheckRow {
    const char *label;
    std::function<void(Checker &)> setup;
    std::function<bool(Checker &)> check;
    bool bad;
    std::string text; // the diagnostic after "kxInfodriver: ", without the line feed
};

// Setup for rows that keep the starting limits.
const auto defaults = [](Checker &) {};

std::string bytes(size_t count, char c = 'x')
{
    return std::string(count, c);
}

TEST(kxCheck, ChecksWriteOneExactLineWhenBadAndNothingWhenGood)
{
    // One byte over the 255 that still pass, so the check must report it with its whole content.
    const std::string longText = bytes(256);
    const std::string veryLongText = bytes(1000, 'q');
    // Built with an explicit length so every byte is kept; 5 plus 251 makes 256, one over, to show
    // that high and control bytes go into the line unescaped.
    const std::string highBytes = std::string("\x80\xff\x01\t\r", 5) + bytes(251, 'h');
    // Bounds traced by these rows: a device or index of 0 is reported as less than 1 even with a
    // limit of 0; above the limit fails with an unsigned compare, so -5 becomes 4294967291 and
    // exceeds 2147483647; a string fails from 256 bytes; a workstation must lie in 1..65535
    // whatever the device limit, and it is printed as signed 32 bits, so 4294967295 prints as -1.
    const CheckRow rows[] = {
        {"device at the start limit", defaults,
         [](Checker &c) { return c.checkDevice(2147483647u); }, false, ""},
        {"device one above", defaults, [](Checker &c) { return c.checkDevice(2147483648u); }, true,
         "Device Number of out range (> MAX_DEVICES)"},
        {"device 0", defaults, [](Checker &c) { return c.checkDevice(0); }, true,
         "Device Number of out range (less than 1)"},
        {"device -5 as unsigned", defaults,
         [](Checker &c) { return c.checkDevice(static_cast<uint32_t>(-5)); }, true,
         "Device Number of out range (> MAX_DEVICES)"},
        {"device 0 with limit 0", [](Checker &c) { c.setMaxDevices(0); },
         [](Checker &c) { return c.checkDevice(0); }, true,
         "Device Number of out range (less than 1)"},
        {"device 1 with limit 0", [](Checker &c) { c.setMaxDevices(0); },
         [](Checker &c) { return c.checkDevice(1); }, true,
         "Device Number of out range (> MAX_DEVICES)"},
        {"device limit -1 compares as 4294967295", [](Checker &c) { c.setMaxDevices(-1); },
         [](Checker &c) { return c.checkDevice(4294967295u); }, false, ""},
        {"index at a limit of 100", [](Checker &c) { c.setMaxSlots(100); },
         [](Checker &c) { return c.checkIndex(100); }, false, ""},
        {"index above a limit of 100", [](Checker &c) { c.setMaxSlots(100); },
         [](Checker &c) { return c.checkIndex(101); }, true,
         "Index Number of out range (> MAX_SLOTS)"},
        {"index 0", [](Checker &c) { c.setMaxSlots(100); },
         [](Checker &c) { return c.checkIndex(0); }, true, "Index Number of out range (less than 1)"},
        {"index 0 with limit 0", [](Checker &c) { c.setMaxSlots(0); },
         [](Checker &c) { return c.checkIndex(0); }, true, "Index Number of out range (less than 1)"},
        {"index at the start limit", defaults, [](Checker &c) { return c.checkIndex(2147483647u); },
         false, ""},
        {"index above the start limit", defaults,
         [](Checker &c) { return c.checkIndex(4294967295u); }, true,
         "Index Number of out range (> MAX_SLOTS)"},
        {"string of 255 bytes", defaults,
         [](Checker &c) { return c.checkString(bytes(255).c_str()); }, false, ""},
        {"string of 256 bytes carries all of them", defaults,
         [&](Checker &c) { return c.checkString(longText.c_str()); }, true,
         "Note: string exceeds maximum: " + longText},
        {"string of 1000 bytes is not shortened", defaults,
         [&](Checker &c) { return c.checkString(veryLongText.c_str()); }, true,
         "Note: string exceeds maximum: " + veryLongText},
        {"string bytes pass unchanged", defaults,
         [&](Checker &c) { return c.checkString(highBytes.c_str()); }, true,
         "Note: string exceeds maximum: " + highBytes},
        {"empty string", defaults, [](Checker &c) { return c.checkString(""); }, false, ""},
        {"null string counts as empty", defaults, [](Checker &c) { return c.checkString(nullptr); },
         false, ""},
        {"workstation 1", defaults, [](Checker &c) { return c.checkWorkstation(1); }, false, ""},
        {"workstation 65535", defaults, [](Checker &c) { return c.checkWorkstation(65535); }, false,
         ""},
        {"workstation 65536", defaults, [](Checker &c) { return c.checkWorkstation(65536); }, true,
         "Workstation number invalid (> MAX_WORKSTATIONS): 65536"},
        {"workstation 0", defaults, [](Checker &c) { return c.checkWorkstation(0); }, true,
         "Workstation number invalid (< 1): 0"},
        {"workstation 4294967295 prints as signed", defaults,
         [](Checker &c) { return c.checkWorkstation(4294967295u); }, true,
         "Workstation number invalid (> MAX_WORKSTATIONS): -1"},
        {"workstation 2147483648 prints as signed", defaults,
         [](Checker &c) { return c.checkWorkstation(2147483648u); }, true,
         "Workstation number invalid (> MAX_WORKSTATIONS): -2147483648"},
        {"workstation bound ignores the device limit", [](Checker &c) { c.setMaxDevices(5); },
         [](Checker &c) { return c.checkWorkstation(60000); }, false, ""},
    };
    for (const CheckRow &row : rows) {
        SCOPED_TRACE(row.label);
        // A new checker per row, so one row's setter cannot carry into the next.
        Checker checker("kxInfodriver");
        row.setup(checker);
        // Started after the setup, so only the check's own output is counted.
        za_test::DebugCapture capture;
        EXPECT_EQ(row.check(checker), row.bad);
        if (row.bad) {
            // ASSERT, so calls()[0] is never read from an empty list; a failure here ends the
            // whole test, not only this row.
            ASSERT_EQ(capture.calls().size(), 1u);
            EXPECT_EQ(capture.calls()[0], "kxInfodriver: " + row.text + "\n");
        } else {
            EXPECT_TRUE(capture.calls().empty());
        }
    }
}

// limitC05B and limitC052 are only compared with stored values in these tests; no check shown here
// reads them.
TEST(kxCheck, StartsWithItsDocumentedLimits)
{
    const Checker checker("x");
    EXPECT_EQ(checker.devices(), 2147483647u);
    EXPECT_EQ(checker.slots(), 2147483647u);
    EXPECT_EQ(checker.c05b(), 10);
    EXPECT_EQ(checker.c052(), 2147483647);
    EXPECT_EQ(checker.stringLimit(), 256);
}

TEST(kxCheck, SettersStoreAnyValueSilently)
{
    Checker checker("x");
    za_test::DebugCapture capture;
    // Negative and zero limits are stored as given, and none of these calls writes a diagnostic,
    // as the capture shows at the end.
    checker.setMaxDevices(-7);
    checker.setMaxSlots(0);
    checker.setLimitC052(-1);
    checker.setLimitC05B(123456);
    EXPECT_EQ(checker.devices(), static_cast<uint32_t>(-7));
    EXPECT_EQ(checker.slots(), 0u);
    EXPECT_EQ(checker.c052(), -1);
    EXPECT_EQ(checker.c05b(), 123456);
    EXPECT_EQ(checker.stringLimit(), 256);
    EXPECT_TRUE(capture.calls().empty());
}

TEST(kxCheck, NameIsAPrivateCopyThatPrefixesEveryLine)
{
    char name[] = "probe";
    Checker checker(name);
    name[0] = 'X'; // the caller's buffer may change or go away
    za_test::DebugCapture capture;
    checker.debugMessage("hello");
    // An empty message still gets the name prefix and the line feed.
    checker.debugMessage("");
    checker.checkDevice(0);
    ASSERT_EQ(capture.calls().size(), 3u);
    EXPECT_EQ(capture.calls()[0], "probe: hello\n");
    EXPECT_EQ(capture.calls()[1], "probe: \n");
    EXPECT_EQ(capture.calls()[2], "probe: Device Number of out range (less than 1)\n");

    // A null name is taken as empty.
    const Checker unnamed(nullptr);
    EXPECT_EQ(unnamed.checkerName(), "");
}

TEST(kxCheck, FailingChecksChangeNoLimit)
{
    Checker checker("x");
    checker.setMaxSlots(3);
    za_test::DebugCapture capture;
    // Each of these five calls fails and writes one line: index 0 and index 4 against a limit of
    // 3, device 0, a 300-byte string and workstation 0.
    checker.checkIndex(0);
    checker.checkIndex(4);
    checker.checkDevice(0);
    checker.checkString(bytes(300).c_str());
    checker.checkWorkstation(0);
    EXPECT_EQ(capture.calls().size(), 5u);
    EXPECT_EQ(checker.slots(), 3u);
    EXPECT_EQ(checker.devices(), 2147483647u);
    // 3 is at the limit, so it passes after the failures, which shows the limit stayed 3.
    EXPECT_FALSE(checker.checkIndex(3));
}

} // namespace
