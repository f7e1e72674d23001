// Test helper: sends the log to a private file for the life of the object
// and reads it back as messages (level letter and text; a message with line
// feeds stays one message).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include "core/error.h"
#include "core/log.h"

namespace quarlin::testing {

struct LogMessage {
  char level;  // 'D', 'I' or 'E'
  std::string text;
  bool operator==(const LogMessage& o) const { return level == o.level && text == o.text; }
};

inline std::ostream& operator<<(std::ostream& out, const LogMessage& m) {
  return out << m.level << " \"" << m.text << "\"";
}

class LogFile {
 public:
  LogFile() {
    char pattern[] = "/tmp/quarlin-log-test-XXXXXX";
    const char* dir = mkdtemp(pattern);
    tempDir = dir ? dir : "";
    path = tempDir + "/log";
    Error e = Log::Instance()->SetFile(path, 0, 0);
    EXPECT_TRUE(e.Empty()) << e.what();
  }
  ~LogFile() {
    ::unlink(path.c_str());
    ::rmdir(tempDir.c_str());
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Every message logged since construction, in order.
  std::vector<LogMessage> Messages() const {
    Log::Instance()->infoLogger->flush();
    Log::Instance()->errorLogger->flush();
    std::ifstream in(path);
    std::vector<LogMessage> out;
    std::string line;
    while (std::getline(in, line)) {
      if (StartsMessage(line)) {
        const size_t text = line.find("] ", line.find("] [") + 3);
        out.push_back({line[1], line.substr(text + 2)});
      } else if (!out.empty()) {
        out.back().text += "\n" + line;
      }
    }
    return out;
  }

 private:
  // "[I20261216T054805] [1234] text" begins a message.
  static bool StartsMessage(const std::string& line) {
    if (line.size() < 19 || line[0] != '[' || line[10] != 'T' || line[17] != ']') return false;
    return line[1] == 'D' || line[1] == 'I' || line[1] == 'E';
  }

  std::string tempDir, path;
};

}  // namespace quarlin::testing
