# SPDX-License-Identifier: MIT
# The distribution's hardening for shipped builds (LCJELLY_HARDENING, on in the
# release presets). Set at directory scope before any target exists, so every
# target of the project - and every one added later - is built with it.
#
#   -fstack-protector-strong, -fstack-clash-protection, -fcf-protection
#   -D_FORTIFY_SOURCE=3 (2 where the compiler or C library lacks level 3)
#   -Wformat -Werror=format-security
#   position-independent code, PIE executables
#   -z relro -z now for every executable and shared library
#
# Optimisation stays the build type's own: the speed figures are measured
# there. Fortification needs an optimising build, so a Debug configuration
# leaves it out rather than warn.
if(NOT LCJELLY_HARDENING)
  return()
endif()
if(LCJELLY_SANITIZE)
  message(FATAL_ERROR "LCJELLY_HARDENING is for shipped builds, not with LCJELLY_SANITIZE")
endif()

include(CheckCCompilerFlag)
include(CheckCSourceCompiles)
include(CheckPIESupported)

set(_harden_flags -fstack-protector-strong -Wformat -Werror=format-security)
foreach(flag IN ITEMS -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "LCJELLY_HAS${flag}" var)
  check_c_compiler_flag(${flag} ${var})
  if(${var})
    list(APPEND _harden_flags ${flag})
  endif()
endforeach()

# Level 3 only where the C library honours it with this compiler (glibc
# 2.34 and later, gcc 12 or clang 9 and later); otherwise level 2.
set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
check_c_source_compiles([[
#include <stdio.h>
#if !defined __USE_FORTIFY_LEVEL || __USE_FORTIFY_LEVEL < 3
#error no fortify level 3
#endif
int main(void) { return 0; }
]] LCJELLY_HAS_FORTIFY3)
unset(CMAKE_REQUIRED_FLAGS)
if(LCJELLY_HAS_FORTIFY3)
  set(_fortify 3)
else()
  set(_fortify 2)
endif()

# -U first: a compiler or a packaging flag set may already define it, and a
# second definition with another value is a warning (an error with -Werror).
add_compile_options(${_harden_flags}
  "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=${_fortify}>")
add_link_options("LINKER:-z,relro" "LINKER:-z,now")

check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# What scripts/check-hardening.sh expects in every compile command.
set(LCJELLY_HARDENING_FLAGS ${_harden_flags} -D_FORTIFY_SOURCE=${_fortify})
string(REPLACE ";" " " _shown "${_harden_flags}")
message(STATUS "Hardening: ${_shown} -D_FORTIFY_SOURCE=${_fortify} -fPIE/-pie -z relro -z now")
