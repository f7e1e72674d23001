/*
 * Tests read_credentials and read_pem, which return a Result whose index 0 is an Error and index 1
 * the value, and take_or_log, which unwraps such a Result. Credentials are the first two lines of
 * a file; only line feeds split lines, and later lines are ignored. A PEM setting is either text
 * used as it stands or the path of a file whose content is checked. Each case writes its files
 * into its own TempDir, so no case sees another's files.
 */
#include "core/kafka_inputs.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "child_process.h"

namespace quarlin {
namespace {

using testing::TempDir;

TEST(CredentialsTest, Files) {
  struct Case {
    std::string content;
    bool ok;
    std::string user;
    std::string password;
    const char* why;
  };
  const Case cases[] = {
      {"alice\ns3cret\n", true, "alice", "s3cret", "two lines"},
      {"alice\ns3cret", true, "alice", "s3cret", "no final line feed"},
      {"alice\ns3cret\nextra\n", true, "alice", "s3cret", "later lines ignored"},
      {"alice\r\ns3cret\r\n", true, "alice\r", "s3cret\r", "CR kept"},
      {"alice\n\n", true, "alice", "", "empty password line"},
      {"\nx\n", true, "", "x", "empty user line"},
      {"alice\n", false, "", "", "one line: no password"},
      {"", false, "", "", "empty file: no user"},
  };
  // A fresh TempDir per case means each credentials file is created and removed with its case.
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.File("creds", c.content);
    auto result = read_credentials(path);
    if (c.ok) {
      ASSERT_EQ(result.index(), 1u) << c.why << ": " << std::get<Error>(result);
      EXPECT_EQ(std::get<1>(result).first, c.user) << c.why;
      EXPECT_EQ(std::get<1>(result).second, c.password) << c.why;
    } else {
      ASSERT_EQ(result.index(), 0u) << c.why;
      // The message names the line that could not be read and the path. An empty file fails at the
      // user line, and the one other failing case has a single line, so it fails at the password
      // line.
      const std::string expected = c.content.empty() ? "error reading user (first line) from '" + path + "'"
                                                     : "error reading password (secind line) from '" + path + "'";
      EXPECT_EQ(std::string(std::get<Error>(result).what()), expected) << c.why;
      // No failure message may carry the file's content; "alice" stands in for a user name that
      // must not leak.
      EXPECT_EQ(std::string(std::get<Error>(result).what()).find("alice"), std::string::npos) << "no user in messages";
    }
  }
}

TEST(CredentialsTest, UnopenableFileReadsAsEmpty) {
  TempDir dir;
  struct Case {
    std::string path;
    const char* why;
  };
  // A missing file and a directory both fail exactly as an empty file does, at the user line, so
  // the message cannot tell them apart.
  const Case cases[] = {{dir.path() + "/missing", "missing file"}, {dir.path(), "a directory"}};
  for (const Case& c : cases) {
    auto result = read_credentials(c.path);
    ASSERT_EQ(result.index(), 0u) << c.why;
    EXPECT_EQ(std::string(std::get<Error>(result).what()), "error reading user (first line) from '" + c.path + "'")
        << c.why;
  }
}

TEST(PemTest, Settings) {
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  TempDir dir;
  struct Case {
    std::string setting;
    bool ok;
    std::string text;
    const char* why;
  };
  // Taken together, these cases require a file's content to end in the six bytes "-----\n". A
  // setting that names no existing file, even one too long to be a path, is used as the text
  // itself, while a directory counts as a file that reads as empty.
  const Case cases[] = {
      {"", true, "", "empty setting gives empty text"},
      {pem, true, pem, "PEM text used unchanged"},
      {"not a pem and no file", true, "not a pem and no file", "any other text is taken as is, unchecked"},
      {dir.File("good.pem", pem), true, pem, "file with closing marker and line feed"},
      {dir.File("six.pem", "-----\n"), true, "-----\n", "six bytes are enough"},
      {dir.File("nolf.pem", pem.substr(0, pem.size() - 1)), false, "", "closing marker without line feed"},
      {dir.File("crlf.pem", "-----BEGIN X-----\r\nMIIB\r\n-----END X-----\r\n"), false, "", "CRLF line ends"},
      {dir.File("blank.pem", pem + "\n"), false, "", "followed by an empty line"},
      {dir.File("empty.pem", ""), false, "", "empty file"},
      {dir.File("five.pem", "----\n"), false, "", "five bytes are too few"},
      {dir.path(), false, "", "a directory reads as empty"},
      {std::string(5000, 'a'), true, std::string(5000, 'a'), "too long for a path: taken as text"},
  };
  for (const Case& c : cases) {
    auto result = read_pem(c.setting);
    if (c.ok) {
      ASSERT_EQ(result.index(), 1u) << c.why << ": " << std::get<Error>(result);
      EXPECT_EQ(std::get<1>(result), c.text) << c.why;
    } else {
      ASSERT_EQ(result.index(), 0u) << c.why;
      // The error quotes the setting itself, which in every failing case here is a path.
      EXPECT_EQ(std::string(std::get<Error>(result).what()), "failed read pem from '" + c.setting + "'") << c.why;
    }
  }
}

TEST(PemTest, TakeOrLog) {
  // Runs in a child because take_or_log writes the failed Result's error to standard error through
  // the log.
  testing::ChildResult r = testing::run_in_child([] {
    Result<std::string> good = std::string("pem text");
    Result<std::string> bad = make_error("failed read pem from '/x'");
    const std::string a = take_or_log(std::move(good));
    const std::string b = take_or_log(std::move(bad));
    std::printf("[%s][%s]\n", a.c_str(), b.c_str());
  });
  ASSERT_EQ(r.exitStatus, 0);
  // A failed Result gives an empty string, so the second pair of brackets is empty.
  EXPECT_EQ(r.out, "[pem text][]\n");
  const std::string tail = "] failed read pem from '/x'\n";
  ASSERT_GT(r.err.size(), tail.size());
  // Only the two ends are compared because the time between them changes: the line starts with
  // "[E" for the error level and ends with the message after the timestamp's closing bracket.
  EXPECT_EQ(r.err.rfind("[E", 0), 0u) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
}

}  // namespace
}  // namespace quarlin
