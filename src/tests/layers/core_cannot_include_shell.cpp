// Compiled with the core's include folders (layers.CoreCannotIncludeShell).
#if !__has_include("json/read.hpp")
#error "the core's own headers are not found: these are not the core's include folders"
#endif
#if __has_include("app_state.hpp") || __has_include("shell/app_state.hpp")
#error "the core can include the shell"
#endif
