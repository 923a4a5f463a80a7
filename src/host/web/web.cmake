# The web page, built with Emscripten (emcmake; `make web` does it all): the core and
# the simulated PC as the native build has them, the headless host, the digest and the
# command line's parser, the picture's scaler, and the page's host. It writes
# ECHOCUBE_WEB_DIR for any static web server: index.html, the page's own modules and
# style sheet, the module as echocube.HASH.js and echocube.HASH.wasm, and the
# program's icon as favicons, each under a hashed name (src/host/web/make_page.py).
set(ECHOCUBE_WEB_DIR ${CMAKE_SOURCE_DIR}/build-web CACHE PATH "Where the web page is written")
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The machine ends the program by unwinding to the host (and a processor fault is
# thrown), so exceptions are on everywhere; the browser's stack switching (ASYNCIFY)
# lets a retrace wait yield to the page and resume.
target_compile_options(echocube_core PRIVATE -fexceptions)
target_compile_options(echocube_machine PRIVATE -fexceptions)

add_executable(echocube_web
  ${CMAKE_SOURCE_DIR}/src/app/web_main.cpp
  ${CMAKE_SOURCE_DIR}/src/app/command_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_host.cpp
  ${CMAKE_SOURCE_DIR}/src/host/headless_host.cpp
  ${CMAKE_SOURCE_DIR}/src/player/player.cpp
  ${CMAKE_SOURCE_DIR}/src/player/run_show.cpp
  ${CMAKE_SOURCE_DIR}/src/player/key_log.cpp
  ${CMAKE_SOURCE_DIR}/src/player/live_presenter.cpp
  ${CMAKE_SOURCE_DIR}/src/player/fiber.cpp
  ${CMAKE_SOURCE_DIR}/src/player/chapters.cpp
  ${CMAKE_SOURCE_DIR}/src/player/controls.cpp
  ${CMAKE_SOURCE_DIR}/src/player/retrace_clock.cpp
  ${CMAKE_SOURCE_DIR}/src/picture/picture.cpp
  ${CMAKE_SOURCE_DIR}/src/picture/refresh_changes.cpp
  ${CMAKE_SOURCE_DIR}/src/os/console.cpp
  ${CMAKE_SOURCE_DIR}/src/os/error.cpp
  ${CMAKE_SOURCE_DIR}/src/os/stop_web.cpp
  ${CMAKE_SOURCE_DIR}/src/record/stream_digest.cpp
  ${CMAKE_SOURCE_DIR}/src/record/stream_digest_sha256.cpp
  ${CMAKE_SOURCE_DIR}/src/record/gif_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/one_thread_workers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/giflib/gif_lib.cpp)
# The GIF writer's giflib: the few calls it makes, written here (giflib/gif_lib.h).
target_include_directories(echocube_web PRIVATE ${CMAKE_CURRENT_LIST_DIR}/giflib)
# The scaler's blends four pixels at a time, its SSE2 form as WebAssembly's SIMD.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/picture/picture.cpp PROPERTIES COMPILE_OPTIONS "-msimd128;-msse2")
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
# The module is linked into the build folder; make_page.py puts the page together.
set(ECHOCUBE_MODULE_DIR ${CMAKE_CURRENT_BINARY_DIR}/module)
set_target_properties(echocube_web PROPERTIES
  OUTPUT_NAME echocube
  SUFFIX .js
  RUNTIME_OUTPUT_DIRECTORY ${ECHOCUBE_MODULE_DIR})

# The program's icon, drawn from the show's artwork by the native build's generator.
set(ECHOCUBE_ICON_DIR ${CMAKE_CURRENT_BINARY_DIR}/icons)
add_custom_command(
  OUTPUT ${ECHOCUBE_ICON_DIR}/echocube-32.png ${ECHOCUBE_ICON_DIR}/echocube-256.png
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ECHOCUBE_ICON_DIR}
  COMMAND echocube_assetgen --icons ${ECHOCUBE_ICON_DIR}
  DEPENDS ${ECHOCUBE_ASSETGEN_DEPENDS}
  COMMENT "Drawing the icons for the page"
  VERBATIM)

# The page's own files beside index.html: its ES modules (main.js the one it loads),
# its style sheet and its web app manifest; the service worker is named on its own.
set(ECHOCUBE_PAGE_FILES
  address.js controls.js display.js drawing.js frames.js loader.js main.js messages.js picture.js player.js
  timeline.js webgl.js page.css manifest.webmanifest)
# pako's deflate (Debian's node-pako 2.1.0), with which the page compresses its
# pictures as zlib does: pinned to the file the page's test was passed with.
set(ECHOCUBE_PAKO /usr/share/nodejs/pako/dist/pako_deflate.min.js CACHE FILEPATH "pako's deflate, as Debian ships it")
set(ECHOCUBE_PAKO_SHA256 ea061c7dae9830263f2511e945d73859fe6cd3f5d7012f03803ea43ead03be6a)
set(ECHOCUBE_PAKO_LICENCE ${CMAKE_CURRENT_LIST_DIR}/licences/pako.txt)
list(TRANSFORM ECHOCUBE_PAGE_FILES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)

set(ECHOCUBE_PAGE_STAMP ${CMAKE_CURRENT_BINARY_DIR}/page.stamp)
add_custom_command(
  OUTPUT ${ECHOCUBE_PAGE_STAMP}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/make_page.py
    --js ${ECHOCUBE_MODULE_DIR}/echocube.js --wasm ${ECHOCUBE_MODULE_DIR}/echocube.wasm
    --html ${CMAKE_CURRENT_LIST_DIR}/index.html --worker ${CMAKE_CURRENT_LIST_DIR}/service_worker.js --icons ${ECHOCUBE_ICON_DIR} --out ${ECHOCUBE_WEB_DIR}
    --library pako_deflate.js ${ECHOCUBE_PAKO} ${ECHOCUBE_PAKO_SHA256} ${ECHOCUBE_PAKO_LICENCE}
    ${ECHOCUBE_PAGE_FILES}
  COMMAND ${CMAKE_COMMAND} -E touch ${ECHOCUBE_PAGE_STAMP}
  DEPENDS echocube_web ${CMAKE_CURRENT_LIST_DIR}/make_page.py ${CMAKE_CURRENT_LIST_DIR}/index.html
    ${CMAKE_CURRENT_LIST_DIR}/service_worker.js ${ECHOCUBE_PAKO} ${ECHOCUBE_PAKO_LICENCE}
    ${ECHOCUBE_PAGE_FILES}
    ${ECHOCUBE_ICON_DIR}/echocube-32.png ${ECHOCUBE_ICON_DIR}/echocube-256.png
  COMMENT "Putting the page together in ${ECHOCUBE_WEB_DIR}"
  VERBATIM)
add_custom_target(echocube_web_page ALL DEPENDS ${ECHOCUBE_PAGE_STAMP})
