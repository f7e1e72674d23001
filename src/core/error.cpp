#include "core/error.h"

namespace quarlin {

Error::Error(const Error& other) : std::exception(other) {
  if (other.stream) Stream() << other.stream->str();
}

Error& Error::operator=(const Error& other) {
  if (this != &other) {
    stream.reset();
    if (other.stream) Stream() << other.stream->str();
    whatText.clear();
  }
  return *this;
}

Error::Error(Error&& other) noexcept : std::exception(other), stream(std::move(other.stream)) {}

Error& Error::operator=(Error&& other) noexcept {
  if (this != &other) {
    stream = std::move(other.stream);
    whatText.clear();
  }
  return *this;
}

const char* Error::what() const noexcept {
  try {
    whatText = Text();
  } catch (...) {
    whatText.clear();
  }
  return whatText.c_str();
}

// Judged by the buffer, not tellp(): an insertion that sets the stream's
// fail bit (an empty streambuf, say) must not turn a written message into
// success.
bool Error::Empty() const {
  return !stream || stream->rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::out) <= 0;
}

std::ostream& operator<<(std::ostream& out, const Error& error) {
  if (error.stream) out << error.stream->rdbuf()->str();
  return out;
}

}  // namespace quarlin
