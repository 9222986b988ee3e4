// The exception classes failures are caught by. Messages are Windows-1250 text,
// shown to the user as they stand.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace rtl {

// Base of every failure the system reports; carries only its message.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  std::string Message;
};

// A stream could not do what was asked.
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};

// Memory ran out: a memory stream could not grow ("Out of memory while expanding
// memory stream"). A stream error, so callers that treat every stream error alike
// still catch it; the start-up tells it apart from a damaged payload.
class EOutOfMemory : public EStreamError {
 public:
  EOutOfMemory() : EStreamError("Out of memory while expanding memory stream") {}
};

// A stream delivered fewer bytes than a checked read needed: "Stream read error".
class EReadError : public EStreamError {
 public:
  EReadError() : EStreamError("Stream read error") {}
};

// A stream took fewer bytes than a checked write gave: "Stream write error".
class EWriteError : public EStreamError {
 public:
  EWriteError() : EStreamError("Stream write error") {}
};

// A file stream could not open its file: "Cannot open file %s" with the name.
class EFOpenError : public EStreamError {
 public:
  explicit EFOpenError(const std::string& fileName) : EStreamError("Cannot open file " + fileName) {}
};

// A checked file routine failed; ErrorCode is the I/O result.
class EInOutError : public Exception {
 public:
  explicit EInOutError(int32_t errorCode);
  int32_t ErrorCode;
};

// The message of an I/O result: "File not found", ..., "I/O error %d".
std::string InOutErrorMessage(int32_t errorCode);

// A value outside the range a control accepts: "Value must be between %d and %d".
class ERangeError : public Exception {
 public:
  ERangeError(int64_t low, int64_t high);
};

// The pattern with its first "%s" replaced by arg, as the platform's Format
// gives the one-argument messages that use it (no other directive is taken).
// Raises nothing but std::bad_alloc.
std::string Format(const char* pattern, const std::string& arg);

}  // namespace rtl
