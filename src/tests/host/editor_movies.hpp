// The movies the editor's checks open, made with ffmpeg once per build tree.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "fixtures.hpp"

namespace velkaro::host_test {

struct Movie {
  std::string error;
  std::string path;
};

// One file `name` made by `make` under the cache `version`.
inline Movie cached_movie(const std::string& version, const std::string& name,
                          std::function<std::string(const std::string& out, const std::string& work)> make) {
  Movie m;
  m.error = media_test::make_cached(version, {{name, &m.path, std::move(make)}});
  return m;
}

// H.264 in Matroska, 320x180, 24 fps, 2 s.
inline const Movie& short_movie() {
  static const Movie made = cached_movie("host-short-v1", "short.mkv", [](const std::string& out, const std::string&) {
    return media_test::run_or_error(media_test::ffmpeg(media_test::join({
        media_test::lavfi_video(24, 2),
        {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-f", "matroska", out},
    })));
  });
  return made;
}

}  // namespace velkaro::host_test
