// `w32spy send|post WINDOW MESSAGE [WPARAM LPARAM]` and `--text TEXT`: one
// message from the shell, and what came of it.
#pragma once

#include <stdint.h>
#include <string>
#include <vector>

namespace spy {

struct CallRequest {
    bool post = false;
    std::string window; // a handle, or a window's name or class
    uint32_t msg = 0;
    uint64_t wParam = 0;
    uint64_t lParam = 0;
    bool text = false; // a bridge text packet carrying msg and wParam's low 16 bits
    std::string textValue;
    unsigned timeoutMs = 5000;
};

// Reads the words after "send" or "post". False with the reason otherwise.
bool parseCall(bool post, const std::vector<std::string> &args, CallRequest &out, std::string &why);

// Sends or posts, waiting at most the request's time-out. Prints the
// result and the error to stdout; returns the exit status (0: done).
int runCall(const CallRequest &request);

} // namespace spy
