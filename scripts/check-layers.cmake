# The shell builds on nothing of the program: no file of shell/ (tests
# aside, which exercise the program's rules through the shell) includes a
# header of app/. Run as `cmake -DROOT=<source dir> -P`.
file(GLOB_RECURSE shell_files ${ROOT}/shell/*.h ${ROOT}/shell/*.cc)
list(FILTER shell_files EXCLUDE REGEX "_(test|bench)\\.cc$")
set(found "")
foreach(f ${shell_files})
  file(STRINGS ${f} lines REGEX "^#include \"app/")
  foreach(l ${lines})
    file(RELATIVE_PATH rel ${ROOT} ${f})
    list(APPEND found "${rel}: ${l}")
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "The shell includes the program:\n  ${text}")
endif()
