// Compiled with the shell's include folders (layers.ShellCannotIncludeHost).
#if !__has_include("app_state.hpp") || !__has_include("json/read.hpp")
#error "the shell's own headers or the core's are not found: these are not the shell's include folders"
#endif
#if __has_include("app.hpp") || __has_include("host/app.hpp")
#error "the shell can include the host"
#endif
