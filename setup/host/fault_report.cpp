// The exception line comes from the fault_report library of the host.
#include "fault_report.h"

#include "host.h"

namespace setup::host {

void install_fault_report(const char* program) { fault_report::install(program); }

}  // namespace setup::host
