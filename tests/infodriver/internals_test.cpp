// The client's small pure pieces: number reading and the handle line.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "handleLine.h"
#include "readNumber.h"

namespace {

using infodriver_internal::handleLine;
using infodriver_internal::readNumber;

// The rows expect leading whitespace to be skipped, one optional sign, digits up to the first
// non-digit, and 0 when there are no digits. Out-of-range values clamp to INT_MAX or INT_MIN
// instead of wrapping.
TEST(ReadNumber, ReadsLikeAtoiAndSaturates)
{
    struct Row {
        const char *text;
        int value;
    };
    const Row rows[] = {
        {"42", 42},
        {"  \t\n\v\f\r-17", -17},
        {"+8", 8},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"+-3", 0},
        {"- 3", 0},
        {"0x10", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"-99999999999999999999999", INT_MIN},
        {"4294967308", INT_MAX}, // not 12, as a wrapping conversion would give
        {"000000000000000000000007", 7},
        {nullptr, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text ? row.text : "(null)");
        EXPECT_EQ(readNumber(row.text), row.value);
    }
}

// The device is printed as a signed decimal. The handle is printed in lower-case hex without
// leading zeros, with 0 shown as 0x0.
TEST(HandleLine, ShowsTheHandleAs32BitLowerCaseHex)
{
    struct Row {
        int device;
        uintptr_t handle;
        const char *line;
    };
    const Row rows[] = {
        {3, 0, "kxInfodriver: Handle for Infodriver 3 is 0x0"},
        {3, 0x1ABCD, "kxInfodriver: Handle for Infodriver 3 is 0x1abcd"},
        {-1, 0xFFFFFFFFu, "kxInfodriver: Handle for Infodriver -1 is 0xffffffff"},
        {2147483647, 0x10, "kxInfodriver: Handle for Infodriver 2147483647 is 0x10"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(handleLine(row.device, reinterpret_cast<HWND>(row.handle)), row.line);
}

// 0xFFFFFFFF0000BEEF has low 32 bits 0x0000BEEF, printed as 0xbeef. The sign-extended high half is
// dropped.
TEST(HandleLine, AWideHandleShowsItsLow32Bits)
{
    if (sizeof(HWND) <= 4)
        GTEST_SKIP() << "32-bit build: handles have no high bits";
    const uint64_t wide = 0xFFFFFFFF0000BEEFull; // a sign-extended handle
    EXPECT_EQ(handleLine(7, reinterpret_cast<HWND>(static_cast<uintptr_t>(wide))),
              "kxInfodriver: Handle for Infodriver 7 is 0xbeef");
}

} // namespace
