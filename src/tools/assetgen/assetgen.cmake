# The artwork generator: a host program built and run at build time. It writes the
# artwork tables as C++ source into the build tree (for src/assets) and fails the
# build if any constraint on them is broken, and draws the program's icons. Nothing
# it makes is committed.
set(ECHOCUBE_ASSETGEN_SOURCES big.cpp checks.cpp icon.cpp logo.cpp main.cpp maths.cpp sheet.cpp title.cpp)
list(TRANSFORM ECHOCUBE_ASSETGEN_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
set(ECHOCUBE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
if(CMAKE_CROSSCOMPILING)
  # A cross build (the web page) runs the generator of a native build: ECHOCUBE_ASSETGEN
  # names it, so that both builds are made from the same artwork.
  if(NOT ECHOCUBE_ASSETGEN)
    message(FATAL_ERROR "a cross build needs -DECHOCUBE_ASSETGEN=<the native build's echocube_assetgen>")
  endif()
  add_executable(echocube_assetgen IMPORTED)
  set_target_properties(echocube_assetgen PROPERTIES IMPORTED_LOCATION ${ECHOCUBE_ASSETGEN})
  set(ECHOCUBE_ASSETGEN_DEPENDS ${ECHOCUBE_ASSETGEN})
else()
  # It writes its output through the hosts' temporary-name-and-rename file.
  add_executable(echocube_assetgen ${ECHOCUBE_ASSETGEN_SOURCES}
    ${CMAKE_SOURCE_DIR}/src/record/output_file.cpp ${CMAKE_SOURCE_DIR}/src/record/other_runs.cpp
    ${CMAKE_SOURCE_DIR}/src/record/file_attributes.cpp ${CMAKE_SOURCE_DIR}/src/os/stop.cpp
    ${CMAKE_SOURCE_DIR}/src/os/error.cpp ${CMAKE_SOURCE_DIR}/src/os/clock.cpp ${CMAKE_SOURCE_DIR}/src/os/cpus.cpp)
  target_include_directories(echocube_assetgen PRIVATE ${CMAKE_SOURCE_DIR}/src)
  # The icons it draws are PNGs (--icons).
  find_package(PNG REQUIRED)
  target_link_libraries(echocube_assetgen PRIVATE PNG::PNG echocube_warnings)
  # The generator always runs optimised and without sanitizers: its output must not
  # depend on how the rest is built, nor on whether the target fuses multiply-adds.
  target_compile_options(echocube_assetgen PRIVATE -O2 -ffp-contract=off)
  set(ECHOCUBE_ASSETGEN_DEPENDS echocube_assetgen)
endif()

set(ECHOCUBE_GENERATED_ASSET_SOURCES ${ECHOCUBE_GENERATED_DIR}/artwork_tables.cpp)
add_custom_command(
  OUTPUT ${ECHOCUBE_GENERATED_ASSET_SOURCES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ECHOCUBE_GENERATED_DIR}
  COMMAND echocube_assetgen ${ECHOCUBE_GENERATED_DIR}/artwork_tables.cpp
  DEPENDS ${ECHOCUBE_ASSETGEN_DEPENDS}
  COMMENT "Generating the built-in artwork"
  VERBATIM)
