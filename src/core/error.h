// quarlin::Error: the system's error value.
//
// Failing code constructs an Error and streams the message into it; an Error
// whose message is empty means success. Errors are returned and copied as
// values and never thrown, although the type derives from std::exception so
// that it can stand where an exception text is expected.
//
// Fallible operations return either a bare Error or a Result<T>, a
// std::variant whose first alternative is the Error:
//
//   quarlin::Result<int> parse(const std::string& s) {
//     if (s.empty()) { quarlin::Error e; e << "empty"; return e; }
//     return 42;
//   }
//
// Thread rules: an Error belongs to the thread that made it. what() fills a
// cache, even on a const Error, so no Error is shared between threads: a
// fixed failure is built where it happens, or is a plain value.
#pragma once

#include <exception>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <variant>

namespace quarlin {

class Error : public std::exception {
 public:
  Error() = default;
  // A new, independent stream holding the other's current text; further
  // writes to either side do not show in the other.
  Error(const Error& other);
  Error& operator=(const Error& other);
  Error(Error&& other) noexcept;
  Error& operator=(Error&& other) noexcept;
  ~Error() override = default;

  // The current message text. The pointer stays valid until the next call of
  // what() on this Error or its destruction.
  const char* what() const noexcept override;

  // True when the message text is empty: the success test of a bare Error.
  [[nodiscard]] bool Empty() const;

  // Appends a piece of the message; accepts anything a std::ostream accepts.
  template <typename T>
  Error& operator<<(const T& value) {
    Stream() << value;
    return *this;
  }

  // The message text, without touching whatText.
  std::string Text() const { return stream ? stream->str() : std::string(); }

  // The message stream, made on the first write: an empty Error is returned
  // on every packet and loop turn, and a std::stringstream costs hundreds of
  // nanoseconds to build.
  std::stringstream& Stream() {
    if (!stream) stream = std::make_unique<std::stringstream>();
    return *stream;
  }

  std::unique_ptr<std::stringstream> stream;
  mutable std::string whatText;
};

// Writes the Error's message text to the stream.
std::ostream& operator<<(std::ostream& out, const Error& error);

// A failure (the Error) or a value.
template <typename T>
using Result = std::variant<Error, T>;

// True when the result holds the value alternative.
template <typename T>
[[nodiscard]] inline bool ok(const Result<T>& r) {
  return r.index() == 1;
}

// Builds an Error from pieces: make_error("bad value '", v, "'").
template <typename... Args>
[[nodiscard]] Error make_error(const Args&... pieces) {
  Error e;
  (e.Stream() << ... << pieces);
  return e;
}

}  // namespace quarlin
