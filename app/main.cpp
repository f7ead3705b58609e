// voltrim: the window over the real HID interfaces. It takes no options of its own.
#include "startup.h"

int main(int argc, char* argv[]) {
    return runVoltrim(argc, argv);
}
