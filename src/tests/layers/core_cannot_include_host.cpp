// Compiled with the core's include folders (layers.CoreCannotIncludeHost).
#if !__has_include("json/read.hpp")
#error "the core's own headers are not found: these are not the core's include folders"
#endif
#if __has_include("app.hpp") || __has_include("host/app.hpp")
#error "the core can include the host"
#endif
