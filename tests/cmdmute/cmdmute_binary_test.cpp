// The real program, run in folders of its own, on every host: the cases
// that both hosts share, with their differences in host_rules.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cmdmute_runs.h"
#include "files.h"
#include "host_rules.h"
#include "start_line_cases.h"
#include "text_reference.h"

namespace {

using testkit::cmdmute_in;
using testkit::contents;
using testkit::kMinusOne;
using testkit::kSeparator;
using testkit::read_file;
using testkit::RunOptions;
using testkit::RunResult;
using testkit::TempDir;
using testkit::write_file;

const std::string kCorpus = FUZZ_CORPUS;
const std::string& kStart = testkit::kStartText;
const std::string& kRewritten = testkit::kStartRewritten;
const std::string kCannotOpen = std::string("Cannot open input file.") + testkit::kLineEnd;

const char* user_name(bool nobody) { return nobody ? "nobody" : "the test's user"; }

TEST(Usage, WithoutArgumentPrintsUsageWithoutLineEnd) {
  TempDir dir;
  const RunResult result = cmdmute_in(dir, {});
  EXPECT_EQ(result.status, 23);
  EXPECT_EQ(result.out, "Usage: cmdmute filename");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(contents(dir.path()), std::vector<std::string>{});
}

// No standard output at all, or a pipe whose reader is gone: the text stays
// buffered until the end, and its failed delivery leaves the status at 23.
TEST(Usage, StatusStays23WhenStandardOutputCannotTakeIt) {
  for (const bool pipe : {false, true}) {
    TempDir dir;
    RunOptions options;
    // Exactly one of the two settings is on in each round: first no standard output, then a pipe
    // without a reader.
    options.close_stdout = !pipe;
    options.stdout_closed_pipe = pipe;
    const RunResult result = cmdmute_in(dir, {}, options);
    EXPECT_EQ(result.status, 23) << (pipe ? "closed pipe" : "no output");
    // A write to a pipe without a reader raises SIGPIPE, which ends a process by default. Signal 0
    // shows that the run lived on to give its own status.
    EXPECT_EQ(result.signal, 0) << (pipe ? "closed pipe" : "no output");
  }
}

// The start-line cases as one command file, its lines ended either way, for
// each way the file may end.
TEST(Rewrite, TheTableOfLinePieces) {
  for (const std::string line_end : {"\r\n", "\n"}) {
    for (const testkit::StartLineCase& last : testkit::last_start_line_pieces()) {
      const std::string what = (line_end == "\n" ? "LF, last " : "CR LF, last ") + testkit::shown(last.piece);
      TempDir dir;
      const testkit::StartLineFile file = testkit::start_line_file(line_end, last);
      write_file(dir / "startup.cmd", file.before + "\x1a");
      const RunResult result = cmdmute_in(dir, {"startup.cmd", "ignored", "too"});
      EXPECT_EQ(result.status, 0) << what;
      EXPECT_EQ(result.out + result.err, "") << what;
      EXPECT_EQ(contents(dir.path()), std::vector<std::string>{"startup.cmd=" + file.after}) << what;
    }
  }
}

TEST(Rewrite, LongLinesAreTestedPieceByPiece) {
  TempDir dir;
  std::string second_piece(300, 'a');  // bytes 260 to 271 (counted from 1)
  // Lines are tested in pieces of 255 bytes. Offset 259 puts the phrase at bytes 260 to 271,
  // wholly inside the second piece, which starts at byte 256.
  second_piece.replace(259, 12, "ZANDOR START");
  std::string straddling(300, 'b');  // bytes 250 to 261
  // Offset 249 puts "ZANDOR" at bytes 250 to 255, the end of the first piece, and " START" at the
  // head of the second. Neither piece holds the whole phrase, so this line must stay as it is.
  straddling.replace(249, 12, "ZANDOR START");
  write_file(dir / "long.cmd", second_piece + "\r\n" + straddling + "\r\n");
  ASSERT_EQ(cmdmute_in(dir, {"long.cmd"}).status, 0);
  // "REM " goes in front of the piece that matched, after 255 bytes of the line, and not at the
  // start of the line.
  const std::string expected =
      second_piece.substr(0, 255) + "REM " + second_piece.substr(255) + "\r\n" + straddling + "\r\n";
  EXPECT_EQ(read_file(dir / "long.cmd"), expected);
}

// The reader's and writer's byte rules, seen through the whole program on
// files without start lines.
TEST(Rewrite, LineEndsAndEndMarksThroughTheProgram) {
  // After 4095 bytes a CR is byte 4096 and its LF byte 4097, so the pair lies across a multiple of
  // 4096. In the other case the end mark itself is byte 4096.
  const std::string x4095(4095, 'x');
  // These bytes fill one 255-byte piece exactly, so the line end comes when the piece has no room
  // left; it must not turn into an extra line.
  const std::string y255(255, 'y');
  struct Case {
    std::string before;
    std::string after;
  };
  // One 0x1A at the very end is dropped, so two become one, while a 0x1A with text after it stays.
  // A bare LF gains a CR, but a lone CR is kept. The literal with B after 0x1A is split because B
  // is a hex digit and would join the escape. The NUL case gives its length, as a plain literal
  // would stop at the NUL.
  for (const Case& c : {Case{"A\r\nB\r\n", "A\r\nB\r\n"}, Case{"A\r\nB", "A\r\nB"}, Case{"\x1a", ""},
                        Case{"A\r\n\x1a", "A\r\n"}, Case{"A\x1a", "A"},
                        Case{"A\x1a"
                             "B\r\n",
                             "A\x1a"
                             "B\r\n"},
                        Case{"A\r\n\x1a\x1a", "A\r\n\x1a"}, Case{"A\rB\r\n", "A\rB\r\n"}, Case{"A\r\r\n", "A\r\r\n"},
                        Case{"A\n", "A\r\n"}, Case{"A\r\nB\r", "A\r\nB\r"}, Case{x4095 + "\r\nZ", x4095 + "\r\nZ"},
                        Case{x4095 + "\x1a", x4095}, Case{y255 + "\r\n", y255 + "\r\n"},
                        Case{std::string("A\0B\r\n", 5), std::string("A\0B\r\n", 5)}}) {
    TempDir dir;
    write_file(dir / "t.cmd", c.before);
    ASSERT_EQ(cmdmute_in(dir, {"t.cmd"}).status, 0);
    EXPECT_EQ(read_file(dir / "t.cmd"), c.after) << c.before.size() << " bytes";
  }
}

TEST(Rewrite, EqualsThePlainRewriteForAnyFile) {
  // The seed is fixed and the numbers are used without a distribution, whose results could differ
  // between libraries, so every execution builds the same 40 files.
  std::mt19937 random(2024);
  const std::string words[] = {"ZANDOR START", "kelva start", "REM ", "echo ", "\r\n", "\n", "\r", "\x1a", "x", " "};
  for (int round = 0; round < 40; ++round) {
    TempDir dir;
    std::string file;
    // Gives 0 to 2999 words; 0 makes an empty file.
    const int count = static_cast<int>(random() % 3000);
    for (int i = 0; i < count; ++i) {
      file += words[random() % std::size(words)];
      // About one word in 500 is followed by 0 to 599 plain bytes, so that some lines run past the
      // 255-byte piece.
      if (random() % 500 == 0) file += std::string(random() % 600, 'L');
    }
    write_file(dir / "f.cmd", file);
    ASSERT_EQ(cmdmute_in(dir, {"f.cmd"}).status, 0);
    // Stops at the first difference: with the fixed seed, the round number is enough to build the
    // failing file again.
    ASSERT_EQ(read_file(dir / "f.cmd"), testkit::rewrite_file(file)) << "round " << round;
  }
}

// The same bytes as the plain rules give, and so on every host, for every
// file of the fuzzers' seed corpus.
TEST(Rewrite, EveryCorpusFileGivesThePlainRewrite) {
  TempDir dir;
  int files = 0;
  for (const char* part : {"line_reader", "line_writer", "rewrite"}) {
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(kCorpus) / part)) {
      paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    for (const std::filesystem::path& path : paths) {
      const std::string bytes = read_file(path.string());
      const std::string name = std::string(part) + "/" + path.filename().string();
      write_file(dir / "c.cmd", bytes);
      ASSERT_EQ(cmdmute_in(dir, {"c.cmd"}).status, 0) << name;
      EXPECT_EQ(read_file(dir / "c.cmd"), testkit::rewrite_file(bytes)) << name;
      ++files;
    }
  }
  EXPECT_GT(files, 40);
  EXPECT_EQ(contents(dir.path()).size(), 1u);
}

