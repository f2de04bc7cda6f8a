// The window-message protocol between an infodriver client and an
// infodriver. Every number is a fixed constant, never obtained from
// RegisterWindowMessage, also those from 0xC000 up: both sides must agree on
// them without talking first.
#pragma once

// Client to driver.
constexpr unsigned int IFD_REGISTER_COPYDATA = 0x0AA4; // transport mode 1
constexpr unsigned int IFD_REGISTER_LIBRARY = 0xC002;  // transport mode 2
constexpr unsigned int IFD_QUERY_MAX_DEVICES = 0xC05D;
constexpr unsigned int IFD_QUERY_MAX_SLOTS = 0xC051;
constexpr unsigned int IFD_QUERY_LIMIT_C052 = 0xC052;
constexpr unsigned int IFD_QUERY_LIMIT_C05B = 0xC05B;
constexpr unsigned int IFD_QUERY_STATUS = 0x0AAC;
constexpr unsigned int IFD_UNREGISTER = 0x0AA5;
constexpr unsigned int IFD_WRITE_SLOT = 0x0AA6;

// Bit of IFD_WRITE_SLOT's wParam that carries updateSlot's flagBit.
constexpr unsigned int IFD_WRITE_SLOT_FLAG = 0x8000;

// Driver to client.
constexpr unsigned int IFD_SLOT_NOTIFY = 0x0AA8;  // wParam slot index, lParam text
constexpr unsigned int IFD_TEXT_MESSAGE = 0x0849; // lParam text of 7+ fields
constexpr unsigned int IFD_DRIVER_CLOSING = 0x087F;
constexpr unsigned int IFD_ASK_FLAG_CLEAR = 0x0883;
constexpr unsigned int IFD_ASK_FLAG_SET = 0x0885;
constexpr unsigned int IFD_ENTER_STATE_2 = 0x0884;
constexpr unsigned int IFD_ENTER_STATE_1 = 0x088E;
constexpr unsigned int IFD_SET_DRIVER_WINDOW = 0x0AA9; // wParam driver window
constexpr unsigned int IFD_LIBRARY_MESSAGE = 0x081A;   // handed to VEZOVO32 ordinal 1

// Client to itself, posted once for every queued event.
constexpr unsigned int IFD_DRAIN_QUEUE = 0x091E;

// Types of the queued event records; they never travel between processes.
constexpr int EVENT_SLOT = 0x9389;
constexpr int EVENT_TEXT = 0x938A;
