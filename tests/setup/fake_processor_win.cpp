// A Windows command processor for the tests: it writes down how it was
// started and ends the way its environment tells it to.
//
//   FAKE_RECORD=file   append "exe PATH", "line COMMAND LINE", "arg VALUE"
//                      and "env STRING" lines (the block as the system gave
//                      it), and "wenv STRING" lines of the wide block, in
//                      UTF-8
//   FAKE_SAY=text      write text to standard output and "say text" to
//                      standard error
//   FAKE_EXIT=n        end with that exit code, read as unsigned (default 0)
//   FAKE_CRASH=1       end by an access violation (0xC0000005)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

int main(int argc, char** argv) {
  if (const char* record = std::getenv("FAKE_RECORD")) {
    if (std::FILE* out = std::fopen(record, "ab")) {
      char exe[MAX_PATH];
      const DWORD length = GetModuleFileNameA(nullptr, exe, sizeof exe);
      exe[length < sizeof exe ? length : 0] = '\0';
      std::fprintf(out, "exe %s\n", exe);
      std::fprintf(out, "line %s\n", GetCommandLineA());
      for (int i = 0; i < argc; ++i) std::fprintf(out, "arg %s\n", argv[i]);
      char* block = GetEnvironmentStringsA();
      for (const char* entry = block; *entry != '\0'; entry += std::strlen(entry) + 1) {
        std::fprintf(out, "env %s\n", entry);
      }
      FreeEnvironmentStringsA(block);
      wchar_t* wide = GetEnvironmentStringsW();
      for (const wchar_t* entry = wide; *entry != L'\0'; entry += wcslen(entry) + 1) {
        const int count = static_cast<int>(wcslen(entry));
        const int size = WideCharToMultiByte(CP_UTF8, 0, entry, count, nullptr, 0, nullptr, nullptr);
        char* text = static_cast<char*>(std::malloc(static_cast<std::size_t>(size) + 1));
        WideCharToMultiByte(CP_UTF8, 0, entry, count, text, size, nullptr, nullptr);
        text[size] = '\0';
        std::fprintf(out, "wenv %s\n", text);
        std::free(text);
      }
      FreeEnvironmentStringsW(wide);
      std::fclose(out);
    }
  }
  if (const char* say = std::getenv("FAKE_SAY")) {
    std::fputs(say, stdout);
    std::fprintf(stderr, "say %s", say);
  }
  if (std::getenv("FAKE_CRASH") != nullptr) {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  }
  const char* code = std::getenv("FAKE_EXIT");
  ExitProcess(code != nullptr ? static_cast<UINT>(std::strtoul(code, nullptr, 0)) : 0);
}
