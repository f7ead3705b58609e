#include "virtualclock.h"

// Everything of VirtualClock is inline; this unit anchors it in the library.
