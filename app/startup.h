// Start-up of the window program, one set of steps for voltrim, voltrim-demo,
// the snapshot tool and the window tests, so that each brings the window up
// exactly as the program does.
#pragma once

#include "hidlink.h"

#include <memory>

class Dialog;

// What must be set before the application object exists.
void prepareApplication();
// The main window on link as the program shows it: titled, its size fixed, shown.
std::unique_ptr<Dialog> showMainWindow(HidLink& link);
// Sends the reasons link's backend gives for its failures to standard error,
// where a user or a bug report can find why no charger was found.
void reportLinkFailures(HidLink& link);
// The whole program: prepares Qt, shows the main window on link and runs the
// event loop; returns the loop's exit code.
int runVoltrim(int argc, char* argv[], HidLink& link);
