// One line on standard error when the processor raises an exception in the
// program, then the host's default end. Each program links its own copy.
#pragma once

namespace fault_report {

// `program` names the program in the line; it must outlive the process.
// Interrupts and end requests are left alone.
void install(const char* program);

}  // namespace fault_report
