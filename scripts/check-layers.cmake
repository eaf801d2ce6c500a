# The native includes run one way. Run as `cmake -DROOT=<source dir> -P`.
#
#   shell/         includes nothing of app/ (its tests aside, which exercise
#                  the program's rules through the shell)
#   app/config/    the configuration: itself and shell/
#   app/<feature>/ one feature (terminal, review, history, workspace, claude,
#                  deploy): itself and shell/, never another feature nor the
#                  configuration; a need several features share lives in shell/
#   app/main/      the composition root: the features, app/config and shell/
#   tests/native/  the tests' shared helpers: shell/ only
#
# Only tests, benchmarks and test helpers (testing.h) include tests/, nothing
# includes the web UI's src/, and no file climbs out of its folder with "../".
cmake_minimum_required(VERSION 3.25)
set(features terminal review history workspace claude deploy)

file(GLOB_RECURSE files ${ROOT}/shell/*.h ${ROOT}/shell/*.cc ${ROOT}/app/*.h ${ROOT}/app/*.cc
     ${ROOT}/tests/native/*.h ${ROOT}/tests/native/*.cc)
set(found "")
foreach(f ${files})
  file(RELATIVE_PATH rel ${ROOT} ${f})
  string(REGEX MATCH "_(test|bench)\\.cc$|/testing\\.h$" is_test "${rel}")
  string(REGEX MATCH "^[^/]+(/[^/]+)?" layer "${rel}")
  if(rel MATCHES "^shell/")
    set(layer shell)
  endif()
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(l ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" target "${l}")
    set(why "")
    if(target MATCHES "^\\.\\./|/\\.\\./")
      set(why "includes by a path that climbs out of its folder")
    elseif(target MATCHES "^src/")
      set(why "the native code includes nothing of the web UI")
    elseif(target MATCHES "^tests/" AND NOT is_test)
      set(why "only tests include tests/")
    elseif(target MATCHES "^app/")
      string(REGEX MATCH "^app/[^/]+" to "${target}")
      if(layer STREQUAL "shell")
        if(NOT is_test)
          set(why "the shell includes nothing of app/")
        endif()
      elseif(layer STREQUAL "tests/native")
        set(why "the tests' shared helpers include only shell/")
      elseif(layer STREQUAL "app/config")
        if(NOT to STREQUAL "app/config")
          set(why "app/config includes only itself and shell/")
        endif()
      elseif(layer STREQUAL "app/main")
        # The composition root uses every folder of app/.
      else()
        string(REGEX REPLACE "^app/" "" feature "${layer}")
        if(NOT feature IN_LIST features)
          set(why "app/${feature} is not a known layer: name it in scripts/check-layers.cmake")
        elseif(NOT to STREQUAL layer)
          set(why "a feature includes only itself and shell/")
        endif()
      endif()
    endif()
    if(why)
      string(STRIP "${l}" l)
      list(APPEND found "${rel}: ${l}  (${why})")
    endif()
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "Includes that run against the layers:\n  ${text}")
endif()
