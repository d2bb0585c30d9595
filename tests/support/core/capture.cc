/*
 * Points descriptors 1 and 2 at temporary files while a callback runs, then restores them and
 * returns what the files gathered.
 */
#include "capture.h"

#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

namespace testing_support {

namespace {

std::string read_all(std::FILE* file) {
  std::string text;
  // Writing left the position at the end, where a read would find nothing.
  std::rewind(file);
  char block[65536];
  while (std::size_t n = std::fread(block, 1, sizeof block, file)) text.append(block, n);
  return text;
}

}  // namespace

Captured capture_output(const std::function<void()>& body) {
  // Text buffered earlier must leave first, or it would end up in the capture.
  std::fflush(stdout);
  std::fflush(stderr);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int saved_out = ::dup(1);
  int saved_err = ::dup(2);
  EXPECT_TRUE(out && err && saved_out >= 0 && saved_err >= 0) << "cannot capture output";
  ::dup2(::fileno(out), 1);
  ::dup2(::fileno(err), 2);
  body();
  // Buffered text must reach the files before the descriptors change back.
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  ::close(saved_out);
  ::close(saved_err);
  Captured captured{read_all(out), read_all(err)};
  std::fclose(out);
  std::fclose(err);
  return captured;
}

}  // namespace testing_support
