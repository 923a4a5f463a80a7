# The artwork generator: a host program built and run at build time. It writes the
# artwork tables as C++ source into the build tree and fails the build if any
# constraint on them is broken. Nothing it makes is committed.
file(GLOB ECHOCUBE_ASSETGEN_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/generator/*.cpp)
set(ECHOCUBE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
if(NOT ECHOCUBE_ASSETGEN_SOURCES)
  set(ECHOCUBE_GENERATED_ASSET_SOURCES "")
  return()
endif()
# It writes its output through the hosts' temporary-name-and-rename file.
add_executable(echocube_assetgen ${ECHOCUBE_ASSETGEN_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/../host/output_file.cpp ${CMAKE_CURRENT_LIST_DIR}/../host/stop.cpp)
target_include_directories(echocube_assetgen PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(echocube_assetgen PRIVATE echocube_warnings)
# The generator always runs optimised and without sanitizers: its output must not
# depend on how the rest is built, nor on whether the target fuses multiply-adds.
target_compile_options(echocube_assetgen PRIVATE -O2 -ffp-contract=off)

set(ECHOCUBE_GENERATED_ASSET_SOURCES ${ECHOCUBE_GENERATED_DIR}/artwork_tables.cpp)
add_custom_command(
  OUTPUT ${ECHOCUBE_GENERATED_ASSET_SOURCES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ECHOCUBE_GENERATED_DIR}
  COMMAND echocube_assetgen ${ECHOCUBE_GENERATED_DIR}/artwork_tables.cpp
  DEPENDS echocube_assetgen
  COMMENT "Generating the built-in artwork"
  VERBATIM)
