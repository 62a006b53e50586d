// Reading a file through runs and piece views, as the rewrite does (each
// run up to the next place the start-line side finds), checked against
// read_line() on the same file: the same pieces, the same read calls, and
// no run with a piece that contains a blank-S-T. The file system in
// use must be the in-memory one, set up afresh for each reading.
#pragma once

#include <string>
#include <vector>

#include "line_reader.h"
#include "memory_file_system.h"
#include "start_line.h"
#include "text_reference.h"

namespace testkit {

struct Reading {
  std::vector<std::string> pieces;  // read_line()'s pieces, or runs and pieces
  std::vector<bool> runs;
  std::vector<bool> ended;  // the end-of-file indication right after each
  std::vector<std::size_t> reads;
  int empty_reads = 0;
  bool failed = false;
  std::string problem;
};

// A run as read_line() delivers its pieces: the CR before each LF dropped.
inline std::string as_pieces(const std::string& run) {
  std::string out;
  for (std::size_t i = 0; i < run.size(); ++i) {
    if (run[i] == '\r' && i + 1 < run.size() && run[i + 1] == '\n') continue;
    out += run[i];
  }
  return out;
}

inline Reading read_by_views(testkit::MemoryFiles& memory, const char* name, bool with_runs) {
  memory.read_sizes.clear();
  testkit::UseMemoryFiles use(memory);
  cmdmute::LineReader reader;
  Reading seen;
  if (!reader.open(name)) {
    seen.problem = "not opened";
    return seen;
  }
  char buffer[cmdmute::LineReader::kViewCapacity];
  cmdmute::StartLines start_lines;
  while (!reader.at_end() && !reader.failed() && seen.empty_reads < 2) {
    cmdmute::CrLfText run;
    if (with_runs && reader.view_run(start_lines.next_place(reader.buffered()), &run)) {
      cmdmute::CrLfText again;
      if (run.length == 0) seen.problem = "an empty run";
      if (reader.view_run(start_lines.next_place(reader.buffered()), &again)) seen.problem = "a run that stopped short";
      seen.pieces.emplace_back(run.bytes, run.length);
      seen.runs.push_back(true);
      seen.ended.push_back(reader.at_end());
      continue;
    }
    std::string piece;
    bool got = false;
    if (with_runs) {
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
    seen.runs.push_back(false);
    seen.ended.push_back(reader.at_end());
  }
  seen.failed = reader.failed();
  if (reader.close() != 0) seen.problem = "close failed";
  seen.reads = memory.read_sizes;
  return seen;
}

// Empty where the runs and pieces are read_line()'s pieces exactly, each run
// ending on a piece border and containing no piece with a blank-S-T; else what
// differs first.
inline std::string compare_views(testkit::MemoryFiles& memory, const char* name) {
  const Reading plain = read_by_views(memory, name, false);
  const Reading ran = read_by_views(memory, name, true);
  if (!plain.problem.empty()) return plain.problem;
  if (!ran.problem.empty()) return ran.problem;
  if (ran.reads != plain.reads) return "other read calls";
  if (ran.failed != plain.failed || ran.empty_reads != plain.empty_reads) return "another end";
  std::size_t k = 0;  // the next of the plain pieces
  for (std::size_t i = 0; i < ran.pieces.size(); ++i) {
    const std::string where = "item " + std::to_string(i) + ": ";
    if (!ran.runs[i]) {
      if (k == plain.pieces.size() || ran.pieces[i] != plain.pieces[k]) return where + "another piece";
      if (ran.ended[i] != plain.ended[k]) return where + "another end indication";
      ++k;
      continue;
    }
    if (ran.ended[i]) return where + "the end indicated after a run";
    const std::string text = as_pieces(ran.pieces[i]);
    std::string joined;
    while (joined.size() < text.size() && k < plain.pieces.size()) {
      if (testkit::contains_blank_st(plain.pieces[k])) return where + "a run with a blank-S-T piece";
      if (plain.ended[k]) return where + "a run over the end";
      joined += plain.pieces[k++];
    }
    if (joined != text) return where + "a run that is not whole pieces";
  }
  if (k != plain.pieces.size()) return "pieces missing";
  std::string all;
  for (const auto& piece : plain.pieces) all += piece;
  if (!memory.devices && all != testkit::file_text(memory.files[name])) return "not the file's text";
  return "";
}

}  // namespace testkit
