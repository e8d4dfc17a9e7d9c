# Helpers shared by every folder's CMakeLists.txt, and the guard of the layers.
#
# Each top-level folder is a module. A module's headers are reachable only through its include
# root, <build>/include/<module>/<module> (a link to the source folder), which each library of
# the module publishes to whoever links it. So a file can include a header of another module
# only when its target links that module: a missing dependency does not compile. Which
# modules may link which is the table below, checked when configuring.

# The modules each module may use, lowest layers first. Nothing points up; a module not in the
# table (tests, fuzz, bench) may use everything.
set(BRISKLET_LAYER_TABLE
  "platform:"
  "resources:platform"
  "text:platform"
  "pool:platform"
  "json:platform"
  "ui:platform"
  "server:platform"
  "net:platform text pool"
  "download:platform text pool net resources"
  "manager:platform text pool net download"
  "app-core:platform text pool download"
  "services:platform text pool net json app-core"
  "intake:platform text pool net json ui download services app-core"
  "app:platform text pool net json ui download services intake resources server app-core"
  "frontend:platform text pool net json ui download services intake resources server app-core app")

# The module (top-level folder) of the current CMakeLists.txt; makes its include root.
function(brisklet_module out_module out_root)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" module "${rel}")
  set(root ${PROJECT_BINARY_DIR}/include/${module})
  if(NOT EXISTS ${root}/${module})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${module} ${root}/${module} SYMBOLIC)
  endif()
  set(${out_module} ${module} PARENT_SCOPE)
  set(${out_root} ${root} PARENT_SCOPE)
endfunction()

# brisklet_library(NAME [MODULE M] SOURCES ... [DEPS ...]) — a static library of its folder's
# module, or of module M of the table (a layer that shares its folder with another: app-core,
# the state and settings that intake/ and services/ read, below the tray in app/).
# Every brisklet_* library is checked by brisklet_check_layering(): only platform_qt,
# platform_image and the front ends may link Qt, and a module links only what the table allows.
function(brisklet_library name)
  cmake_parse_arguments(ARG "" "MODULE" "SOURCES;DEPS" ${ARGN})
  brisklet_module(module root)
  if(ARG_MODULE)
    set(module ${ARG_MODULE})
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES BRISKLET_MODULE ${module})
  set_property(GLOBAL APPEND PROPERTY BRISKLET_LIBRARIES ${name})
endfunction()

# brisklet_executable(NAME SOURCES ... [DEPS ...]) — a program or tool of its folder's module.
function(brisklet_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  brisklet_module(module root)
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${root})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES BRISKLET_MODULE ${module})
  set_property(GLOBAL APPEND PROPERTY BRISKLET_EXECUTABLES ${name})
endfunction()

# brisklet_test(NAME SOURCES ... [DEPS ...] [LABELS ...]) — a GoogleTest executable whose
# cases ctest runs one by one. Tests labelled "tsan" also run under ThreadSanitizer
# (make tsan).
function(brisklet_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  brisklet_executable(${name} SOURCES ${ARG_SOURCES}
    DEPS ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
endfunction()

function(brisklet_allowed_modules module out)
  set(found "")
  set(listed FALSE)
  foreach(row ${BRISKLET_LAYER_TABLE})
    string(REPLACE ":" ";" parts "${row}")
    list(GET parts 0 key)
    if(key STREQUAL module)
      set(listed TRUE)
      list(LENGTH parts n)
      if(n GREATER 1)
        list(GET parts 1 allowed)
        string(REPLACE " " ";" found "${allowed}")
      endif()
    endif()
  endforeach()
  if(NOT listed)
    set(found "*")
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Fails the configure step when a target links a module the table does not allow it, or when a
# library of the system (anything but platform_qt) links Qt.
function(brisklet_check_layering)
  get_property(libs GLOBAL PROPERTY BRISKLET_LIBRARIES)
  get_property(exes GLOBAL PROPERTY BRISKLET_EXECUTABLES)
  foreach(target ${libs} ${exes})
    get_target_property(module ${target} BRISKLET_MODULE)
    brisklet_allowed_modules(${module} allowed)
    get_target_property(deps ${target} LINK_LIBRARIES)
    if(NOT deps)
      continue()
    endif()
    foreach(dep ${deps})
      if((dep MATCHES "^Qt6?::" OR dep STREQUAL "brisklet_platform_qt")
         AND target IN_LIST libs AND NOT target MATCHES "^brisklet_platform_(qt|image)$")
        message(FATAL_ERROR "${target} links ${dep}: only platform/qt, platform/image and the "
                            "front ends may use Qt")
      endif()
      if(NOT TARGET ${dep} OR NOT dep IN_LIST libs OR allowed STREQUAL "*")
        continue()
      endif()
      get_target_property(dep_module ${dep} BRISKLET_MODULE)
      if(NOT dep_module STREQUAL module AND NOT dep_module IN_LIST allowed)
        message(FATAL_ERROR "${target} (${module}/) links ${dep} (${dep_module}/): "
                            "${module}/ may use only: ${allowed} (cmake/Brisklet.cmake)")
      endif()
    endforeach()
  endforeach()
endfunction()
