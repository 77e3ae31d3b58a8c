#include "app_state.hpp"
#include "commands/bodies.hpp"

namespace velkaro::commands {

// The render's runs, those of its job groups included, wait on this cancel:
// the one that has a child running kills its process group at once, and no
// later run starts.
Answer cancel_render(AppState& state) {
  state.render_cancel.load()->trigger();
  return "null";
}

}  // namespace velkaro::commands
