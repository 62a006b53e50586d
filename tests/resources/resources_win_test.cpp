// Windows only: what Explorer, inventory tools and the loader read from both
// built programs. The version resource through version.dll, as PowerShell's
// VersionInfo reads it; the application manifest as text and through an
// activation context made from it, as the loader makes one; and the
// manifest's UTF-8 code page seen in a run.
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"

namespace {

using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

struct Program {
  std::string path;
  std::string file_name;  // as built
};

std::string last_part(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }

const std::vector<Program> kPrograms = {{CMDMUTE_BINARY, last_part(CMDMUTE_BINARY)},
                                        {SETUP_BINARY, last_part(SETUP_BINARY)}};

std::wstring wide(const std::string& text) {
  std::wstring out(text.size(), L'\0');
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                         static_cast<int>(out.size()));
  out.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return out;
}

std::string utf8(const std::wstring& text) {
  std::string out(text.size() * 3, '\0');
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                         static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return out;
}

std::vector<char> version_block(const std::string& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(wide(path).c_str(), &ignored);
  std::vector<char> block(size);
  if (size == 0 || !GetFileVersionInfoW(wide(path).c_str(), 0, size, block.data())) block.clear();
  return block;
}

// A string of the US English, UTF-16 table; "(none)" where it is missing.
std::string version_string(std::vector<char>& block, const std::string& name) {
  void* value = nullptr;
  UINT length = 0;  // in characters, with the closing NUL where it is stored
  const std::wstring query = L"\\StringFileInfo\\040904b0\\" + wide(name);
  if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || length == 0) return "(none)";
  std::wstring text(static_cast<const wchar_t*>(value), length);
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return utf8(text);
}

TEST(WinResources, VersionResourceOfEachProgram) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.file_name);
    std::vector<char> block = version_block(program.path);
    ASSERT_FALSE(block.empty()) << "no version resource, error " << GetLastError();

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof *fixed);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    const DWORD high = MAKELONG(KIT_VERSION_MINOR, KIT_VERSION_MAJOR);
    const DWORD low = MAKELONG(0, KIT_VERSION_PATCH);
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);  // no debug, no prerelease
    EXPECT_EQ(fixed->dwFileOS, DWORD{VOS_NT_WINDOWS32});
    EXPECT_EQ(fixed->dwFileType, DWORD{VFT_APP});

    // One table, US English in UTF-16, where tools look first.
    WORD* translation = nullptr;
    ASSERT_TRUE(
        VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    ASSERT_EQ(length, 2 * sizeof(WORD));
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1200);

    const std::string stem = program.file_name.substr(0, program.file_name.rfind('.'));
    EXPECT_EQ(version_string(block, "ProductName"), KIT_PRODUCT);
    EXPECT_EQ(version_string(block, "ProductVersion"), KIT_VERSION);
    EXPECT_EQ(version_string(block, "FileVersion"), KIT_VERSION);
    EXPECT_EQ(version_string(block, "OriginalFilename"), program.file_name);
    EXPECT_EQ(version_string(block, "InternalName"), stem);
    EXPECT_NE(version_string(block, "FileDescription"), "(none)");
    EXPECT_NE(version_string(block, "LegalCopyright").find("cmdkit authors"), std::string::npos);
  }
}

// The program's manifest, resource 1 of type 24 (RT_MANIFEST), as text.
std::string manifest_of(const std::string& path) {
  const HMODULE module =
      LoadLibraryExW(wide(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return "";
  std::string text;
  if (const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
    if (const HGLOBAL loaded = LoadResource(module, found)) {
      text.assign(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found));
    }
  }
  FreeLibrary(module);
  return text;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(WinResources, ManifestOfEachProgram) {
  const char* const supported[] = {
      "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // Windows 7
      "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // Windows 8
      "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // Windows 8.1
      "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
  };
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.file_name);
    const std::string text = manifest_of(program.path);
    ASSERT_FALSE(text.empty()) << "no manifest";
    EXPECT_TRUE(contains(text, R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)")) << text;
    EXPECT_FALSE(contains(text, "requireAdministrator") || contains(text, "highestAvailable")) << text;
    for (const char* id : supported)
      EXPECT_TRUE(contains(text, std::string(R"(<supportedOS Id=")") + id + "\"/>")) << id;
    EXPECT_TRUE(contains(text, R"(<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">)"
                               "UTF-8</activeCodePage>"))
        << text;

    // The loader takes it (a manifest it cannot parse stops the program
    // from starting at all), and reads the run level from it.
    const std::wstring path = wide(program.path);
    ACTCTXW request = {};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = path.c_str();
    request.lpResourceName = MAKEINTRESOURCEW(1);
    const HANDLE context = CreateActCtxW(&request);
    ASSERT_NE(context, INVALID_HANDLE_VALUE) << "the manifest does not parse, error " << GetLastError();
    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level = {};
    SIZE_T written = 0;
    EXPECT_TRUE(
        QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext, &level, sizeof level, &written));
    EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
    EXPECT_EQ(level.UiAccess, 0u);
    ReleaseActCtx(context);
  }
}

