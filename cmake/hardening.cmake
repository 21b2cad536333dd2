# Debian's hardening flags (what dpkg-buildflags gives with hardening=+all).
# For every target: the stack protector and stack-clash checks, position-
# independent executables, and relocations made read-only and bound at
# start-up (relro, now).  Fortified string and memory functions for the
# libraries and the programs (travkit_fortify, called once every target is
# defined): with optimisation only, which the checks need (an unoptimised
# build would warn); the tests leave them out, as their unchecked calls that
# set up fixtures would all warn.  (-Werror=format-security is left out: it
# refuses a format forwarded through a variadic template without arguments.)
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-fstack-protector-strong -fstack-clash-protection)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|i.86")
  add_compile_options(-fcf-protection)
endif()
add_link_options(-Wl,-z,relro -Wl,-z,now)

function(travkit_fortify)
  foreach(target ${ARGN})
    if(TARGET ${target})
      target_compile_options(${target} PRIVATE
        "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    endif()
  endforeach()
endfunction()
