# The page files the generator (tools/recomp) writes into a folder: table.cpp and
# pages_01.cpp ... pages_48.cpp, as many as rc_pageFiles in tools/recomp/emit.h, or as many
# more as a program needs. Each is a source of the target that links it, so that each
# compiles in a build step of its own and the build's job count applies to all of them. The
# build tells the generator how many it compiles (--files), and the generator refuses pages
# that need more, so that none is left out. The files past those a program needs hold no code.
set(VLT_PAGE_FILES 48)
# The options the page files compile with, after the build type's: their code is calls and
# branches for the most part, and the release build's -O3 costs much compile time for no
# speed over -O2. Vectorizing and aligning labels and loops only add bytes to their straight
# code, which must fit the instruction cache; so do the copies of blocks that block ordering
# and jump threading make to straighten a path, which the pages' many short paths do not
# repay (11 % fewer instruction-cache misses for under 1 % more instructions).
set(VLT_PAGE_GCC_OPTIONS -fno-tree-vectorize -falign-labels=1 -falign-jumps=1 -falign-loops=1
  -freorder-blocks-algorithm=simple --param=max-jump-thread-duplication-stmts=2)
set(VLT_PAGE_OPTIONS $<$<CONFIG:Release>:-O2> $<$<CXX_COMPILER_ID:GNU>:${VLT_PAGE_GCC_OPTIONS}>)

# vlt_page_sources(VAR DIR [FILES n | NAMES names...]) sets VAR to table.cpp and the page
# files in DIR, which compile with VLT_PAGE_OPTIONS: the n first ones (default
# VLT_PAGE_FILES), or those NAMES gives (from vlt_list_page_files). It sets VAR_ARGS to the
# generator's arguments that make it write exactly these files, in the plain form in a build
# without fast paths (VLT_PLAIN).
function(vlt_page_sources var dir)
  cmake_parse_arguments(P "" "FILES" "NAMES" ${ARGN})
  if(NOT P_NAMES)
    if(NOT P_FILES)
      set(P_FILES ${VLT_PAGE_FILES})
    endif()
    foreach(i RANGE 1 ${P_FILES})
      if(i LESS 10)
        set(i 0${i})
      endif()
      list(APPEND P_NAMES pages_${i}.cpp)
    endforeach()
  endif()
  set(srcs ${dir}/table.cpp)
  foreach(name IN LISTS P_NAMES)
    list(APPEND srcs ${dir}/${name})
  endforeach()
  set_source_files_properties(${srcs} PROPERTIES COMPILE_OPTIONS "${VLT_PAGE_OPTIONS}")
  list(LENGTH P_NAMES count)
  set(${var} ${srcs} PARENT_SCOPE)
  set(form)
  if(VLT_PLAIN)
    set(form --plain)
  endif()
  set(${var}_ARGS --files ${count} ${form} PARENT_SCOPE)
endfunction()

# The generator's sources whole, with the headers they include (tools/recomp/CMakeLists.txt
# builds them as its libraries).
set(VLT_RECOMP_SOURCES
  tools/recomp/main.cpp tools/recomp/program.cpp tools/recomp/emit.cpp tools/recomp/entries.cpp
  snes/opcodes.cpp snes/rom_header.cpp src/app/rom_check.cpp src/platform/files.cpp
  src/platform/posix/file_calls.cpp)
set(VLT_RECOMP_HEADERS
  tools/recomp/emit.h tools/recomp/entries.h tools/recomp/program.h snes/opcodes.h snes/rom_header.h
  snes/cart.h snes/statehandler.h src/app/rom_check.h src/platform/platform.h
  src/platform/files_system.h)

