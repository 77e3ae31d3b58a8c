/*
 * Starts the program. It registers the dialog and opener plugins and the app's hooks on a Builder,
 * builds the App from a context made on a dedicated thread, then starts the App and runs its loop.
 */
#include "run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "commands/table.hpp"
#include "dialog_service.hpp"
#include "opener_service.hpp"
#include "text/os_error.hpp"

namespace velkaro::host {

namespace {

// 8 MiB, the figure quoted in the abort message.
constexpr std::size_t kContextStack = std::size_t{8} * 1024 * 1024;

struct ContextJob {
  const AssetTable* assets;
  std::optional<Context> context;
};

// The context is built on a thread of its own with a stack of known size,
// whatever the main thread was given.
Context context_on_own_thread(const AssetTable& assets) {
  // The job stays on this stack until pthread_join returns, so the thread can write into it by
  // pointer.
  ContextJob job{&assets, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, kContextStack);
  pthread_t thread{};
  if (error == 0) {
    error = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
          auto& own = *static_cast<ContextJob*>(data);
          own.context = generated_context(*own.assets);
          return nullptr;
        },
        &job);
  }
  pthread_attr_destroy(&attributes);
  // A failure to set the stack size or to create the thread ends the program; the context is never
  // built on the calling thread instead.
  if (error != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", text::os_error_text(error).c_str());
    std::abort();
  }
  pthread_join(thread, nullptr);
  // After the join the thread has filled the optional, so it is dereferenced without a check.
  return std::move(*job.context);
}

}  // namespace

App& build_app(Builder& builder, const AssetTable& assets) { return builder.build(context_on_own_thread(assets)); }

void run(const AssetTable& assets) {
  Builder builder;
  builder.plugin(dialog_plugin())
      .plugin(opener_plugin(desktop_launcher()))
      .setup(velkaro::setup_hook)
      .invoke_handler(velkaro::invoke_handler);
  App& app = build_app(builder, assets);
  app.start();
  app.run();
}

}  // namespace velkaro::host
