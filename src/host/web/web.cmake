# The web page, built with Emscripten (emcmake; `make web` does it all): the core and
# the simulated PC as the native build has them, the headless host, the digest and the
# command line's parser, and the page's host. It writes ECHOCUBE_WEB_DIR: index.html,
# echocube.js and echocube.wasm, for any static web server.
set(ECHOCUBE_WEB_DIR ${CMAKE_SOURCE_DIR}/build-web CACHE PATH "Where the web page is written")

# The machine ends the program by unwinding to the host (and a processor fault is
# thrown), so exceptions are on everywhere; the browser's stack switching (ASYNCIFY)
# lets a retrace wait yield to the page and resume.
target_compile_options(echocube_core PRIVATE -fexceptions)
target_compile_options(echocube_machine PRIVATE -fexceptions)

add_executable(echocube_web
  ${CMAKE_SOURCE_DIR}/src/app/web_main.cpp
  ${CMAKE_SOURCE_DIR}/src/app/run_show.cpp
  ${CMAKE_SOURCE_DIR}/src/app/command_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_host.cpp
  ${CMAKE_SOURCE_DIR}/src/host/headless_host.cpp
  ${CMAKE_SOURCE_DIR}/src/host/player.cpp
  ${CMAKE_SOURCE_DIR}/src/host/fiber.cpp
  ${CMAKE_SOURCE_DIR}/src/host/chapters.cpp
  ${CMAKE_SOURCE_DIR}/src/host/controls.cpp
  ${CMAKE_SOURCE_DIR}/src/host/retrace_clock.cpp
  ${CMAKE_SOURCE_DIR}/src/host/console.cpp
  ${CMAKE_SOURCE_DIR}/src/os/error.cpp
  ${CMAKE_SOURCE_DIR}/src/os/stop_web.cpp
  ${CMAKE_SOURCE_DIR}/src/record/stream_digest.cpp
  ${CMAKE_SOURCE_DIR}/src/record/stream_digest_sha256.cpp)
target_link_libraries(echocube_web PRIVATE echocube_core echocube_machine echocube_warnings)
target_compile_options(echocube_web PRIVATE -fexceptions)
target_compile_definitions(echocube_web PRIVATE ECHOCUBE_VERSION="${ECHOCUBE_VERSION}")
target_link_options(echocube_web PRIVATE
  -fexceptions
  -sASYNCIFY
  -sASYNCIFY_STACK_SIZE=65536
  -sALLOW_MEMORY_GROWTH
  -sENVIRONMENT=web
  -sFILESYSTEM=0
  -sMODULARIZE
  -sEXPORT_NAME=createEchocube
  -sEXPORTED_RUNTIME_METHODS=ccall)
set_target_properties(echocube_web PROPERTIES
  OUTPUT_NAME echocube
  SUFFIX .js
  RUNTIME_OUTPUT_DIRECTORY ${ECHOCUBE_WEB_DIR})

# The page itself is a file of its own, copied beside them.
add_custom_command(
  OUTPUT ${ECHOCUBE_WEB_DIR}/index.html
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/index.html ${ECHOCUBE_WEB_DIR}/index.html
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/index.html
  VERBATIM)
add_custom_target(echocube_web_page ALL DEPENDS ${ECHOCUBE_WEB_DIR}/index.html)
