#include "app/main/dispatcher.h"

namespace studio {
std::span<const Command> test_commands() { return {}; }
}  // namespace studio
