# Helpers shared by every folder's CMakeLists.txt, and the guard of the layers.
#
# Each top-level folder is a module; a sub-folder that declares MODULE (download/windows,
# app/core) is a module of its own. Every library has its own include root,
# <build>/brisklet-include/<folder>/, holding a link to each header of its folder (sub-folders
# not included; only its own HEADERS for the lower of two libraries in one folder), and
# publishes it to whoever links the library. Links are PUBLIC only where the
# library's headers include the dependency's headers, else PRIVATE, so a target sees the headers
# of what it links itself and of what those headers need, nothing further down the chain: an
# include the links do not allow does not compile. Which modules may end up in a target's link
# is the table below, checked over each target's whole link closure when configuring.

# The modules each module may use, lowest layers first: every module that ends up in the link of
# one of its targets, directly or through other libraries. "Qt" stands for Qt's libraries.
# Nothing points up; a module not in the table (tests, fuzz, bench) may use everything. Every
# arrow here exists: configuring fails on one that no target uses.
set(BRISKLET_LAYER_TABLE
  "platform:Qt"
  "resources:platform"
  "text:platform"
  "pool:platform"
  "json:platform"
  "server:platform"
  "ui:platform Qt"
  "net:platform text"
  "download:platform resources pool"
  "manager:platform resources pool download"
  "download-windows:platform resources pool download"
  "app-core:platform pool download"
  "services:platform text pool net json download app-core"
  "intake:platform resources text pool net json ui download download-windows app-core services Qt"
  "app:platform resources text pool net json ui server download download-windows app-core services intake Qt"
  "frontend:platform resources text pool net json ui server download download-windows app-core services intake app Qt")

# The include root of a library of `folder` (relative to the project): a directory with a link to
# each header directly in the folder, or only to `headers` when given (the library `name` is the
# lower of two in one folder), made anew at each configure (a header added or removed configures
# again).
function(brisklet_include_root folder name headers out_root)
  string(REPLACE "/" "-" key "${folder}")
  if(headers)
    set(key "${key}--${name}")
  endif()
  set(root ${PROJECT_BINARY_DIR}/brisklet-include/${key})
  get_property(made GLOBAL PROPERTY BRISKLET_ROOT_MADE_${key})
  if(NOT made)
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root}/${folder})
    if(NOT headers)
      file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/${folder}
           ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    endif()
    foreach(header ${headers})
      if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${folder}/${header})
        message(FATAL_ERROR "${name}: no header ${folder}/${header}")
      endif()
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder}/${header} ${root}/${folder}/${header}
           SYMBOLIC)
    endforeach()
    set_property(GLOBAL PROPERTY BRISKLET_ROOT_MADE_${key} TRUE)
  endif()
  set(${out_root} ${root} PARENT_SCOPE)
endfunction()

# The folder of the current CMakeLists.txt (relative to the project) and its module: the
# top-level folder, or `module` when given.
macro(brisklet_folder_module out_folder out_module module)
  file(RELATIVE_PATH ${out_folder} ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" ${out_module} "${${out_folder}}")
  if(NOT "${module}" STREQUAL "")
    set(${out_module} ${module})
  endif()
endmacro()

# brisklet_library(NAME [MODULE M] SOURCES ... [HEADERS ...] [PUBLIC ...] [PRIVATE ...]) — a
# static library of its folder's module, or of module M of the table (a sub-folder that is a
# layer of its own). HEADERS: the library's own headers, for the lower of two libraries in one
# folder (its root then holds only these; by default a root holds every header of the folder).
# PUBLIC: the dependencies its headers include (whoever links it sees their headers too);
# PRIVATE: those only its sources include. Checked by brisklet_check_layering().
function(brisklet_library name)
  cmake_parse_arguments(ARG "" "MODULE" "SOURCES;HEADERS;PUBLIC;PRIVATE" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "brisklet_library(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}; "
                        "name the dependencies PUBLIC (those its headers include) or PRIVATE")
  endif()
  brisklet_folder_module(folder module "${ARG_MODULE}")
  brisklet_include_root(${folder} ${name} "${ARG_HEADERS}" root)
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  set_target_properties(${name} PROPERTIES BRISKLET_MODULE ${module} BRISKLET_INCLUDE_ROOT ${root})
  set_property(GLOBAL APPEND PROPERTY BRISKLET_LIBRARIES ${name})
endfunction()

# brisklet_executable(NAME [NO_QT] SOURCES ... [DEPS ...]) — a program or tool of its folder's
# module; it sees the headers of its whole top-level folder. NO_QT: no Qt library may end up in
# its link (checked over the whole link closure).
function(brisklet_executable name)
  cmake_parse_arguments(ARG "NO_QT" "" "SOURCES;DEPS" ${ARGN})
  brisklet_folder_module(folder module "")
  set(root ${PROJECT_BINARY_DIR}/brisklet-include/all-${module})
  if(NOT EXISTS ${root}/${module})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${module} ${root}/${module} SYMBOLIC)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${root})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES BRISKLET_MODULE ${module} BRISKLET_NO_QT ${ARG_NO_QT})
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

function(brisklet_allowed_modules module out_allowed out_listed)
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
  set(${out_allowed} "${found}" PARENT_SCOPE)
  set(${out_listed} ${listed} PARENT_SCOPE)
endfunction()

