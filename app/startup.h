// Start-up of the window program, shared by voltrim and voltrim-demo so that
// both bring the window up in exactly the same way.
#pragma once

// Brings up Qt, shows the main window and runs the event loop; returns the loop's exit code.
int runVoltrim(int argc, char* argv[]);