std::wstring with_sep(const std::string& folder, const wchar_t* name) { return wide(folder) + L"\\" + name; }

void write_wide_named(const std::wstring& path, const std::string& bytes) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD put = 0;
  ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr));
  CloseHandle(file);
}

std::string read_wide_named(const std::wstring& path) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(cannot open)";
  char buffer[4096];
  DWORD got = 0;
  const BOOL read = ReadFile(file, buffer, sizeof buffer, &got, nullptr);
  CloseHandle(file);
  return read ? std::string(buffer, got) : "(cannot read)";
}

// The run's whole exit code, started with a UTF-16 command line, as a shell
// starts it, and with a UTF-16 environment block where one is given.
DWORD run_wide(const std::string& binary, const std::wstring& arguments, const std::string& folder,
               const std::wstring& environment = L"") {
  std::wstring line = L"\"" + wide(binary) + L"\" " + arguments;
  const std::wstring cwd = wide(folder);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::wstring block = environment;
  const bool own_environment = !block.empty();
  if (!CreateProcessW(wide(binary).c_str(), line.data(), nullptr, nullptr, FALSE,
                      own_environment ? CREATE_UNICODE_ENVIRONMENT : 0, own_environment ? block.data() : nullptr,
                      cwd.c_str(), &startup, &process)) {
    return 0xDEADDEAD;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0xDEADDEAD;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

// Under the manifest's UTF-8 code page, a name that the system's ANSI code
// page cannot spell reaches cmdmute as typed: that file is rewritten, and
// not the one the best-fit mapping would have named ("a.cmd" for "α.cmd"
// under code page 1252). Windows before 10 1903 ignores the setting.
TEST(WinManifest, NameOutsideTheAnsiCodePageIsTakenAsTyped) {
  const std::string start = "ZANDOR START\r\n";
  const std::string rewritten = "REM ZANDOR START\r\n";
  TempDir dir;
  write_file(dir / "a.cmd", start);
  const std::wstring alpha = with_sep(dir.path(), L"\u03b1.cmd");
  write_wide_named(alpha, start);
  EXPECT_EQ(run_wide(CMDMUTE_BINARY, L"\u03b1.cmd", dir.path()), 0u);
  EXPECT_EQ(read_wide_named(alpha), rewritten);
  EXPECT_EQ(read_file(dir / "a.cmd"), start);
  EXPECT_FALSE(testkit::exists(dir / "tmp.cmd"));
}

// Likewise for setup.exe: a ComSpec in a folder that the ANSI code page
// cannot spell names the command processor it starts, where the best-fit name
// ("k" for "κ") would name none, and setup would end with -1.
TEST(WinManifest, ComSpecOutsideTheAnsiCodePageIsStarted) {
  TempDir dir;
  const std::wstring folder = with_sep(dir.path(), L"\u03ba");
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring processor = folder + L"\\cmd.exe";
  ASSERT_TRUE(CopyFileW(wide(FAKE_PROCESSOR).c_str(), processor.c_str(), FALSE)) << GetLastError();
  std::wstring environment = L"ComSpec=" + processor;
  environment += L'\0';
  environment += L"FAKE_EXIT=7";
  environment += L'\0';
  wchar_t root[MAX_PATH] = L"";
  const DWORD length = GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH);
  if (length > 0 && length < MAX_PATH) environment += L"SystemRoot=" + std::wstring(root) + L'\0';
  environment += L'\0';
  EXPECT_EQ(run_wide(SETUP_BINARY, L"", dir.path(), environment), 7u);
}

}  // namespace
