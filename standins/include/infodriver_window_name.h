// How the driver window of a device is found: the infodriver stand-in
// registers its top-level window with this class and this window name, and
// dravlet32's infoHwnd looks for exactly that pair with FindWindowA.
#pragma once

#include <stdio.h>

#define INFODRIVER_WINDOW_CLASS "zembrotInfodriverWindow"
#define INFODRIVER_WINDOW_NAME_FORMAT "infodriver device %d"

// Room for the window name of any int device number, with its NUL.
#define INFODRIVER_WINDOW_NAME_SIZE 40

// Writes the window name of device into buffer (INFODRIVER_WINDOW_NAME_SIZE
// bytes or more) and returns buffer.
static inline char *infodriverWindowName(char *buffer, int device)
{
    snprintf(buffer, INFODRIVER_WINDOW_NAME_SIZE, INFODRIVER_WINDOW_NAME_FORMAT, device);
    return buffer;
}
