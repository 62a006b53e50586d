// File contents as a failing test shows them: escaped, long ones cut in the
// middle, and set beside the forms they were expected to have, so that one
// can tell from the message alone what happened to the file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace testkit {

// Printable ASCII as it is, the rest as \r, \n, \t or \xHH, all in quotes;
// more than `keep` bytes show as their first and last keep/2, with how many
// were left out between.
inline std::string shown(const std::string& bytes, std::size_t keep = 96) {
  const auto escape = [](const std::string& part) {
    std::string out;
    for (const char c : part) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '\r') {
        out += "\\r";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (byte < 0x20 || byte >= 0x7f) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", byte);
        out += hex;
      } else {
        out += c;
      }
    }
    return out;
  };
  if (bytes.size() <= keep) return '"' + escape(bytes) + '"';
  const std::size_t half = keep / 2;
  return '"' + escape(bytes.substr(0, half)) + "\" ... (" + std::to_string(bytes.size() - 2 * half) + " bytes) ... \"" +
         escape(bytes.substr(bytes.size() - half)) + '"';
}

// The first byte at which a and b differ (the shorter one's size where it
// begins the other); npos where they are equal.
inline std::size_t parting(const std::string& a, const std::string& b) {
  const std::size_t common = std::min(a.size(), b.size());
  const auto at = std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(common), b.begin());
  const auto i = static_cast<std::size_t>(at.first - a.begin());
  return i == common && a.size() == b.size() ? std::string::npos : i;
}

// `got` against each named form it might have had: equal to it, or where
// they part and a few bytes of each from there.
inline std::string beside(const std::string& got, const std::vector<std::pair<std::string, std::string>>& forms) {
  std::string out;
  for (const auto& [name, form] : forms) {
    out += "\n    against " + name + " (" + std::to_string(form.size()) + " bytes): ";
    const std::size_t at = parting(got, form);
    if (at == std::string::npos) {
      out += "equal";
      continue;
    }
    const std::size_t from = at < 16 ? 0 : at - 16;
    out += "parts at byte " + std::to_string(at) + ", from byte " + std::to_string(from) + " it has " +
           shown(got.substr(from, 48)) + " where that has " +
           shown(form.substr(from < form.size() ? from : form.size(), 48));
  }
  return out;
}

}  // namespace testkit
