// What the fuzz targets share: a check that stops the run with a message.
#pragma once

#include <cstdio>
#include <cstdlib>

// A property that must hold for every input; a failure is a finding.
#define FUZZ_CHECK(condition)                                                               \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (false)
