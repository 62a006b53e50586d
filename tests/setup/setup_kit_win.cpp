// Windows side of the kit: names in any case, a command line, exception
// codes.
#include <algorithm>
#include <cctype>

#include "setup_kit.h"

namespace testkit {

const char* const kComspec = "ComSpec";
const char* const kPath = "Path";
const char* const kListSeparator = ";";
const char* const kProgramSuffix = ".exe";

namespace {

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

}  // namespace

bool same_file_name(const std::string& a, const std::string& b) { return upper(a) == upper(b); }

// Quotes where an argument is empty or holds a blank; the tests' arguments
// hold no quotes.
std::string command_line_of(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    if (!line.empty()) line += ' ';
    const bool quoted = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
    line += quoted ? "\"" + arg + "\"" : arg;
  }
  return line;
}

std::vector<std::string> odd_environment_strings() { return {}; }

const std::vector<std::string>& added_variables() {
  static const std::vector<std::string> wine = {"WINEDATADIR",  "WINEHOMEDIR",    "WINECONFIGDIR",
                                                "WINEDLLDIR0",  "WINELOADER",     "WINEUSERNAME",
                                                "WINEUSERLOCALE", "SystemDrive", "SystemRoot"};
  return wine;
}

std::vector<KitCase> host_unusable_comspecs() {
  return {{"no such drive", [](const Kit&) { return std::vector<std::string>{"ComSpec=Q:\\nowhere\\cmd.exe"}; }},
          {"wildcard", [](const Kit&) { return std::vector<std::string>{"ComSpec=pro?.exe"}; }}};
}

std::vector<std::string> not_runnable_programs(const Kit& kit) {
  write_file(kit.path("data.exe"), "not a program");
  write_file(kit.path("script.cmd"), "@exit /b 5\r\n");
  return {kit.path("data.exe"), kit.path("script.cmd")};
}

// A crash, and the codes of an unhandled exception or of Ctrl+C however
// they came about.
std::vector<std::string> abnormal_ends() {
  return {"FAKE_CRASH=1",          "FAKE_EXIT=0xC0000005", "FAKE_EXIT=0xC000001D", "FAKE_EXIT=0xC0000094",
          "FAKE_EXIT=0xC00000FD", "FAKE_EXIT=0xC0000409", "FAKE_EXIT=0xC000013A"};
}

}  // namespace testkit
