#pragma once
// Files the tests read whole: ROM images and saved states; and tests that want data which
// may be absent.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// CI provides every test's data, so there a test that wants some fails instead of skipping.
inline bool test_underCi() {
  const char* ci = std::getenv("CI");
  return ci && std::strcmp(ci, "true") == 0;
}

// Ends the test for want of its data: a skip, or under CI a failure. `why` is a stream
// expression (`"no ROM at " << path`).
#define TEST_SKIP_WITHOUT_DATA(why)                                                     \
  do {                                                                                \
    if (test_underCi()) GTEST_FAIL() << why << " (under CI a test's data must be there)"; \
    GTEST_SKIP() << why;                                                              \
  } while (0)

// The file's bytes; empty when it cannot be read.
inline std::vector<uint8_t> test_readFile(const std::string& path) {
  std::vector<uint8_t> data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return data;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  return data;
}
