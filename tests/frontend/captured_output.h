#pragma once
// Runs a command with its standard output and standard error going to pipes, and returns
// what it wrote to each with its exit status.
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace brisklet::frontend::test_output {

struct Captured {
  int status = -1;
  std::string out, err;
};

inline std::string ReadAll(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

inline Captured Capture(const std::function<int()>& body) {
  Captured c;
  int outPipe[2], errPipe[2];
  if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) return c;
  std::thread outReader([&] { c.out = ReadAll(outPipe[0]); });
  std::thread errReader([&] { c.err = ReadAll(errPipe[0]); });
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedOut = ::dup(1), savedErr = ::dup(2);
  ::dup2(outPipe[1], 1);
  ::dup2(errPipe[1], 2);
  c.status = body();
  std::fflush(stdout);
  std::fflush(stderr);
  std::clearerr(stdout);
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  ::close(savedOut);
  ::close(savedErr);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  outReader.join();
  errReader.join();
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  return c;
}

// The lines of a text, without their ends.
inline int LineCount(const std::string& text) {
  int n = 0;
  for (char ch : text) n += ch == '\n';
  return n;
}

}  // namespace brisklet::frontend::test_output
