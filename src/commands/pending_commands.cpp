// Media inspection and render bodies that this build does not have yet: they
// take their arguments like the finished ones and then say so.
#include <fmt/format.h>

#include "commands/bodies.hpp"

namespace velkaro::commands {

namespace {

std::unexpected<std::string> not_available(std::string_view command) {
  return std::unexpected(fmt::format("{} is not available yet in this build of Velkaro.", command));
}

}  // namespace

Answer tool_status(AppState&) { return not_available("tool_status"); }
Answer probe_media(AppState&, const std::string&) { return not_available("probe_media"); }
Answer keyframes_near(AppState&, const std::string&, double, double) { return not_available("keyframes_near"); }
Answer nearest_keyframe(AppState&, const std::string&, double, double) { return not_available("nearest_keyframe"); }
Answer frame_at(AppState&, const std::string&, double, std::uint32_t, bool) { return not_available("frame_at"); }
Answer preview_clip(AppState&, const std::string&, double, double, std::uint32_t, std::optional<std::uint64_t>) {
  return not_available("preview_clip");
}
Answer subtitle_text(AppState&, const std::string&, std::uint64_t) { return not_available("subtitle_text"); }
Answer render(Shell&, pipeline::RenderRequest) { return not_available("render"); }

}  // namespace velkaro::commands
