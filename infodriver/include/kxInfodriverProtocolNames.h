// The protocol's message numbers by name, for logs and tools that show or
// read them (the stand-in's log, the station spy).
#pragma once

#include "kxInfodriverProtocol.h"

// Pairs one protocol message number with the spelling of its constant, so a log line or tool can
// print a name instead of a bare number.
struct IfdMessageName {
    unsigned int msg;
    // Each entry points at a string literal with static storage, so the table owns nothing and
    // needs no cleanup.
    const char *name;
};

// A reader finds a name by matching msg against the entries; a number not listed here has no name
// in the table.
static constexpr IfdMessageName kIfdMessageNames[] = {
    {IFD_REGISTER_COPYDATA, "IFD_REGISTER_COPYDATA"},
    {IFD_REGISTER_LIBRARY, "IFD_REGISTER_LIBRARY"},
    {IFD_QUERY_MAX_DEVICES, "IFD_QUERY_MAX_DEVICES"},
    {IFD_QUERY_MAX_SLOTS, "IFD_QUERY_MAX_SLOTS"},
    {IFD_QUERY_LIMIT_C052, "IFD_QUERY_LIMIT_C052"},
    {IFD_QUERY_LIMIT_C05B, "IFD_QUERY_LIMIT_C05B"},
    {IFD_QUERY_STATUS, "IFD_QUERY_STATUS"},
    {IFD_UNREGISTER, "IFD_UNREGISTER"},
    {IFD_WRITE_SLOT, "IFD_WRITE_SLOT"},
    {IFD_SLOT_NOTIFY, "IFD_SLOT_NOTIFY"},
    {IFD_TEXT_MESSAGE, "IFD_TEXT_MESSAGE"},
    {IFD_DRIVER_CLOSING, "IFD_DRIVER_CLOSING"},
    {IFD_ASK_FLAG_CLEAR, "IFD_ASK_FLAG_CLEAR"},
    {IFD_ASK_FLAG_SET, "IFD_ASK_FLAG_SET"},
    {IFD_ENTER_STATE_2, "IFD_ENTER_STATE_2"},
    {IFD_ENTER_STATE_1, "IFD_ENTER_STATE_1"},
    {IFD_SET_DRIVER_WINDOW, "IFD_SET_DRIVER_WINDOW"},
    {IFD_LIBRARY_MESSAGE, "IFD_LIBRARY_MESSAGE"},
    {IFD_DRAIN_QUEUE, "IFD_DRAIN_QUEUE"},
};
