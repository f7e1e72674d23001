/*
 * Exercises the Log facade and log_at, running each case in a child process so that the global
 * verbose flag, the Log::Instance() singleton and its destinations start fresh. is_line parses
 * every written line as a level letter, a timestamp, a thread id and the text. A message is
 * started with Begin, its text goes into the returned stream, and Flush writes it; the message
 * lock taken for it must be released even when a piece throws or Flush gets the wrong stream.
 * Debug lines are written only while verbose is set, and log_at must not even stream their pieces
 * otherwise. SetFile moves all output into a file, with rotation limits that are checked.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string_view>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/logger.h>

#include "child_process.h"

namespace quarlin {
namespace {

using testing::ChildResult;
using testing::run_in_child;
using testing::TempDir;

// getline splits at line feeds; a final line feed adds no empty line and empty text gives no
// lines, so sizes count the lines that were written.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// "[<L><YYYYmmddTHHMMSS>] [<thread id>] <text>"
::testing::AssertionResult is_line(const std::string& line, char level, const std::string& text) {
  // Group 1 is the level letter, group 2 the eight date digits, T and six time digits, group 3 the
  // thread id and group 4 the text. regex_match must cover the whole line, so any stray prefix or
  // suffix fails.
  static const std::regex format(R"(^\[([DIE])(\d{8}T\d{6})\] \[(\d+)\] (.*)$)");
  std::smatch m;
  if (!std::regex_match(line, m, format)) return ::testing::AssertionFailure() << "bad format: '" << line << "'";
  if (m[1].str()[0] != level) return ::testing::AssertionFailure() << "level " << m[1] << " in '" << line << "'";
  if (m[4].str() != text) return ::testing::AssertionFailure() << "text '" << m[4] << "' in '" << line << "'";
  return ::testing::AssertionSuccess();
}

// A piece that records whether it was streamed, and can throw instead.
struct Probe {
  // Set through this pointer when the Probe is streamed, so the caller's flag shows whether log_at
  // formed the line at all.
  bool* streamed;
  bool throws = false;
};

// The flag is set before the throw, so a throwing Probe still counts as streamed.
std::ostream& operator<<(std::ostream& out, const Probe& p) {
  *p.streamed = true;
  if (p.throws) throw std::runtime_error("probe");
  return out << "probe";
}

TEST(LogTest, ConsoleDestinationsAndLevels) {
  struct Case {
    Log::Level level;
    bool verboseAtStart;
    bool verboseAfterCreation;
    char destination;  // 'o' stdout, 'e' stderr, '-' nowhere
    char letter;
    const char* why;
  };
  // Error lines go to standard error; Info lines, and Debug lines when written, go to standard
  // output. Debug depends on verbose as it stands when the line is logged, not when the facade is
  // made.
  const Case cases[] = {
      {Log::Level::Error, false, false, 'e', 'E', "errors go to standard error"},
      {Log::Level::Info, false, false, 'o', 'I', "info goes to standard output"},
      {Log::Level::Info, true, false, 'o', 'I', "info still written when verbose"},
      {Log::Level::Debug, false, false, '-', 'D', "debug dropped while verbose is clear"},
      {Log::Level::Debug, true, false, 'o', 'D', "debug written when verbose is set"},
      {Log::Level::Debug, false, true, 'o', 'D', "verbose set after the facade exists still counts"},
  };
  for (const Case& c : cases) {
    ChildResult r = run_in_child([&] {
      verbose = c.verboseAtStart;
      auto* log = Log::Instance();
      log_at(Log::Level::Debug, "early");  // written only when verbose from the start
      if (c.verboseAfterCreation) verbose = true;
      // An Error piece streams as its message, which is why the expected text is "msg 7 e".
      log->Flush(log->Begin(c.level).stream << "msg " << 7 << ' ' << Error(make_error("e")));
    });
    ASSERT_EQ(r.exitStatus, 0) << c.why;
    const auto out = lines_of(r.out);
    const auto err = lines_of(r.err);
    const auto& hit = c.destination == 'e' ? err : out;
    const auto& miss = c.destination == 'e' ? out : err;
    EXPECT_TRUE(miss.empty()) << c.why << ": " << r.out << r.err;
    if (c.destination == '-') {
      EXPECT_TRUE(hit.empty()) << c.why << ": " << r.out;
      continue;
    }
    // The early Debug line appears only when verbose is set from the start, and then on standard
    // output beside the message, making two lines; in every other case the message is the only
    // line.
    ASSERT_EQ(hit.size(), c.verboseAtStart && c.destination == 'o' ? 2u : 1u) << c.why;
    EXPECT_TRUE(is_line(hit.back(), c.letter, "msg 7 e")) << c.why;
  }
}

TEST(LogTest, LogAtJoinsThePiecesAsStreamed) {
  struct Case {
    std::function<void()> call;
    const char* text;
    const char* why;
  };
  const std::string owned = "owned";
  // The largest uint64_t checks that the value is written unsigned, as 18446744073709551615 and
  // not as -1, and the string_view of length 2 checks that only "vi" is taken.
  const Case cases[] = {
      {[] { log_at(Log::Level::Info, "no", "space", "between"); }, "nospacebetween",
       "pieces are joined without separators"},
      {[] { log_at(Log::Level::Info, "n=", -3, ' ', uint64_t{18446744073709551615u}); },
       "n=-3 18446744073709551615", "numbers and chars as a stream writes them"},
      {[&] { log_at(Log::Level::Info, owned, "/", std::string_view("view", 2)); }, "owned/vi",
       "std::string and string_view pieces"},
      {[] { log_at(Log::Level::Info, "failed: ", make_error("disk ", 7)); }, "failed: disk 7",
       "an Error piece writes its message"},
      {[] { log_at(Log::Level::Info, std::string("one piece")); }, "one piece", "a single piece"},
  };
  for (const Case& c : cases) {
    // Each call runs in its own child, so its line is the only thing on standard output.
    ChildResult r = run_in_child([&] { c.call(); });
    ASSERT_EQ(r.exitStatus, 0) << c.why;
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 1u) << c.why << ": " << r.out;
    EXPECT_TRUE(is_line(out[0], 'I', c.text)) << c.why;
  }
}

// A Debug line while verbose is clear must cost nothing: its pieces are not
// streamed and no line is written; the same call when verbose is set writes.
TEST(LogTest, LogAtFormsNoDebugLineWhileVerboseIsClear) {
  for (const bool verboseSet : {false, true}) {
    ChildResult r = run_in_child([&] {
      verbose = verboseSet;
      bool streamed = false;
      log_at(Log::Level::Debug, "dbg ", Probe{&streamed});
      // The test expects this to be the last line on standard output, after the Debug line when
      // one is written.
      std::printf("STREAMED:%d\n", streamed ? 1 : 0);
    });
    ASSERT_EQ(r.exitStatus, 0);
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), verboseSet ? 2u : 1u) << r.out;
    EXPECT_EQ(out.back(), verboseSet ? "STREAMED:1" : "STREAMED:0");
    if (verboseSet) {
      EXPECT_TRUE(is_line(out[0], 'D', "dbg probe"));
    }
    // Debug lines never go to standard error, whether or not verbose is set.
    EXPECT_EQ(r.err, "");
  }
}

// A piece that throws must not leave the facade locked: the text before it
// is logged, the throw reaches the caller, and another thread logs after.
TEST(LogTest, LogAtReleasesTheLockWhenAPieceThrows) {
  ChildResult r = run_in_child([&] {
    bool streamed = false;
    try {
      // The Probe throws between the pieces, so " after" is never streamed.
      log_at(Log::Level::Error, "before ", Probe{&streamed, true}, " after");
      // Reached only if log_at did not throw; exit status 4 then fails the check on exitStatus.
      std::_Exit(4);
    } catch (const std::runtime_error&) {
    }
    // If the lock had stayed held, this thread would block on it and the child would never print
    // "next line".
    std::thread t([] { log_at(Log::Level::Info, "next line"); });
    t.join();
  });
  ASSERT_EQ(r.exitStatus, 0);
  const auto err = lines_of(r.err);
  ASSERT_EQ(err.size(), 1u) << r.err;
  // The trailing space of "before " is kept: the text is written as it was streamed, not trimmed.
  EXPECT_TRUE(is_line(err[0], 'E', "before "));
  const auto out = lines_of(r.out);
  ASSERT_EQ(out.size(), 1u) << r.out;
  EXPECT_TRUE(is_line(out[0], 'I', "next line"));
}

TEST(LogTest, FileReceivesEveryLevelAndConsoleNothing) {
  TempDir dir;
  const std::string path = dir.path() + "/q.log";
  ChildResult r = run_in_child([&] {
    auto* log = Log::Instance();
    // Logged before SetFile, so this line still goes to standard output and is the only console
    // line.
    log_at(Log::Level::Info, "before file");
    // A 1 MiB limit with 3 files is far beyond these few lines, so nothing rotates and all of them
    // stay in path.
    Error e = log->SetFile(path, 1 << 20, 3);
    if (!e.Empty()) std::_Exit(3);
    verbose = true;  // after SetFile: the file logger follows the flag too
    log_at(Log::Level::Error, "an error");
    log_at(Log::Level::Info, "an info");
    log_at(Log::Level::Debug, "a debug");
    // Flushes the file before the child returns, so read_file below sees all three lines.
    log->infoLogger->flush();
  });
  ASSERT_EQ(r.exitStatus, 0);
  const auto out = lines_of(r.out);
  ASSERT_EQ(out.size(), 1u) << r.out;
  EXPECT_TRUE(is_line(out[0], 'I', "before file"));
  EXPECT_EQ(r.err, "");
  const auto file = lines_of(testing::read_file(path));
  // Three lines and not four: "before file" went only to standard output, and after SetFile
  // nothing reaches the console at any level.
  ASSERT_EQ(file.size(), 3u);
  EXPECT_TRUE(is_line(file[0], 'E', "an error"));
  EXPECT_TRUE(is_line(file[1], 'I', "an info"));
  EXPECT_TRUE(is_line(file[2], 'D', "a debug"));
}

TEST(LogTest, SetFileLimits) {
  struct Case {
    std::string name;  // file under the temp dir; "" = empty path
    std::size_t maxSize;
    std::size_t maxFiles;
    std::string errorPrefix;  // "" = accepted
    bool rotated;             // a second file exists after 200 lines of 100 bytes
    bool toFile;
    const char* why;
  };
  // The counts show 200000 as the largest accepted file count, whatever the size; an empty path is
  // accepted but leaves output on the console.
  const Case cases[] = {
      {"plain.log", 0, 0, "", false, true, "size 0 means one plain file without rotation"},
      {"rot.log", 4096, 2, "", true, true, "rotates at the size limit"},
      {"many.log", 4096, 200000, "", true, true, "200000 files is the largest count"},
      {"toomany.log", 4096, 200001, "cannot use log file '", false, false, "count above 200000 refused"},
      {"toomanyplain.log", 0, 200001, "cannot use log file '", false, false,
       "count above 200000 refused also when size 0 means no rotation"},
      {"", 4096, 2, "", false, false, "an empty path changes nothing"},
      {"no-such-dir-parent-is-a-file/x.log", 4096, 2, "cannot open log file '", false, false,
       "a file that cannot be opened is refused"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Makes a regular file where the failing case expects a directory, so a file under that name
    // cannot be opened.
    dir.File("no-such-dir-parent-is-a-file", "x");
    const std::string path = c.name.empty() ? "" : dir.path() + "/" + c.name;
    ChildResult r = run_in_child([&] {
      auto* log = Log::Instance();
      Error e = log->SetFile(path, c.maxSize, c.maxFiles);
      // e.what() is empty on success, so the line then reads just "SETFILE:".
      std::printf("SETFILE:%s\n", e.what());
      // Flushed so that the SETFILE line comes first on standard output, before any filler lines
      // the log writes there.
      std::fflush(stdout);
      const std::string filler(90, 'x');
      // With the line prefix each line is about 100 bytes, some 20 KB in all, several times the
      // 4096-byte limit, so rotation must happen wherever it is enabled.
      for (int i = 0; i < 200; ++i) log_at(Log::Level::Info, filler);
      log->infoLogger->flush();
    });
    ASSERT_EQ(r.exitStatus, 0) << c.why;
    const auto out = lines_of(r.out);
    ASSERT_FALSE(out.empty()) << c.why;
    const std::string setFile = out[0].substr(std::string("SETFILE:").size());
    if (c.errorPrefix.empty()) {
      EXPECT_EQ(setFile, "") << c.why;
    } else {
      EXPECT_EQ(setFile.rfind(c.errorPrefix + path + "'", 0), 0u) << c.why << ": " << setFile;
    }
    // When logging goes to the file, standard output holds only the SETFILE line; otherwise the
    // 200 filler lines follow it, 201 in all.
    EXPECT_EQ(out.size(), c.toFile ? 1u : 201u) << c.why;
    if (c.toFile) {
      // Drops ".log", so for rot.log the first rotated file looked for is rot.1.log.
      const std::string base = path.substr(0, path.size() - 4);
      // A second file counts as present only when it reads as non-empty.
      const bool second = !testing::read_file(base + ".1.log").empty();
      EXPECT_EQ(second, c.rotated) << c.why;
      if (!c.rotated) {
        // Without rotation, every filler line must be in the one file.
        EXPECT_EQ(lines_of(testing::read_file(path)).size(), 200u) << c.why;
      }
    }
  }
}

TEST(LogTest, ExistingFileIsContinued) {
  TempDir dir;
  const std::string path = dir.File("old.log", "old line\n");
  ChildResult r = run_in_child([&] {
    auto* log = Log::Instance();
    if (!log->SetFile(path, 1 << 20, 2).Empty()) std::_Exit(3);
    log_at(Log::Level::Info, "new line");
    log->infoLogger->flush();
  });
  ASSERT_EQ(r.exitStatus, 0);
  const auto file = lines_of(testing::read_file(path));
  ASSERT_EQ(file.size(), 2u);
  // The old line is kept and the new line follows it, so SetFile appends to an existing file
  // rather than truncating it.
  EXPECT_EQ(file[0], "old line");
  EXPECT_TRUE(is_line(file[1], 'I', "new line"));
}

// Both threads write into one file, so a message formed by one thread with
// the level or pieces of the other would show as a mixed or broken line.
TEST(LogTest, TwoThreadsWriteWholeLinesAtTheirOwnLevels) {
  TempDir dir;
  const std::string path = dir.path() + "/threads.log";
  constexpr int kPerThread = 2000;
  ChildResult r = run_in_child([&] {
    auto* log = Log::Instance();
    // Size 0 and count 0 give one plain file without rotation, so every line of both threads lands
    // in path.
    if (!log->SetFile(path, 0, 0).Empty()) std::_Exit(3);
    auto writer = [log](Log::Level level, const char* tag) {
      for (int i = 0; i < kPerThread; ++i) {
        // Begin and Flush are separate calls, so the level and text of each message must stay with
        // this thread from Begin until Flush while the other thread does the same.
        log->Flush(log->Begin(level).stream << tag << "-" << i << "-" << tag << "-end");
      }
    };
    std::thread a(writer, Log::Level::Error, "alpha");
    std::thread b(writer, Log::Level::Info, "beta");
    a.join();
    b.join();
    log->infoLogger->flush();
  });
  ASSERT_EQ(r.exitStatus, 0);
  const auto file = lines_of(testing::read_file(path));
  // All 2 × 2000 = 4000 lines must arrive, none lost or split.
  ASSERT_EQ(file.size(), 2u * kPerThread);
  static const std::regex alpha(R"(^\[E\d{8}T\d{6}\] \[\d+\] alpha-(\d+)-alpha-end$)");
  static const std::regex beta(R"(^\[I\d{8}T\d{6}\] \[\d+\] beta-(\d+)-beta-end$)");
  // The sets catch a missing or duplicated number: each must end up holding 2000 distinct values.
  std::set<int> seenAlpha, seenBeta;
  for (const auto& line : file) {
    std::smatch m;
    if (std::regex_match(line, m, alpha)) {
      seenAlpha.insert(std::stoi(m[1]));
    } else if (std::regex_match(line, m, beta)) {
      seenBeta.insert(std::stoi(m[1]));
    } else {
      ADD_FAILURE() << "mixed line: " << line;
    }
  }
  EXPECT_EQ(seenAlpha.size(), static_cast<std::size_t>(kPerThread));
  EXPECT_EQ(seenBeta.size(), static_cast<std::size_t>(kPerThread));
}

TEST(LogTest, FlushOfAnotherStreamIsAProgrammingError) {
  ChildResult r = run_in_child([&] {
    auto* log = Log::Instance();
    std::ostringstream other;
    try {
      // Begin starts a message, and Flush is then handed a stream that is not that message's; the
      // test expects std::bad_cast.
      log->Begin(Log::Level::Info).stream << "x";
      log->Flush(other);
      // Reached only if Flush returned normally; exit status 4 then fails the test.
      std::_Exit(4);
    } catch (const std::bad_cast&) {
    }
    // The message lock was released: another thread can still log.
    std::thread t([&] { log_at(Log::Level::Info, "after"); });
    t.join();
  });
  ASSERT_EQ(r.exitStatus, 0);
  const auto out = lines_of(r.out);
  ASSERT_EQ(out.size(), 1u) << r.out;
  EXPECT_TRUE(is_line(out[0], 'I', "after"));
}

}  // namespace
}  // namespace quarlin
