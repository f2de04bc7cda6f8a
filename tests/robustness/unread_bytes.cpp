#include "unread_bytes.h"

#include "send_channel.h"

#include <dirent.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace robustness_test {

namespace {

// The inode numbers of the process's sockets, from its descriptor links.
std::set<unsigned> socketInodes(pid_t pid)
{
    std::set<unsigned> inodes;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return inodes;
    while (dirent *e = readdir(d)) {
        char target[64] = {};
        const std::string link = dir + "/" + e->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) <= 0)
            continue;
        unsigned inode = 0;
        if (std::sscanf(target, "socket:[%u]", &inode) == 1)
            inodes.insert(inode);
    }
    closedir(d);
    return inodes;
}

// Sums the receive queues of the listed sockets from one dump of every Unix
// socket; false when the dump could not be had.
bool sumQueues(int fd, const std::set<unsigned> &inodes, long &total)
{
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask = {};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = ~0u;
    ask.request.udiag_show = UDIAG_SHOW_RQLEN;
    if (send(fd, &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask))
        return false;
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        int left = static_cast<int>(got);
        for (auto *h = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE)
                return true;
            if (h->nlmsg_type == NLMSG_ERROR)
                return false;
            const auto *msg = static_cast<const unix_diag_msg *>(NLMSG_DATA(h));
            if (!inodes.count(msg->udiag_ino))
                continue;
            int attrsLeft = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *msg));
            for (auto *a = reinterpret_cast<rtattr *>(const_cast<unix_diag_msg *>(msg) + 1);
                 RTA_OK(a, attrsLeft); a = RTA_NEXT(a, attrsLeft)) {
                if (a->rta_type == UNIX_DIAG_RQLEN && msg->udiag_state != 10 /* listening */)
                    total += static_cast<const unix_diag_rqlen *>(RTA_DATA(a))->udiag_rqueue;
            }
        }
    }
}

} // namespace

long unreadSocketBytes(pid_t pid)
{
    const std::set<unsigned> inodes = socketInodes(pid);
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return -1;
    long total = 0;
    const bool ok = sumQueues(fd, inodes, total);
    close(fd);
    return ok ? total : -1;
}

long unreadChannelBytes(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    FILE *maps = std::fopen((proc + "/maps").c_str(), "r");
    int mem = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    long total = maps && mem >= 0 ? 0 : -1;
    char line[512];
    while (total >= 0 && std::fgets(line, sizeof line, maps)) {
        unsigned long start = 0, end = 0;
        if (!std::strstr(line, "w32layer-sends") || std::sscanf(line, "%lx-%lx", &start, &end) != 2)
            continue;
        // The receiving side maps the whole file: the head comes first.
        uint64_t tail = 0, head = 0;
        const off_t at = static_cast<off_t>(start + offsetof(w32u::SendChannelHead, requests));
        if (pread(mem, &tail, sizeof tail, at + offsetof(w32u::RingControl, tail)) != sizeof tail ||
            pread(mem, &head, sizeof head, at + offsetof(w32u::RingControl, head)) != sizeof head)
            continue;
        if (tail - head <= w32u::kRequestRingBytes)
            total += static_cast<long>(tail - head);
    }
    if (maps)
        std::fclose(maps);
    if (mem >= 0)
        close(mem);
    return total;
}

} // namespace robustness_test
