// A fixture for the include check, never compiled: a footprint file that reaches up into the
// flows, which the footprint does not use.
#include "setup/children/processes.hpp"
#include "setup/flows/install.hpp"
#include "setup/footprint/config.hpp"
