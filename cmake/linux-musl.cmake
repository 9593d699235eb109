# What the two toolchain files of the static Linux builds share
# (x86_64-linux-musl.cmake, aarch64-linux-musl.cmake): programs linked
# statically with Debian's musl C library (musl-dev; musl-dev:arm64 for
# 64-bit ARM), compiled by Debian's GNU g++ with its own C++ headers. The
# including file sets hashpin_gnu, the target triplet of those compilers, and
# hashpin_musl, musl's.
#
# Debian has no C++ compiler for musl. The GNU one does the job: its C headers
# are swapped for musl's (-nostdinc, then the C++ headers, the compiler's own
# and musl's), and its start files and C library for musl's (the link rule
# below). The program uses only the header-only parts of the C++ library,
# whose configuration for glibc asks for one macro that musl lacks
# (musl/glibc-compat.h). Nothing else is built for musl: the compiler's
# static C++ library is built for glibc, and the tests that would need it
# run from programs of this machine (tests/static.cmake).
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_CXX_COMPILER NAMES ${hashpin_gnu}-g++ REQUIRED)

set(hashpin_musl_lib /usr/lib/${hashpin_musl})
set(hashpin_musl_include /usr/include/${hashpin_musl})
if(NOT EXISTS "${hashpin_musl_lib}/libc.a" OR NOT EXISTS "${hashpin_musl_include}/stdio.h")
  message(FATAL_ERROR "musl's static C library for ${hashpin_musl} not found in ${hashpin_musl_lib}: "
    "install musl-dev (for 64-bit ARM: dpkg --add-architecture arm64, apt-get update, musl-dev:arm64)")
endif()

# The compiler's C++ header folders, in its own order, and its own headers
# (stddef.h, the vector intrinsics).
execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -xc++ -E -v /dev/null
  OUTPUT_QUIET ERROR_VARIABLE hashpin_search RESULT_VARIABLE hashpin_status)
execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=include
  OUTPUT_VARIABLE hashpin_gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=crtbeginS.o
  OUTPUT_VARIABLE hashpin_crtbegin OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(hashpin_gcc_lib "${hashpin_crtbegin}" DIRECTORY)
string(REPLACE "\n" ";" hashpin_search "${hashpin_search}")
set(hashpin_cxx_includes "")
foreach(line IN LISTS hashpin_search)
  if(line MATCHES "^ (/.*/c\\+\\+/.*)$")
    get_filename_component(dir "${CMAKE_MATCH_1}" ABSOLUTE)
    string(APPEND hashpin_cxx_includes " -isystem ${dir}")
  endif()
endforeach()
if(NOT hashpin_status EQUAL 0 OR hashpin_cxx_includes STREQUAL "" OR NOT EXISTS "${hashpin_gcc_lib}/crtendS.o")
  message(FATAL_ERROR "could not find the C++ headers and start files of ${CMAKE_CXX_COMPILER}")
endif()

set(hashpin_compat "${CMAKE_CURRENT_LIST_DIR}/musl")
set(hashpin_musl_includes "-isystem ${hashpin_gcc_include} -isystem ${hashpin_musl_include} -include ${hashpin_compat}/glibc-compat.h")

# Position-independent (static-pie), so that the address-space randomisation
# of the system applies to the program, where musl has the start file for it
# (rcrt1.o); a plain static program elsewhere. HASHPIN_STATIC tells the
# project (CMakeLists.txt) and the packaging test which one it is.
if(EXISTS "${hashpin_musl_lib}/rcrt1.o")
  set(HASHPIN_STATIC static-pie)
  set(hashpin_pic -fPIE)
  set(hashpin_start "${hashpin_musl_lib}/rcrt1.o ${hashpin_musl_lib}/crti.o ${hashpin_gcc_lib}/crtbeginS.o")
  set(hashpin_end "${hashpin_gcc_lib}/crtendS.o ${hashpin_musl_lib}/crtn.o")
else()
  set(HASHPIN_STATIC static)
  set(hashpin_pic "")
  set(hashpin_start "${hashpin_musl_lib}/crt1.o ${hashpin_musl_lib}/crti.o ${hashpin_gcc_lib}/crtbeginT.o")
  set(hashpin_end "${hashpin_gcc_lib}/crtend.o ${hashpin_musl_lib}/crtn.o")
endif()
set(CMAKE_CXX_FLAGS_INIT "-nostdinc ${hashpin_cxx_includes} ${hashpin_musl_includes} ${hashpin_pic}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-${HASHPIN_STATIC} -nostdlib -L${hashpin_musl_lib}")
# musl's start files around the objects; libgcc and musl's C library after
# them, as one group. No C++ library: the program needs none, and the
# compiler's, built for glibc, would not work here, so a program that came to
# need it fails to link rather than to run.
set(hashpin_libs "-Wl,--start-group -lgcc -lgcc_eh ${hashpin_musl_lib}/libc.a -Wl,--end-group")
set(CMAKE_CXX_LINK_EXECUTABLE
  "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> ${hashpin_start} <OBJECTS> -o <TARGET> <LINK_LIBRARIES> ${hashpin_libs} ${hashpin_end}")

# Headers and libraries of the target only; programs (cmake, bash) of the host.
set(CMAKE_FIND_ROOT_PATH /usr/${hashpin_musl} ${hashpin_musl_lib})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The static packages (packaging.cmake): a tarball and an RPM for this
# processor, named by it (x86_64, aarch64).
set(HASHPIN_STATIC_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
