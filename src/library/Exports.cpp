// The eleven exports. Filled in with the exported interface.
#include "ostra/ostra.h"
