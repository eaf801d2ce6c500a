/*
 * Asks GLib for one of four per-user folders and appends the application's id as text; neither
 * function creates a folder.
 */
#include "shell/identity.h"

#include <glib.h>

namespace shell {

std::string base_folder(BaseFolder which) {
  switch (which) {
    case BaseFolder::data:
      return g_get_user_data_dir();
    case BaseFolder::config:
      return g_get_user_config_dir();
    case BaseFolder::cache:
      return g_get_user_cache_dir();
    case BaseFolder::state:
      return g_get_user_state_dir();
  }
  // Reached only by a value outside the enumeration.
  return g_get_user_data_dir();
}

std::string app_folder(BaseFolder which) { return base_folder(which) + "/" + kApplicationId; }

}  // namespace shell
