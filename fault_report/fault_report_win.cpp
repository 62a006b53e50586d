// Windows: the line for an unhandled exception ("NAME: exception 0xCODE at
// 0xADDRESS", CR LF), once, then the default end, in which the process ends
// with the exception code. The filter runs in whatever state the fault left:
// no allocation, one small buffer, one write.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "fault_report.h"

namespace fault_report {

namespace {

const char* g_program = "";
volatile LONG g_reported = 0;

std::size_t put_text(char* out, std::size_t at, const char* text) {
  const std::size_t length = std::strlen(text);
  std::memcpy(out + at, text, length);
  return at + length;
}

std::size_t put_hex(char* out, std::size_t at, std::uintptr_t value, std::size_t digits) {
  for (std::size_t i = digits; i-- > 0;) out[at++] = "0123456789abcdef"[(value >> (4 * i)) & 0xf];
  return at;
}

LONG WINAPI on_exception(EXCEPTION_POINTERS* pointers) {
  if (InterlockedExchange(&g_reported, 1) == 0) {
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    // An access violation names the address it touched; others the instruction.
    std::uintptr_t address = reinterpret_cast<std::uintptr_t>(record.ExceptionAddress);
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
      address = static_cast<std::uintptr_t>(record.ExceptionInformation[1]);
    }
    char line[160];
    std::size_t at = put_text(line, 0, g_program);
    at = put_text(line, at, ": exception 0x");
    at = put_hex(line, at, record.ExceptionCode, 8);
    at = put_text(line, at, " at 0x");
    at = put_hex(line, at, address, 2 * sizeof(void*));
    at = put_text(line, at, "\r\n");
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(at), &written, nullptr);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void install(const char* program) {
  g_program = program;
  // No error box: a console program ends with the exception code, not a
  // dialog. Set now, not in the filter, where it is not documented to count.
  // A process started later inherits it, so a program that starts one hands
  // it the mode it found itself (setup does).
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  // Room for the filter after a stack overflow.
  ULONG reserve = 16 * 1024;
  SetThreadStackGuarantee(&reserve);
  SetUnhandledExceptionFilter(on_exception);
}

}  // namespace fault_report
