// The application's identity on the desktop, and the folders named after
// it: its application id (the single-instance name on the session bus, the
// name of its folders under the XDG base folders), its program name (the
// executable, the resource folder, the name automation sessions see), and
// the lookups of those folders. The one place they are spelled or computed.
//
// Uses: the configuration names the application by `kApplicationId`; the
// shell keeps the web views' data and cache in `app_folder`; the path
// variables ($APPDATA, ...), the path facility's folders, the secret store,
// the review browser's profiles and the self-update find their folders and
// names here.
#pragma once

#include <string>

namespace shell {

inline constexpr const char* kApplicationId = "desktop.tarnwick";
inline constexpr const char* kProgramName = "tarnwick-studio";

enum class BaseFolder { data, config, cache, state };

// The XDG base folder ($XDG_DATA_HOME, else ~/.local/share; and so on), as
// GLib looks it up once for the process.
std::string base_folder(BaseFolder which);

// The application's folder in a base folder: ".../desktop.tarnwick".
std::string app_folder(BaseFolder which);

}  // namespace shell
