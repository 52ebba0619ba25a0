# Build-time step: lists the built workbench page and the splash page in a Qt resource file and
# compiles it, so the hashed asset names of each UI build are picked up without reconfiguring.
# Inputs: UI_DIST, SPLASH, ICONS, QRC, OUTPUT, RCC, DEPFILE.
if(NOT EXISTS "${UI_DIST}/index.html")
  message(FATAL_ERROR "The workbench page is not built: ${UI_DIST}/index.html is missing (run `make ui`).")
endif()
file(GLOB_RECURSE files RELATIVE "${UI_DIST}" "${UI_DIST}/*")
list(SORT files)
set(content "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/app\">\n")
foreach(f IN LISTS files)
  if(f STREQUAL "splash.html")
    continue()
  endif()
  string(APPEND content "  <file alias=\"${f}\">${UI_DIST}/${f}</file>\n")
endforeach()
string(APPEND content "  <file alias=\"splash.html\">${SPLASH}</file>\n")
# The splash page shows the application's mark: the same image as the windows' icon.
string(APPEND content "  <file alias=\"splash-logo.png\">${ICONS}/128x128.png</file>\n")
string(APPEND content "</qresource>\n")
string(APPEND content "<qresource prefix=\"/icons\">\n")
foreach(icon icon.png 32x32.png 128x128.png)
  string(APPEND content "  <file alias=\"${icon}\">${ICONS}/${icon}</file>\n")
endforeach()
string(APPEND content "</qresource>\n</RCC>\n")
file(WRITE "${QRC}.new" "${content}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${QRC}.new" "${QRC}")
execute_process(
  COMMAND "${RCC}" --name korvane_pages --compress 9 --threshold 0 --depfile "${DEPFILE}"
          --output "${OUTPUT}" "${QRC}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "rcc failed on ${QRC}")
endif()
