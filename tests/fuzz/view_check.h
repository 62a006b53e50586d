// Reading a file through piece views, as the rewrite does, held against
// read_line() on the same file: the same pieces at the same moments, with
// the same read calls. The file system in use must be the in-memory one,
// set up afresh for each reading.
#pragma once

#include <string>
#include <vector>

#include "line_reader.h"
#include "memory_file_system.h"
#include "text_reference.h"

namespace viewcheck {

struct Reading {
  std::vector<std::string> pieces;
  std::vector<bool> ended;  // the end-of-file indication right after each
  std::vector<std::size_t> reads;
  int empty_reads = 0;
  bool failed = false;
  std::string problem;
};

inline Reading read(fuzzkit::MemoryFiles& memory, const char* name, bool viewed) {
  memory.read_sizes.clear();
  fuzzkit::UseMemoryFiles use(memory);
  cmdmute::LineReader reader;
  Reading seen;
  if (!reader.open(name)) {
    seen.problem = "not opened";
    return seen;
  }
  char buffer[cmdmute::LineReader::kViewCapacity];
  while (!reader.at_end() && !reader.failed() && seen.empty_reads < 2) {
    std::string piece;
    bool got = false;
    if (viewed) {
      cmdmute::LineReader::PieceView view;
      got = reader.view_line(cmdmute::LineReader::kViewCapacity, &view);
      if (got) piece.assign(view.text, view.length);
    } else {
      std::size_t length = 0;
      got = reader.read_line(buffer, sizeof buffer, &length);
      if (got) piece.assign(buffer, length);
    }
    if (!got) {
      ++seen.empty_reads;
      continue;
    }
    if (seen.empty_reads != 0) seen.problem = "a piece after an empty read";
    seen.pieces.push_back(piece);
    seen.ended.push_back(reader.at_end());
  }
  seen.failed = reader.failed();
  if (reader.close() != 0) seen.problem = "close failed";
  seen.reads = memory.read_sizes;
  return seen;
}

// Empty where the viewed pieces are read_line()'s exactly, with its read
// calls and its end; else what differs first.
inline std::string compare(fuzzkit::MemoryFiles& memory, const char* name) {
  const Reading plain = read(memory, name, false);
  const Reading viewed = read(memory, name, true);
  if (!plain.problem.empty()) return plain.problem;
  if (!viewed.problem.empty()) return viewed.problem;
  if (viewed.reads != plain.reads) return "other read calls";
  if (viewed.failed != plain.failed || viewed.empty_reads != plain.empty_reads) return "another end";
  if (viewed.pieces.size() != plain.pieces.size()) return "another number of pieces";
  for (std::size_t i = 0; i < plain.pieces.size(); ++i) {
    const std::string where = "piece " + std::to_string(i) + ": ";
    if (viewed.pieces[i] != plain.pieces[i]) return where + "another piece";
    if (viewed.ended[i] != plain.ended[i]) return where + "another end indication";
  }
  std::string all;
  for (const auto& piece : plain.pieces) all += piece;
  if (!memory.devices && all != textref::file_text(memory.files[name])) return "not the file's text";
  return "";
}

}  // namespace viewcheck
