/*
 * Implements OpenWatch with one inotify descriptor that watches root and each real subdirectory
 * for IN_OPEN, and drains the queued events on demand into full file paths.
 */
#include "open_watch.h"

#include <filesystem>
#include <stdexcept>

#include <sys/inotify.h>
#include <unistd.h>

namespace support_test {

namespace fs = std::filesystem;

// Non-blocking, so opened() reads until the queue is empty instead of waiting.
OpenWatch::OpenWatch(const std::string &root) : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (fd < 0)
        throw std::runtime_error("inotify_init1 failed");
    auto watch = [this](const fs::path &dir) {
        const int wd = inotify_add_watch(fd, dir.c_str(), IN_OPEN);
        if (wd < 0)
            throw std::runtime_error("inotify_add_watch failed for " + dir.string());
        // Keyed by watch descriptor, since each event gives only that descriptor and the file's
        // base name.
        directories[wd] = dir.string();
    };
    watch(root);
    // Symlinked directories are skipped, so each directory is watched only through its real path.
    for (const auto &entry : fs::recursive_directory_iterator(root))
        if (entry.is_directory() && !entry.is_symlink())
            watch(entry.path());
}

OpenWatch::~OpenWatch()
{
    close(fd);
}

std::set<std::string> OpenWatch::opened()
{
    // The kernel queues the events during the open itself, so everything the
    // lookup did is already here when it has returned.
    std::set<std::string> files;
    // Aligned for inotify_event, since events are read in place from it.
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t length = read(fd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t at = 0; at < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            // Directory events and nameless events are dropped.
            if (!(event->mask & IN_ISDIR) && event->len > 0)
                files.insert(directories[event->wd] + "/" + event->name);
            // Each record is a header plus len name bytes, padding included.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return files;
}

} // namespace support_test
