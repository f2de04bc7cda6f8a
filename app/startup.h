// What the program's main does, kept in the library so that tests can run
// the very same start-up in a child process.
#pragma once

namespace za {

// Points Qt at the control system's plug-ins, creates the application and the
// main window, runs the event loop and returns its result. Without a window
// system it says so and returns 1.
int runZembrotAuto(int &argc, char **argv);

} // namespace za
