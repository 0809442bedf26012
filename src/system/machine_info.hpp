// The description of the host that get_machine_info() returns and every job request carries.
// Each call asks the operating system afresh; every probe has a fallback and none raises.
#pragma once

#include "core/ref.hpp"

namespace vyr {

// The ten-key MachineInfo dict; throws PyErrorSet only when the interpreter fails.
Ref collect_machine_info();

}  // namespace vyr
