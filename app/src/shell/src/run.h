#pragma once

#include "app_window.h"

namespace vandrel::app {

// The program: creates the application state and its disk prewarm, builds the
// application context on its own 8 MiB thread, opens the window and gives the
// main thread to GTK. Closing the window stops every drive, releases the open
// source and ends the process without waiting for commands still running.
[[noreturn]] void run(WindowOptions options);

}  // namespace vandrel::app
