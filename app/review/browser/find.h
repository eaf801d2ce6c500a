// Finding the review browser: a table of known Chromium-family browsers, each
// with the places its program usually lives, tried in order; and the
// `browser_status` command that tells the page which one a review would use.
//
// Uses: the review start (which browser to run) and the review view (which
// name to show). Tests replace the table with `set_candidates`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/command.h"

namespace browser {

// One known browser: its name as reported, and the absolute paths of its
// program in the order they are tried.
struct Candidate {
  std::string name;
  std::vector<std::string> paths;
};

struct Found {
  std::string name;
  std::string path;
};

// The built-in table: Google Chrome, Microsoft Edge, Brave, Chromium.
std::vector<Candidate> default_candidates();

// The table in use (the built-in one until a test sets another).
std::vector<Candidate> candidates();
void set_candidates(std::vector<Candidate> table);

// The first path, in table order (browser order before path order), that
// names an existing regular file (symbolic links followed).
std::optional<Found> find();

// `browser_status`: {"name": <name>} or {"name": null}. Never fails.
shell::Result browser_status(const shell::Args& args, const shell::CallContext& context);

}  // namespace browser
