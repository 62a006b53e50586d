// PLACEHOLDER BACKEND: setup's Windows program-start layer is not written
// yet. Every operation fails, so setup.exe ends with -1.
#include <windows.h>

// windows.h spells some of the layer's return codes as macros.
#undef NO_ERROR
#undef ERROR_FILE_NOT_FOUND
#undef ERROR_PATH_NOT_FOUND
#undef ERROR_ACCESS_DENIED
#undef ERROR_NOT_ENOUGH_MEMORY
#undef ERROR_GEN_FAILURE
#undef ERROR_BUFFER_OVERFLOW
#undef ERROR_INVALID_NAME
#undef ERROR_BAD_EXE_FORMAT
#undef ERROR_FILENAME_EXCED_RANGE
#undef ERROR_INVALID_PATH

#include "dos.h"

namespace setup::dos {

APIRET DosQueryPathInfo(const char*, ULONG, FILESTATUS3*) { return ERROR_FILE_NOT_FOUND; }

APIRET DosSearchPath(ULONG, const char*, const char*, char*, ULONG) { return ERROR_FILE_NOT_FOUND; }

APIRET DosExecPgm(ULONG, const char*, const char* const*, RESULTCODES*, const char*) { return ERROR_GEN_FAILURE; }

void DosExit(ULONG, ULONG result) { ExitProcess(result); }

}  // namespace setup::dos
