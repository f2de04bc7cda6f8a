/*
 * Keeps the registered clients in a vector, in registration order, with at most one entry per
 * 16-bit handle when filled through add. Every lookup is a linear scan. add replaces a known entry
 * in place, so a client that registers again keeps its position. Removal goes through removeIf,
 * which keeps the order of the clients that remain.
 */
#include "standin/client_list.h"

#include <algorithm>
#include <cstdio>

namespace standin {

const char *transportWord(Transport mode)
{
    return mode == Transport::CopyData ? "copydata" : "library";
}

bool ClientList::add(const Client &client)
{
    // Matching is by handle alone; the new mode and device overwrite the old ones.
    for (Client &c : clients_) {
        if (c.handle == client.handle) {
            c = client;
            return false;
        }
    }
    clients_.push_back(client);
    return true;
}

bool ClientList::remove(uint16_t handle)
{
    return removeIf([handle](const Client &c) { return c.handle == handle; }) != 0;
}

size_t ClientList::removeIf(const std::function<bool(const Client &)> &gone)
{
    const auto before = clients_.size();
    // Erase–remove keeps the survivors in registration order.
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(), gone), clients_.end());
    return before - clients_.size();
}

const Client *ClientList::find(uint16_t handle) const
{
    for (const Client &c : clients_) {
        if (c.handle == handle)
            return &c;
    }
    return nullptr;
}

std::string ClientList::describe(const Client &client)
{
    char line[96];
    // 96 bytes is ample for the fixed text, a transport word and a 32-bit device number.
    std::snprintf(line, sizeof line, "client 0x%04x mode=%s device=%u", client.handle,
                  transportWord(client.mode), client.device);
    return line;
}

} // namespace standin
