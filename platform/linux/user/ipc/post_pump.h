// The post pump: a thread of the receiving process that takes posts out of
// the posters' channels and into its threads' queues, whatever those
// threads, the receiving thread included, are doing. It never runs a window
// procedure, so posts reach a pumping thread even while another thread of
// the process is busy for seconds.
//
// Posters reach it on the process's post socket (p/<pid>.post, a sequenced
// packet socket in the 0700 station): a poster's first packet hands over its
// channel, every later packet is a bell. Only the user's own processes can
// connect (the station's mode, and the peer's credentials are checked), and
// a bell costs the pump at most one drain however often it rings.
#pragma once

#include <stdint.h>

#include <string>

namespace w32u {

// Listens on the post socket and starts the thread. False, with a
// diagnostic, when the socket cannot be made.
bool startPostPump(const std::string &station, int pid);

// Stops the thread, closes the socket and every channel (what they hold is
// taken first). A no-op when not started.
void stopPostPump();

// Takes in the posters that connected before the call, then every post
// they committed (drainChannels). For the receiving thread before it runs a
// sent message, so that posts made before it are queued first. A sender
// whose posts all went through channels taken in already says so
// (`takeInPosters` false): the look for new posters is skipped.
bool drainPosts(bool takeInPosters = true);

std::string postSocketPath(const std::string &station, int pid);

// The hello a poster sends with its channel.
struct PostHello {
    uint32_t magic;
    uint16_t version;
    uint16_t reserved;
    uint32_t pid;
};
constexpr uint32_t kPostHelloMagic = 0x43323357; // "W32C"
constexpr uint16_t kPostHelloVersion = 1;

} // namespace w32u
