// The render body that this build does not have yet: it takes its request
// like the finished one and then says so.
#include "commands/bodies.hpp"

namespace velkaro::commands {

Answer render(Shell&, pipeline::RenderRequest) {
  return std::unexpected(std::string("render is not available yet in this build of Velkaro."));
}

}  // namespace velkaro::commands
