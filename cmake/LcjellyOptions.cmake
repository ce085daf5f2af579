# SPDX-License-Identifier: MIT
# Compiler flags shared by every target of the project.
find_package(Threads REQUIRED)

add_library(lcjelly_flags INTERFACE)
target_compile_options(lcjelly_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wshadow -Wformat=2 -Wundef -Wcast-qual
  -Wnull-dereference -Wmissing-declarations -ffunction-sections -fdata-sections
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -Wold-style-cast -Wnon-virtual-dtor>
  $<$<BOOL:${LCJELLY_WERROR}>:-Werror>)

# Flags for the tests and tools, which may use the full C++ runtime.
add_library(lcjelly_test_flags INTERFACE)
# GCC 12 reports false -Wrestrict positives inside std::string at -O3.
target_compile_options(lcjelly_test_flags INTERFACE -Wall -Wextra
  -Wno-missing-field-initializers $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>
  $<$<BOOL:${LCJELLY_WERROR}>:-Werror>)

if(LCJELLY_SANITIZE)
  set(_san "-fsanitize=${LCJELLY_SANITIZE}")
  add_compile_options(${_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(${_san})
endif()

include(${CMAKE_CURRENT_LIST_DIR}/LcjellyHardening.cmake)
