# Turns a build settings file (JSON) into a C++ source: cmake -DIN=… -DOUT=… -P settings.cmake
file(READ "${IN}" text)
set(body "")
foreach(key version shopNumber authors updaterEndpoint updaterPubkey supportChatUrl)
  string(JSON value GET "${text}" ${key})
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(APPEND body "      \"${value}\",\n")
endforeach()
string(JSON test_build GET "${text}" testBuild)
if(test_build)
  set(test_build true)
else()
  set(test_build false)
endif()
file(WRITE "${OUT}.tmp" "// Generated from ${IN}. Do not edit.
#include \"app/config/settings.h\"

const studio::BuildSettings& studio::build_settings() {
  static const BuildSettings settings{
${body}      ${test_build}};
  return settings;
}
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
