#!/usr/bin/env bash
# The guard of the layers (cmake/Brisklet.cmake) on a project of four modules small enough to
# configure and build in a second: whatever the table or the links do not allow fails, at
# configure time (the table, over the whole link closure; Qt) or at compile time (the include
# roots), and the project as it stands builds.
#   layering_test.sh <cmake/Brisklet.cmake> <C++ compiler> <work folder>
set -euo pipefail
guard=$1 cxx=$2 work=$3
rm -rf "$work"; mkdir -p "$work"
src=$work/src build=$work/build
mkdir -p "$src"/{platform/image,low,mid,high,app}

# platform (with its image library, the one that may link Qt) <- low <- mid <- high <- app.
# low/ holds two libraries: low_core, the lower, lists its own headers.
# mid links low privately (its header includes nothing of low); high links mid and the
# picture library; app holds a program that must link no Qt and one that may.
cat > "$src/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(layers LANGUAGES CXX)
include($guard)
add_library(Qt6::Gui INTERFACE IMPORTED)  # stands for Qt's library
set(BRISKLET_LAYER_TABLE
  "platform:Qt"
  "low:platform"
  "mid:platform low"
  "high:platform low mid"
  "app:platform low mid high Qt")
if(CASE STREQUAL "terminal_program_reaches_qt")
  list(REMOVE_ITEM BRISKLET_LAYER_TABLE "high:platform low mid")
  list(APPEND BRISKLET_LAYER_TABLE "high:platform low mid Qt")
endif()
if(CASE STREQUAL "table_lists_an_unused_arrow")
  list(APPEND BRISKLET_LAYER_TABLE "mid:platform low high")
  list(REMOVE_ITEM BRISKLET_LAYER_TABLE "mid:platform low")
endif()
if(CASE STREQUAL "table_misses_a_transitive_arrow")
  list(REMOVE_ITEM BRISKLET_LAYER_TABLE "high:platform low mid")
  list(APPEND BRISKLET_LAYER_TABLE "high:platform mid")
endif()
add_compile_definitions(CASE_\${CASE})
foreach(m platform platform/image low mid high app)
  add_subdirectory(\${m})
endforeach()
brisklet_check_layering()
CMAKE
cat > "$src/platform/CMakeLists.txt" <<'CMAKE'
brisklet_library(brisklet_platform_base SOURCES base.cpp)
CMAKE
cat > "$src/platform/image/CMakeLists.txt" <<'CMAKE'
brisklet_library(brisklet_platform_image SOURCES image.cpp
  PUBLIC brisklet_platform_base PRIVATE Qt6::Gui)
CMAKE
cat > "$src/low/CMakeLists.txt" <<'CMAKE'
brisklet_library(low_core SOURCES low_core.cpp HEADERS low_core.h)
brisklet_library(low SOURCES low.cpp PRIVATE low_core brisklet_platform_base)
if(CASE STREQUAL "low_links_high")
  target_link_libraries(low PRIVATE high)
endif()
CMAKE
cat > "$src/mid/CMakeLists.txt" <<'CMAKE'
set(qt "")
if(CASE STREQUAL "mid_links_qt_itself")
  set(qt Qt6::Gui)
endif()
brisklet_library(mid SOURCES mid.cpp PRIVATE low ${qt})
CMAKE
cat > "$src/high/CMakeLists.txt" <<'CMAKE'
brisklet_library(high SOURCES high.cpp PUBLIC mid PRIVATE brisklet_platform_base)
if(CASE STREQUAL "terminal_program_reaches_qt")
  target_link_libraries(high PRIVATE brisklet_platform_image)
