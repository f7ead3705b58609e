// voltrim: the window over the real HID interfaces. It takes no options of its own.
#include "hidlayer.h"
#include "startup.h"

int main(int argc, char* argv[]) {
    // The process's HID link comes first: it outlives the application and the
    // window, and stays for a worker that still runs when the process ends
    // through exit().
    SystemHidLink system;
    return runVoltrim(argc, argv, system.link());
}
