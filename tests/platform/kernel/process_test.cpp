// Last error, process id and wsprintfA.
#include <windows.h>

#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <string>
#include <thread>

TEST(LastError, IsPerThread)
{
    SetLastError(ERROR_MOD_NOT_FOUND);
    // Starts as 1, so the 0 checked below can only be the value the new thread read.
    DWORD seenByOther = 1;
    std::thread other([&] {
        seenByOther = GetLastError();
        SetLastError(ERROR_PROC_NOT_FOUND);
    });
    other.join();
    EXPECT_EQ(seenByOther, 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    // The process id is the Linux one.
    EXPECT_EQ(GetCurrentProcessId(), DWORD(getpid()));
}

// Windows' long is 32 bits: DWORDs passed with %lu/%lx must print as such
// even where the C library's long is 64 bits.
TEST(Wsprintf, FormatsAsWindowsReadsTheArguments)
{
    char out[1100];
    // Checks both the returned length, which excludes the terminator, and the text.
    auto check = [&](int length, const char *expected) {
        EXPECT_EQ(length, int(strlen(expected)));
        EXPECT_STREQ(out, expected);
    };
    // 0xFFFFFFFF printed with %lu must read 4294967295, read as 32 bits.
    check(wsprintfA(out, "%lu|%lx|%lX", DWORD(0xFFFFFFFFu), DWORD(0xABCDu), DWORD(0xABCDu)),
          "4294967295|abcd|ABCD");
    check(wsprintfA(out, "%ld %li", LONG(-1), LONG(-2)), "-1 -2");
    check(wsprintfA(out, "[%5d|%-3s|%05u|%#x|%c]", 42, "ab", 7u, 255u, 'z'),
          "[   42|ab |00007|0xff|z]");
    check(wsprintfA(out, "%hs and %s%%", "narrow", "plain"), "narrow and plain%");
    // -5000000000 does not fit 32 bits, so %I64d must read a 64-bit argument.
    check(wsprintfA(out, "%I64d", (long long)-5000000000LL), "-5000000000");
    check(wsprintfA(out, "%I32X|%I32x|%I32d", 0x67890Au, 0xfffedcbbu, -3), "67890A|fffedcbb|-3");
    // %Ix reads a size_t, so its width follows the pointer size.
    check(wsprintfA(out, "%Ix", static_cast<size_t>(-1)),
          sizeof(size_t) == 8 ? "ffffffffffffffff" : "ffffffff");
    // %p prints upper-case hex padded to the pointer width: -0x12345 is FFFEDCBB in 32 bits.
    check(wsprintfA(out, "%p", reinterpret_cast<void *>(static_cast<intptr_t>(-0x12345))),
          sizeof(void *) == 8 ? "FFFFFFFFFFFEDCBB" : "FFFEDCBB");
}

TEST(Wsprintf, OutputIsCappedAt1024BytesWithTerminator)
{
    std::string longText(2000, 'q');
    char out[2100];
    memset(out, '#', sizeof out);
    // 2000 characters in; only 1023 of them plus the terminator at out[1023] are written.
    int length = wsprintfA(out, "%s", longText.c_str());
    EXPECT_EQ(length, 1023);
    EXPECT_EQ(std::string(out), std::string(1023, 'q'));
    EXPECT_EQ(out[1024], '#'); // nothing written past the cap
}
