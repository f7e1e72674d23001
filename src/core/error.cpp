#include "core/error.h"

namespace quarlin {

Error::Error(const Error& other) : std::exception(other) { stream << other.stream.str(); }

Error& Error::operator=(const Error& other) {
  if (this != &other) {
    std::stringstream fresh;
    fresh << other.stream.str();
    stream = std::move(fresh);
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
    whatText = stream.str();
  } catch (...) {
    whatText.clear();
  }
  return whatText.c_str();
}

bool Error::Empty() const { return stream.str().empty(); }

std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.stream.str(); }

}  // namespace quarlin
