// Planted: an area's window includes the composition, which includes the
// area's core: no cycle with the ui/ folders apart, one with them in their area.
#include "start/services.h"
