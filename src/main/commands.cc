// The program's command table: each native command's name, kind and handler.
#include <vector>

#include "src/main/dispatcher.h"

namespace studio {

// Commands that only the test program carries (test_commands.cc).
std::span<const Command> test_commands();

std::span<const Command> command_table() {
  static const std::vector<Command> table = [] {
    std::vector<Command> t = {
    };
    for (const Command& c : test_commands()) t.push_back(c);
    return t;
  }();
  return table;
}

}  // namespace studio
