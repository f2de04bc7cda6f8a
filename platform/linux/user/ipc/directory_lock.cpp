#include "directory_lock.h"

#include "station.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

namespace w32u {

bool lockCursor(const std::string &station, int &fd, ForkSafeLock &held, int tries)
{
    fd = openStationFile(station + "/cursor", O_RDWR | O_CREAT);
    if (fd < 0)
        return false;
    held.hold(fd);
    // Bounded: a process frozen while holding the lock must not freeze us.
    for (int i = 0; i < tries; ++i) {
        if (i > 0)
            usleep(5000);
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
    }
    held.release();
    close(fd);
    fd = -1;
    return false;
}

void unlockCursor(int fd, ForkSafeLock &held)
{
    held.release();
    close(fd);
}

Cursor readCursor(int fd)
{
    char text[64] = "";
    Cursor c;
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    unsigned low = 0, gen = 0;
    if (n > 0 && sscanf(text, "%u %u", &low, &gen) == 2 && low <= 0xFFFF) {
        c.low = low;
        c.generation = gen;
    }
    return c;
}

// Fixed width, written in place: truncating first would make ext4 flush the
// file on close, costing milliseconds per window.
void writeCursor(int fd, const Cursor &c)
{
    char text[64];
    int n = snprintf(text, sizeof text, "%05u %010u\n", c.low, c.generation % 1000000000u);
    (void)!pwrite(fd, text, static_cast<size_t>(n), 0);
}

} // namespace w32u