# The module a link item stands for: a brisklet library's module, "Qt" for Qt's libraries, ""
# for anything else (the system's libraries, GoogleTest).
function(brisklet_item_module item out)
  set(result "")
  if(item MATCHES "^Qt6?::")
    set(result Qt)
  elseif(TARGET ${item})
    get_target_property(m ${item} BRISKLET_MODULE)
    if(m)
      set(result ${m})
    endif()
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The direct link items of `item`: a target's own links (LINK_LIBRARIES of ours, the interface of
# an imported one), generator expressions but $<LINK_ONLY:…> left out.
function(brisklet_direct_links item out)
  set(result "")
  if(TARGET ${item})
    get_target_property(imported ${item} IMPORTED)
    get_target_property(type ${item} TYPE)
    set(raw "")
    if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(raw ${item} LINK_LIBRARIES)
    else()
      get_target_property(raw ${item} INTERFACE_LINK_LIBRARIES)
    endif()
    if(NOT raw)
      set(raw "")
    endif()
    foreach(dep ${raw})
      if(dep MATCHES "^\\$<LINK_ONLY:([^$<>]+)>$")
        set(dep ${CMAKE_MATCH_1})
      endif()
      if(dep AND NOT dep MATCHES "[$<>]")
        list(APPEND result ${dep})
      endif()
    endforeach()
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Walks the whole link closure of `target` breadth first; sets <prefix>_items (every item
# reached) and, for each, <prefix>_via_<id> (the item it was reached from), so a report can show
# the chain.
function(brisklet_link_closure target prefix)
  set(queue ${target})
  set(seen ${target})
  while(queue)
    list(POP_FRONT queue item)
    brisklet_direct_links(${item} deps)
    foreach(dep ${deps})
      if(NOT dep IN_LIST seen)
        list(APPEND seen ${dep})
        list(APPEND queue ${dep})
        string(MAKE_C_IDENTIFIER "${dep}" id)
        set(${prefix}_via_${id} ${item} PARENT_SCOPE)
      endif()
    endforeach()
  endwhile()
  list(REMOVE_ITEM seen ${target})
  set(${prefix}_items ${seen} PARENT_SCOPE)
endfunction()

# "target -> a -> b -> item", from the via-links of brisklet_link_closure.
macro(brisklet_chain target prefix item out)
  set(${out} ${item})
  set(_at ${item})
  while(NOT _at STREQUAL ${target})
    string(MAKE_C_IDENTIFIER "${_at}" _id)
    set(_at ${${prefix}_via_${_id}})
    set(${out} "${_at} -> ${${out}}")
  endwhile()
endmacro()

# Fails the configure step when
# - a module ends up in a target's link (directly or through other libraries) that the table
#   does not allow its module;
# - a library other than platform/qt and platform/image links Qt itself, a library but
#   platform/qt has the Qt backend (platform/qt) anywhere in its link, or a program made NO_QT
#   has any Qt library in its link;
# - the table lists an arrow that no target has.
# Targets of modules not in the table (tests, fuzz, bench) see the include roots of every
# library in their link.
function(brisklet_check_layering)
  get_property(libs GLOBAL PROPERTY BRISKLET_LIBRARIES)
  get_property(exes GLOBAL PROPERTY BRISKLET_EXECUTABLES)
  set(used_modules "")
  foreach(target ${libs} ${exes})
    get_target_property(module ${target} BRISKLET_MODULE)
    brisklet_allowed_modules(${module} allowed listed)
    get_target_property(direct ${target} LINK_LIBRARIES)
    if(target IN_LIST libs AND NOT target MATCHES "^brisklet_platform_(qt|image)$")
      foreach(dep ${direct})
        if(dep MATCHES "^Qt6?::")
          message(FATAL_ERROR "${target} links ${dep}: only platform/qt, platform/image and the "
                              "programs may link Qt")
        endif()
      endforeach()
    endif()
    get_target_property(no_qt ${target} BRISKLET_NO_QT)
    brisklet_link_closure(${target} closure)
    foreach(item ${closure_items})
      brisklet_item_module(${item} item_module)
      if(item STREQUAL "brisklet_platform_qt" AND target IN_LIST libs)
        brisklet_chain(${target} closure ${item} chain)
        message(FATAL_ERROR "${chain}: only the programs may link the Qt backend")
      endif()
      if(no_qt AND item_module STREQUAL "Qt")
        brisklet_chain(${target} closure ${item} chain)
        message(FATAL_ERROR "${chain}: ${target} must link no Qt library")
      endif()
      if(NOT listed)
        if(TARGET ${item})
          get_target_property(item_root ${item} BRISKLET_INCLUDE_ROOT)
          if(item_root)
            set_property(TARGET ${target} APPEND PROPERTY INCLUDE_DIRECTORIES ${item_root})
          endif()
        endif()
        continue()
      endif()
      if(item_module STREQUAL "" OR item_module STREQUAL module)
        continue()
      endif()
      if(NOT item_module IN_LIST allowed)
        brisklet_chain(${target} closure ${item} chain)
        message(FATAL_ERROR "${chain}: ${module}/ may use only: ${allowed} "
                            "(BRISKLET_LAYER_TABLE in cmake/Brisklet.cmake)")
      endif()
      list(APPEND used_modules "${module}>${item_module}")
    endforeach()
  endforeach()
  # Arrows of the table that no target has: the table says more than the build does.
  foreach(row ${BRISKLET_LAYER_TABLE})
    string(REPLACE ":" ";" parts "${row}")
    list(GET parts 0 module)
    brisklet_allowed_modules(${module} allowed listed)
    foreach(other ${allowed})
      if(NOT "${module}>${other}" IN_LIST used_modules)
        message(FATAL_ERROR "BRISKLET_LAYER_TABLE lets ${module}/ use ${other}, but no target of "
                            "${module}/ links it: trim the table (cmake/Brisklet.cmake)")
      endif()
    endforeach()
  endforeach()
endfunction()
