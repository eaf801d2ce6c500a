// The support chat window: the maker's chat page in a small window of its
// own, made on demand by `open_chat`, kept for the whole run (closing it
// only hides it) and destroyed with the main window.
#pragma once

#include <string>

#include "shell/command.h"

namespace studio {

// The command: shows the chat window, building it the first time.
shell::Result open_chat(const shell::Args& args, const shell::CallContext& context);

// Whether the chat page may navigate to `url`: https addresses only.
bool chat_navigation_filter(const std::string& url);

}  // namespace studio