// (Not "nul.cmd": on Windows that names the NUL device.)
TEST(Rewrite, NulBytesPassThroughAndArePartOfTheSearch) {
  TempDir dir;
  const std::string before("a\0b\r\nx\0ZANDOR START\r\nZANDOR START\0REM\r\n\0\0\0", 41);
  write_file(dir / "zeros.cmd", before);
  ASSERT_EQ(cmdmute_in(dir, {"zeros.cmd"}).status, 0);
  EXPECT_EQ(read_file(dir / "zeros.cmd"), testkit::rewrite_file(before));
  EXPECT_EQ(read_file(dir / "zeros.cmd"), std::string("a\0b\r\nREM x\0ZANDOR START\r\nZANDOR START\0REM\r\n\0\0\0", 45));
}

TEST(Rewrite, WritableTmpCmdIsOverwrittenAndGone) {
  TempDir dir;
  write_file(dir / "tmp.cmd", std::string(10000, 'o'));
  write_file(dir / "a.cmd", "kelva start\r\n");
  EXPECT_EQ(cmdmute_in(dir, {"a.cmd"}).status, 0);
  EXPECT_EQ(contents(dir.path()), std::vector<std::string>{"a.cmd=REM kelva start\r\n"});
}

TEST(Rewrite, TrailingBlanksNameTheSameFile) {
  TempDir dir;
  write_file(dir / "a.cmd", "ZANDOR START\r\n");
  EXPECT_EQ(cmdmute_in(dir, {"a.cmd  \t"}).status, 0);
  EXPECT_EQ(contents(dir.path()), std::vector<std::string>{"a.cmd=REM ZANDOR START\r\n"});
}

