#include "IkxInfodriverCallback.h"

// Empty defaults: an application overrides only what it needs.
void IkxInfodriverCallback::onSlotNotify(int, int, const std::string &) {}
void IkxInfodriverCallback::onTextMessage(int, int, const std::string &, const std::string &,
                                          const std::string &)
{}
void IkxInfodriverCallback::onStateChange(int, int) {}
void IkxInfodriverCallback::onConnected(int) {}
void IkxInfodriverCallback::onDisconnected(int) {}
