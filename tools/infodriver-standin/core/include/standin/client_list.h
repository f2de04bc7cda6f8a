// The clients registered with the driver, known by the low 16 bits of their
// message window's handle: that is all the registration carries.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace standin {

enum class Transport { CopyData = 1, Library = 2 };

const char *transportWord(Transport mode); // "copydata", "library"

struct Client {
    uint16_t handle = 0;
    Transport mode = Transport::Library;
    uint32_t device = 0;
};

class ClientList {
public:
    // Adds a client, or updates mode and device of one already known (a
    // client that registers again, e.g. after a re-connect). Returns true
    // when the client is new.
    bool add(const Client &client);
    bool remove(uint16_t handle);
    // Removes every client for which `gone` is true; returns how many.
    size_t removeIf(const std::function<bool(const Client &)> &gone);

    const Client *find(uint16_t handle) const;
    // In registration order.
    const std::vector<Client> &all() const { return clients_; }
    size_t size() const { return clients_.size(); }

    // client 0x<handle> mode=<copydata|library> device=<n>
    static std::string describe(const Client &client);

private:
    std::vector<Client> clients_;
};

} // namespace standin
