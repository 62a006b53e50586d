// LineReader and LineWriter on their own, for short, long and mixed lines.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "line_reader.h"
#include "line_writer.h"

namespace {

enum Mix { kShort, kLong, kMixed };

// Lines in the CR LF convention, about `size` bytes in all.
std::string make_text(Mix mix, std::size_t size) {
  // The fixed seed gives every call with the same mix and size the same text, so the benchmarks of
  // a mix work on equal input and runs can be compared.
  std::mt19937 random(42);
  std::string text;
  while (text.size() < size) {
    std::size_t length = 10 + random() % 71;
    // Long lines have 300 to 999 characters, more than one 255-byte piece holds, so they have to
    // be split. In the mixed text about one line in 50 is long; the others keep their 10 to 80.
    if (mix == kLong || (mix == kMixed && random() % 50 == 0)) length = 300 + random() % 700;
    std::string line(length, 'a');
    // The literal has 23 characters, so the remainder never reaches its closing NUL.
    for (auto& c : line) c = "abcdefgh   ZANDOR START"[random() % 23];
    text += line + "\r\n";
  }
  return text;
}

class Folder {
 public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "line-io-bench-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, which is why the pattern is a mutable string.
    path_ = mkdtemp(pattern.data());
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

const Folder& folder() {
  // Made at first use and deleted with its contents at normal exit. All benchmarks share it, so
  // each one uses a file name of its own.
  static const Folder instance;
  return instance;
}

std::size_t text_size() {
  const char* size = std::getenv("LINE_IO_BENCH_BYTES");
  // The default is 8 MiB. A value that does not start with a number gives 0, and so an empty text.
  return size != nullptr ? std::strtoul(size, nullptr, 10) : 8u << 20;
}

void BM_Reader(benchmark::State& state) {
  const Mix mix = static_cast<Mix>(state.range(0));
  const std::string path = folder().file("read.cmd");
  const std::string text = make_text(mix, text_size());
  // The temporary stream closes at the end of this statement, so the text has left its buffer
  // before the timed loop opens the file. Binary mode keeps each CR LF as it is.
  std::ofstream(path, std::ios::binary) << text;
  char line[256];
  for (auto _ : state) {
    cmdmute::LineReader reader;
    if (!reader.open(path.c_str())) state.SkipWithError("open failed");
    std::size_t pieces = 0;
    while (!reader.at_end() && !reader.failed()) {
      if (reader.read_line(line, sizeof line)) ++pieces;
    }
    benchmark::DoNotOptimize(pieces);
    reader.close();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The same pieces taken where they lie, as the rewrite takes them.
void BM_ReaderView(benchmark::State& state) {
  const Mix mix = static_cast<Mix>(state.range(0));
  const std::string path = folder().file("view.cmd");
  const std::string text = make_text(mix, text_size());
  std::ofstream(path, std::ios::binary) << text;
  for (auto _ : state) {
    cmdmute::LineReader reader;
    if (!reader.open(path.c_str())) state.SkipWithError("open failed");
    std::size_t pieces = 0;
    cmdmute::LineReader::PieceView piece;
    while (!reader.at_end() && !reader.failed()) {
      // Adds up bytes here, where BM_Reader counts pieces.
      if (reader.view_line(cmdmute::LineReader::kViewCapacity, &piece)) pieces += piece.length;
    }
    benchmark::DoNotOptimize(pieces);
    reader.close();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Writer(benchmark::State& state) {
  const Mix mix = static_cast<Mix>(state.range(0));
  const std::string path = folder().file("write.cmd");
  // The pieces a reader would deliver: LF line ends, at most 255 bytes.
  std::vector<std::string> pieces;
  std::size_t bytes = 0;
  const std::string text = make_text(mix, text_size());
  for (std::size_t at = 0; at < text.size();) {
    // make_text ends every line with CR LF, so the search always succeeds.
    std::size_t end = text.find("\r\n", at);
    std::string piece = text.substr(at, end - at) + "\n";
    at = end + 2;
    // A line of 600 characters is 601 bytes with its LF and becomes pieces of 255, 255 and 91.
    for (std::size_t cut = 0; cut < piece.size(); cut += 255) pieces.push_back(piece.substr(cut, 255));
    bytes += piece.size();
  }
  for (auto _ : state) {
    // Each round creates the file afresh instead of emptying the last one; the removal is part of
    // the measured time.
    std::filesystem::remove(path);
    cmdmute::LineWriter writer;
    if (!writer.create(path.c_str())) state.SkipWithError("create failed");
    for (const auto& piece : pieces) writer.write_text(piece.data(), piece.size());
    writer.close();
  }
  // Counts one byte per line end, while the readers' figures count both CR and LF.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void mixes(benchmark::internal::Benchmark* bench) {
  bench->ArgName("mix")->Arg(kShort)->Arg(kLong)->Arg(kMixed)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Reader)->Apply(mixes);
BENCHMARK(BM_ReaderView)->Apply(mixes);
BENCHMARK(BM_Writer)->Apply(mixes);

}  // namespace

BENCHMARK_MAIN();