endif()
CMAKE
cat > "$src/app/CMakeLists.txt" <<'CMAKE'
brisklet_executable(terminal NO_QT SOURCES terminal.cpp DEPS high)
brisklet_executable(desktop SOURCES desktop.cpp DEPS high brisklet_platform_image)
CMAKE
printf 'int Base() { return 1; }\n' > "$src/platform/base.cpp"
printf '#pragma once\nint Base();\n' > "$src/platform/base.h"
printf '#pragma once\nint Picture();\n' > "$src/platform/image/image.h"
printf '#include "platform/image/image.h"\nint Picture() { return 2; }\n' > "$src/platform/image/image.cpp"
printf '#pragma once\nint Low();\n' > "$src/low/low.h"
printf '#pragma once\nint LowCore();\n' > "$src/low/low_core.h"
cat > "$src/low/low_core.cpp" <<'CPP'
#include "low/low_core.h"
#if defined(CASE_the_lower_library_of_a_folder_includes_the_other)
#include "low/low.h"
#endif
int LowCore() { return 0; }
CPP
cat > "$src/low/low.cpp" <<'CPP'
#include "low/low.h"
#include "platform/base.h"
#if defined(CASE_low_includes_high)
#include "high/high.h"
#endif
#if defined(CASE_low_includes_a_platform_library_it_does_not_link)
#include "platform/image/image.h"
#endif
#include "low/low_core.h"
int Low() { return Base() + LowCore(); }
CPP
printf '#pragma once\nint Mid();\n' > "$src/mid/mid.h"
printf '#include "mid/mid.h"\n#include "low/low.h"\nint Mid() { return Low(); }\n' \
  > "$src/mid/mid.cpp"
printf '#pragma once\n#include "mid/mid.h"\nint High();\n' > "$src/high/high.h"
cat > "$src/high/high.cpp" <<'CPP'
#include "high/high.h"
#include "platform/base.h"
#if defined(CASE_high_includes_what_mid_links_privately)
#include "low/low.h"
#endif
int High() { return Mid() + Base(); }
CPP
printf '#include "high/high.h"\nint main() { return High() == 2 ? 0 : 1; }\n' > "$src/app/terminal.cpp"
printf '#include "high/high.h"\n#include "platform/image/image.h"\nint main() { return High() + Picture() == 4 ? 0 : 1; }\n' \
  > "$src/app/desktop.cpp"

failures=0
# expect <case> <configure|build|pass> [text the failure must show]
expect() {
  local case=$1 stage=$2 text=${3:-} out rc=0
  out=$(cmake -S "$src" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCASE="$case" 2>&1) || rc=$?
  if [ $rc -eq 0 ]; then
    [ "$stage" = configure ] && { echo "FAIL $case: configured, should not have"; failures=$((failures + 1)); return; }
    out=$(cmake --build "$build" 2>&1) || rc=$?
    if [ $rc -eq 0 ]; then
      [ "$stage" = pass ] && { echo "ok   $case: builds"; return; }
      echo "FAIL $case: built, should not have"; failures=$((failures + 1)); return
    fi
    [ "$stage" = build ] || { echo "FAIL $case: build failed:"; echo "$out"; failures=$((failures + 1)); return; }
  elif [ "$stage" != configure ]; then
    echo "FAIL $case: configure failed:"; echo "$out"; failures=$((failures + 1)); return
  fi
  # CMake wraps its messages: compare with the lines joined.
  if ! tr -s ' \n' '  ' <<<"$out" | grep -qF -- "$text"; then
    echo "FAIL $case: failed at $stage, but without \"$text\":"; echo "$out"; failures=$((failures + 1)); return
  fi
  echo "ok   $case: refused at $stage ($text)"
}

expect as_it_stands pass
expect low_includes_high build "high/high.h: No such file or directory"
expect the_lower_library_of_a_folder_includes_the_other build "low/low.h: No such file or directory"
expect high_includes_what_mid_links_privately build "low/low.h: No such file or directory"
expect low_includes_a_platform_library_it_does_not_link build \
  "platform/image/image.h: No such file or directory"
expect low_links_high configure "low -> high: low/ may use only: platform"
expect table_misses_a_transitive_arrow configure "high -> mid -> low: high/ may use only"
expect mid_links_qt_itself configure "mid links Qt6::Gui: only platform/qt, platform/image"
expect terminal_program_reaches_qt configure \
  "terminal -> high -> brisklet_platform_image -> Qt6::Gui: terminal must link no Qt library"
expect table_lists_an_unused_arrow configure "lets mid/ use high, but no target of mid/ links it"
expect as_it_stands pass
[ $failures -eq 0 ]
