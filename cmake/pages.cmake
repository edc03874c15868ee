# The page files the generator (tools/recomp) writes into a folder: table.cpp and
# pages_01.cpp ... pages_48.cpp, as many as rc_pageFiles in tools/recomp/emit.h. The files
# past those a program needs hold no code.
set(VLT_PAGE_FILES 48)
# The options the page files compile with, after the build type's: their code is calls and
# branches for the most part, and the release build's -O3 costs much compile time for no
# speed over -O2.
set(VLT_PAGE_OPTIONS $<$<CONFIG:Release>:-O2>)

# vlt_page_sources(VAR DIR) sets VAR to table.cpp and the page files in DIR, which compile
# with VLT_PAGE_OPTIONS.
function(vlt_page_sources var dir)
  set(srcs ${dir}/table.cpp)
  foreach(i RANGE 1 ${VLT_PAGE_FILES})
    if(i LESS 10)
      set(i 0${i})
    endif()
    list(APPEND srcs ${dir}/pages_${i}.cpp)
  endforeach()
  set_source_files_properties(${srcs} PROPERTIES COMPILE_OPTIONS "${VLT_PAGE_OPTIONS}")
  set(${var} ${srcs} PARENT_SCOPE)
endfunction()
