// Runs one of the program's own blocking commands (git, gh, wrangler, tool
// lookup, Claude status) outside the app, so that the UI's stores can be
// tested in Node against the real commands and the real programs they run:
//
//   studio-command NAME [ARGS-JSON]
//
// prints {"answer": ...} or {"error": "..."} on one line and exits 0; an
// unknown name, or one that needs the main loop or a window, exits 2. The
// command sees this process's HOME and PATH, as the app's would.
#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/main/dispatcher.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: studio-command NAME [ARGS-JSON]\n";
    return 2;
  }
  const std::string name = argv[1];
  nlohmann::json args = nlohmann::json::object();
  if (argc == 3) {
    args = nlohmann::json::parse(argv[2], nullptr, false);
    if (!args.is_object()) {
      std::cerr << "studio-command: the arguments must be a JSON object\n";
      return 2;
    }
  }
  for (const studio::Command& command : studio::command_table()) {
    if (command.name != name) continue;
    if (command.kind != studio::Kind::blocking) {
      std::cerr << "studio-command: " << name << " is not a blocking command\n";
      return 2;
    }
    shell::Result result =
        command.run(shell::Args(name, std::move(args)), shell::CallContext{"main", 0});
    nlohmann::json out =
        result ? nlohmann::json{{"answer", *result}} : nlohmann::json{{"error", result.error()}};
    std::cout << out.dump() << "\n";
    return 0;
  }
  std::cerr << "studio-command: no command " << name << "\n";
  return 2;
}
