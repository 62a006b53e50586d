// The start-line cases, written once: the rule's own test takes them piece
// by piece, the whole program's tests on each host as one command file.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "shown_bytes.h"

namespace testkit {

struct StartLineCase {
  std::string piece;      // a line piece, as the reader gives it
  std::string rewritten;  // the same piece after the rewrite
};

// A failing case shows its piece.
inline void PrintTo(const StartLineCase& c, std::ostream* out) { *out << shown(c.piece); }

// Pieces that end a line.
inline const std::vector<StartLineCase>& start_line_pieces() {
  static const std::vector<StartLineCase> cases = {
      // Start commands, wherever they stand in the piece.
      {"ZANDOR START\n", "REM ZANDOR START\n"},
      {"call KELVA START\n", "REM call KELVA START\n"},
      {"kelva start /q\n", "REM kelva start /q\n"},
      {"XZANDOR STARTUP\n", "REM XZANDOR STARTUP\n"},
      {"   ZANDOR START\n", "REM    ZANDOR START\n"},
      {std::string("x\0ZANDOR START\n", 15), "REM " + std::string("x\0ZANDOR START\n", 15)},
      // REM counts in capitals only.
      {"rem zandor start\n", "REM rem zandor start\n"},
      {"REM ZANDOR START\n", "REM ZANDOR START\n"},
      {"REM zandor start\n", "REM zandor start\n"},
      {"ZANDOR START /REMOTE\n", "ZANDOR START /REMOTE\n"},
      {std::string("ZANDOR START\0REM\n", 17), std::string("ZANDOR START\0REM\n", 17)},
      // Mixed cases and other blanks are no start commands.
      {"Zandor Start\n", "Zandor Start\n"},
      {"KELVA start\n", "KELVA start\n"},
      {"zandor START\n", "zandor START\n"},
      {"ZANDOR  START\n", "ZANDOR  START\n"},
      {"ZANDOR\tSTART\n", "ZANDOR\tSTART\n"},
      {"echo done\n", "echo done\n"},
      {"\n", "\n"},
  };
  return cases;
}

// Pieces that end a file with no line end.
inline const std::vector<StartLineCase>& last_start_line_pieces() {
  static const std::vector<StartLineCase> cases = {
      {"KELVA START", "REM KELVA START"},
      {"  kelva start /q", "REM   kelva start /q"},
      {"last kelva start", "REM last kelva start"},
      {"", ""},
  };
  return cases;
}

struct StartLineFile {
  std::string before;
  std::string after;
};

// Every piece that ends a line, its LF written as `line_end`, then `last`:
// a command file, and what the rewrite makes of it (CR LF after each line).
inline StartLineFile start_line_file(const std::string& line_end, const StartLineCase& last) {
  StartLineFile file;
  for (const StartLineCase& c : start_line_pieces()) {
    file.before += c.piece.substr(0, c.piece.size() - 1) + line_end;
    file.after += c.rewritten.substr(0, c.rewritten.size() - 1) + "\r\n";
  }
  file.before += last.piece;
  file.after += last.rewritten;
  return file;
}

}  // namespace testkit