# vlt_page_lister(VAR) sets VAR to a generator that runs now, while the build is configured:
# VLT_RECOMP_EXE where it is given (a cross build's), else one compiled from the sources at
# configure time (again only when one of them changes), or to nothing when none can be had.
# The build is configured again when that generator changes.
function(vlt_page_lister var)
  set(${var} "" PARENT_SCOPE)
  if(VLT_RECOMP_EXE)
    if(NOT EXISTS ${VLT_RECOMP_EXE})
      return()
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VLT_RECOMP_EXE})
    set(${var} ${VLT_RECOMP_EXE} PARENT_SCOPE)
    return()
  endif()
  if(CMAKE_CROSSCOMPILING)
    return()
  endif()
  set(files)
  set(hashes "${CMAKE_CXX_COMPILER} ${CMAKE_CXX_COMPILER_VERSION}\n")
  foreach(f IN LISTS VLT_RECOMP_SOURCES VLT_RECOMP_HEADERS)
    list(APPEND files ${CMAKE_SOURCE_DIR}/${f})
    file(SHA256 ${CMAKE_SOURCE_DIR}/${f} h)
    string(APPEND hashes "${h} ${f}\n")
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${files})
  set(dir ${CMAKE_BINARY_DIR}/page_lister)
  set(exe ${dir}/recomp)
  set(stamp ${dir}/sources.txt)
  if(EXISTS ${exe} AND EXISTS ${stamp})
    file(READ ${stamp} built)
    if(built STREQUAL hashes)
      set(${var} ${exe} PARENT_SCOPE)
      return()
    endif()
  endif()
  find_package(ZLIB QUIET)
  if(NOT ZLIB_FOUND)
    return()
  endif()
  file(REMOVE ${exe} ${stamp})
  set(srcs)
  foreach(f IN LISTS VLT_RECOMP_SOURCES)
    list(APPEND srcs ${CMAKE_SOURCE_DIR}/${f})
  endforeach()
  message(STATUS "Compiling the page generator to count the page files")
  try_compile(built ${dir}/build SOURCES ${srcs}
    COMPILE_DEFINITIONS -O1 -I${CMAKE_SOURCE_DIR}/tools/recomp -I${CMAKE_SOURCE_DIR}/snes -I${CMAKE_SOURCE_DIR}/src
    LINK_LIBRARIES ZLIB::ZLIB
    CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF
    OUTPUT_VARIABLE log
    COPY_FILE ${exe})
  if(NOT built)
    message(WARNING "The page generator did not compile at configure time:\n${log}")
    return()
  endif()
  file(WRITE ${stamp} "${hashes}")
  set(${var} ${exe} PARENT_SCOPE)
endfunction()

# vlt_list_page_files(VAR ARGS args... DEPENDS files...) sets VAR to the names of the page
# files that the generator writes when it is run with ARGS (its image, entry data and
# coverage), which must exist now. The build is configured again when one of the files
# DEPENDS names changes, so that the next build compiles the files that its generator run
# will write. Where no generator runs at configure time, or it refuses its inputs, VAR is
# the VLT_PAGE_FILES first names, and the build's generator run says what is wrong.
function(vlt_list_page_files var)
  cmake_parse_arguments(L "" "" "ARGS;DEPENDS" ${ARGN})
  foreach(f IN LISTS L_DEPENDS)
    # A missing one would configure the build again every time; the generator's run says it is missing.
    if(EXISTS ${f})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${f})
    endif()
  endforeach()
  set(${var} "" PARENT_SCOPE)
  vlt_page_lister(lister)
  if(NOT lister)
    message(WARNING "No page generator runs at configure time, so the build compiles ${VLT_PAGE_FILES} page "
                    "files; the generator says so when the pages need more")
    return()
  endif()
  execute_process(COMMAND ${lister} --list-files --files ${VLT_PAGE_FILES} ${L_ARGS}
                  RESULT_VARIABLE r OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT r EQUAL 0 OR NOT out MATCHES "^(pages_[0-9]+\\.cpp\n)+$")
    message(STATUS "The page generator refused its inputs at configure time, so the build compiles "
                   "${VLT_PAGE_FILES} page files:\n${err}")
    return()
  endif()
  string(REGEX REPLACE "\n$" "" out "${out}")
  string(REPLACE "\n" ";" names "${out}")
  set(${var} ${names} PARENT_SCOPE)
endfunction()
