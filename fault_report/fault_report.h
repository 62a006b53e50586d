// One line on standard error when the CPU raises an exception in the
// program, then the host's default end. Each program links its own copy.
#pragma once

namespace fault_report {

// `program` names the program in the line; it must outlive the process.
// Interrupts and end requests are left alone, and so is a fault signal that
// another process sent: only what the CPU raised gets the line.
void install(const char* program);

}  // namespace fault_report