// The new text is written beside FILE and takes its place there; nothing is
// left in the current folder or beside FILE.
TEST(Rewrite, CommandFileOnAnotherFileSystem) {
  const std::string other = testkit::other_file_system();
  if (other.empty()) GTEST_SKIP() << "no second file system to test with";
  TempDir here;
  TempDir there(other.c_str());
  const std::string file = there / "far.cmd";
  write_file(file, kStart);
  const RunResult result = cmdmute_in(here, {file});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(contents(here.path()), std::vector<std::string>{});
  EXPECT_EQ(contents(there.path()), std::vector<std::string>{"far.cmd=" + kRewritten});
}

TEST(MissingFile, IsCreatedEmptyAndStaysSo) {
  TempDir dir;
  for (int run = 0; run < 2; ++run) {
    const RunResult result = cmdmute_in(dir, {"new.cmd"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(contents(dir.path()), std::vector<std::string>{"new.cmd="});
  }
}

// Names that cannot be read and are not created: -1, nothing made.
TEST(Unreadable, NamesThatCannotBeReadGiveMinusOneAndLeaveNothing) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  for (const std::string& name :
       {std::string("folder"), "folder" + std::string(kSeparator), std::string(""), std::string("   "),
        std::string(",x"), std::string(300, 'n'), std::string("no") + kSeparator + "such" + kSeparator + "dir.cmd"}) {
    const RunResult result = cmdmute_in(dir, {name});
    EXPECT_EQ(result.status, kMinusOne) << '"' << name << '"';
    EXPECT_EQ(result.out + result.err, "") << '"' << name << '"';
    EXPECT_EQ(contents(dir.path()), std::vector<std::string>{"folder=/"}) << '"' << name << '"';
  }
}

// Another program writes the command file and shuts readers out: -1,
// nothing made.
TEST(Unreadable, CommandFileHeldByAnotherProgramGivesMinusOne) {
  for (const testkit::HoldWay& way : testkit::holds_on_file()) {
    TempDir dir;
    write_file(dir / "a.cmd", kStart);
    RunResult result;
    {
      const std::unique_ptr<testkit::Hold> other = way.take(dir / "a.cmd");
      ASSERT_TRUE(other->ok()) << way.what;
      result = cmdmute_in(dir, {"a.cmd"});
    }
    EXPECT_EQ(result.status, kMinusOne) << way.what;
    EXPECT_EQ(contents(dir.path()), std::vector<std::string>{"a.cmd=" + kStart}) << way.what;
  }
}

// A refused tmp.cmd: 24, its message, and nothing in the folder changed.
void expect_24(const TempDir& dir, const std::string& name, const std::string& what, RunOptions options = {}) {
  const std::vector<std::string> before = contents(dir.path());
  const RunResult result = cmdmute_in(dir, {name}, options);
  EXPECT_EQ(result.status, 24) << what;
  EXPECT_EQ(result.err, kCannotOpen) << what;
  EXPECT_EQ(result.out, "") << what;
  EXPECT_EQ(contents(dir.path()), before) << what;
}

TEST(TempFile, ReadOnlyTmpCmdGives24AndChangesNothing) {
  for (const bool nobody : testkit::users()) {
    TempDir dir;
    write_file(dir / "tmp.cmd", "old temp");
    testkit::make_read_only(dir / "tmp.cmd");
    write_file(dir / "a.cmd", kStart);
    RunOptions options;
    options.as_nobody = nobody;
    expect_24(dir, "a.cmd", user_name(nobody), options);
    EXPECT_TRUE(testkit::is_read_only(dir / "tmp.cmd")) << user_name(nobody);
  }
}

// A tmp.cmd that is a second name of another file, or a folder.
TEST(TempFile, TmpCmdThatIsAnotherFilesNameOrAFolderGives24) {
  {
    TempDir dir;
    write_file(dir / "a.cmd", kStart);
    write_file(dir / "victim", "do not touch");
    testkit::hard_link(dir / "victim", dir / "tmp.cmd");
    expect_24(dir, "a.cmd", "a second name");
  }
  {
    TempDir dir;
    write_file(dir / "a.cmd", kStart);
    std::filesystem::create_directory(dir / "tmp.cmd");
    expect_24(dir, "a.cmd", "a folder");
  }
}

// A pipe whose reader is gone, or a full device, refuses the message of 24:
// -1, whatever refused tmp.cmd.
TEST(TempFile, MessageRefusedGivesMinusOne) {
  std::vector<std::string> refusals = {"closed pipe"};
  if (!testkit::full_device().empty()) refusals.push_back(testkit::full_device());
  for (const bool folder : {false, true}) {
    for (const std::string& refusal : refusals) {
      const std::string what = (folder ? "tmp.cmd a folder, " : "tmp.cmd read-only, ") + refusal;
      TempDir dir;
      write_file(dir / "a.cmd", kStart);
      if (folder) {
        std::filesystem::create_directory(dir / "tmp.cmd");
      } else {
        write_file(dir / "tmp.cmd", "old temp");
        testkit::make_read_only(dir / "tmp.cmd");
      }
      const std::vector<std::string> before = contents(dir.path());
      RunOptions options;
      if (refusal == "closed pipe") {
        options.stderr_closed_pipe = true;
      } else {
        options.stderr_path = refusal;
      }
      const RunResult result = cmdmute_in(dir, {"a.cmd"}, options);
      EXPECT_EQ(result.status, kMinusOne) << what;
      EXPECT_EQ(result.signal, 0) << what;
      EXPECT_EQ(contents(dir.path()), before) << what;
    }
  }
}

// The command file is tmp.cmd itself, under any name that leads there.
TEST(TempFile, CommandFileThatIsTmpCmdGives24) {
  TempDir dir;
  write_file(dir / "tmp.cmd", kStart);
  testkit::hard_link(dir / "tmp.cmd", dir / "hard.cmd");
  std::vector<std::string> names = {"tmp.cmd", std::string(".") + kSeparator + "tmp.cmd", "tmp.cmd ", dir / "tmp.cmd",
                                    "hard.cmd"};
  for (const std::string& name : testkit::host_names_for(dir.path(), "tmp.cmd")) names.push_back(name);
  for (const std::string& name : names) expect_24(dir, name, name);
  EXPECT_EQ(read_file(dir / "tmp.cmd"), kStart);
}

TEST(TempFile, HeldByAnotherRunGives24) {
  for (const testkit::HoldWay& way : testkit::holds_on_tmp_cmd()) {
    TempDir dir;
    write_file(dir / "tmp.cmd", "another run's text");
    write_file(dir / "a.cmd", kStart);
    const std::unique_ptr<testkit::Hold> other = way.take(dir / "tmp.cmd");
    ASSERT_TRUE(other->ok()) << way.what;
    expect_24(dir, "a.cmd", way.what);
  }
}

TEST(Replace, ReadOnlyCommandFileGives1AndTmpCmdHoldsTheText) {
  for (const bool nobody : testkit::users()) {
    TempDir dir;
    write_file(dir / "a.cmd", kStart);
    testkit::make_read_only(dir / "a.cmd");
    RunOptions options;
    options.as_nobody = nobody;
    const RunResult result = cmdmute_in(dir, {"a.cmd"}, options);
    EXPECT_EQ(result.status, 1) << user_name(nobody);
    EXPECT_EQ(result.out + result.err, "") << user_name(nobody);
    EXPECT_EQ(contents(dir.path()), (std::vector<std::string>{"a.cmd=" + kStart, "tmp.cmd=" + kRewritten}))
        << user_name(nobody);
    EXPECT_TRUE(testkit::is_read_only(dir / "a.cmd")) << user_name(nobody);
  }
}

}  // namespace
