// The remux stage's test of the source's container, open for tests.
#pragma once

#include <string_view>

namespace velkaro::pipeline {

// Whether the later mkvmerge steps can read this container as it is.
bool container_supported(std::string_view container);

}  // namespace velkaro::pipeline
