// The program's entry: builds the application context on its own thread,
// assembles the shell with the program's hooks and the command dispatcher,
// and runs the event loop until the application ends.
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/config/access.h"
#include "app/config/context.h"
#include "app/main/dispatcher.h"
#include "app/main/hooks.h"
#include "shell/app.h"
#include "shell/runtime.h"

namespace {

constexpr size_t kContextStack = 8u << 20;  // 8 MiB

struct ContextJob {
  std::expected<std::shared_ptr<const shell::AppContext>, std::string> result =
      std::unexpected(std::string("not built"));
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  job->result = studio::build_context(shell::embedded_assets());
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // Our own switches come out before the shell sees the arguments.
  bool automation = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--automation") == 0) {
      automation = true;
      continue;
    }
    args.push_back(argv[i]);
  }
  args.push_back(nullptr);

  ContextJob job;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStack) != 0 ||
      pthread_create(&thread, &attr, build_context_thread, &job) != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return 101;
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "failed to build the application context: %s\n",
                 job.result.error().c_str());
    return 101;
  }

  // Task commands may wait on the review browser for tens of seconds: keep
  // workers to spare.
  shell::Runtime runtime(8, 32);
  shell::install_access_rules(studio::access::rules());
  shell::Shell app(*job.result, runtime, studio::program_hooks(runtime), {automation});
  int status = app.run(static_cast<int>(args.size()) - 1, args.data());
  runtime.shutdown();
  return status;
}
