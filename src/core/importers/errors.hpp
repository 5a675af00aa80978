#pragma once
// Errors of manuscript import that the faces tell apart. Messages are Polish and final.
#include <stdexcept>
#include <string>

namespace tarvo::core::importers {

// A file or program that is not there ("Nie ma pliku: ...", a missing LibreOffice).
class NotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value the call cannot work with (an unsupported manuscript format).
class InvalidValueError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A manuscript with no text in it: an empty file, or nothing but white space once imported.
class EmptyManuscriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An outside program that ended with a non-zero exit status.
class ChildProcessError : public std::runtime_error {
 public:
  ChildProcessError(const std::string& message, int exit_code) : std::runtime_error(message), exit_code_(exit_code) {}
  int exit_code() const { return exit_code_; }

 private:
  int exit_code_;
};

// An outside program stopped after running longer than allowed.
class TimeoutError : public std::runtime_error {
 public:
  TimeoutError(const std::string& message, int seconds) : std::runtime_error(message), seconds_(seconds) {}
  int seconds() const { return seconds_; }

 private:
  int seconds_;
};

}  // namespace tarvo::core::importers
