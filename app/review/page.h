// The commands that act on the reviewed page while a review is open:
// evaluate an expression (how the web UI talks to the overlay), navigate,
// take a PNG screenshot, give the page a device's width, bring it to the
// front, and end the review.
//
// Uses: the review store of the web UI, through the command table.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/command.h"
#include "shell/runtime.h"

namespace iterate {

// A box of the page in CSS pixels of the document.
struct Clip {
  double x = 0, y = 0, width = 0, height = 0;
};

// Reads the `clip` argument: an object with x, y, width and height, or an
// array of the four; null or absent is no clip. Anything else is the
// argument error.
std::expected<std::optional<Clip>, std::string> clip_arg(const shell::Args& args);

// Asynchronous commands: each answers through `answer` once the browser has
// replied, or a request's time limit (a timer of `runtime`) has passed. No
// thread waits meanwhile, for the replies or between steps.
void iterate_eval(const shell::Args& args, const shell::CallContext& context,
                  shell::Runtime& runtime, shell::Answer answer);
void iterate_navigate(const shell::Args& args, const shell::CallContext& context,
                      shell::Runtime& runtime, shell::Answer answer);
void iterate_screenshot(const shell::Args& args, const shell::CallContext& context,
                        shell::Runtime& runtime, shell::Answer answer);
void iterate_viewport(const shell::Args& args, const shell::CallContext& context,
                      shell::Runtime& runtime, shell::Answer answer);
void iterate_front(const shell::Args& args, const shell::CallContext& context,
                   shell::Runtime& runtime, shell::Answer answer);
void iterate_stop(const shell::Args& args, const shell::CallContext& context,
                  shell::Runtime& runtime, shell::Answer answer);

}  // namespace iterate
