# The page files the generator (tools/recomp) writes into a folder: table.cpp and
# pages_01.cpp ... pages_48.cpp, as many as rc_pageFiles in tools/recomp/emit.h, which the
# build lists. The files past those a program needs hold no code. A program that needs more
# files than the build lists gets them too, named in extra_pages.txt; they are compiled,
# with the command of the last listed file and each in a build step of its own, into an
# archive of their own (vlt_link_extra_pages, extra_pages.cmake).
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

# vlt_page_sources(VAR DIR [FILES n]) sets VAR to table.cpp, the n listed page files in DIR
# (default VLT_PAGE_FILES; the generator must be told the same with --files), which compile
# with VLT_PAGE_OPTIONS, and extra_pages.txt: the outputs of the generator's run.
function(vlt_page_sources var dir)
  cmake_parse_arguments(P "" "FILES" "" ${ARGN})
  if(NOT P_FILES)
    set(P_FILES ${VLT_PAGE_FILES})
  endif()
  set(srcs ${dir}/table.cpp)
  foreach(i RANGE 1 ${P_FILES})
    if(i LESS 10)
      set(i 0${i})
    endif()
    list(APPEND srcs ${dir}/pages_${i}.cpp)
    set(last ${dir}/pages_${i}.cpp)
  endforeach()
  set_source_files_properties(${srcs} PROPERTIES COMPILE_OPTIONS "${VLT_PAGE_OPTIONS}")
  string(MAKE_C_IDENTIFIER "${dir}" id)
  set_property(GLOBAL PROPERTY VLT_PAGE_TEMPLATE_${id} ${last})
  set(${var} ${srcs} ${dir}/extra_pages.txt PARENT_SCOPE)
endfunction()

# The build steps for the page files beyond the listed ones in a folder: each compiles one
# of them, so that the build's job count applies to them too (with more files than steps,
# each step compiles every VLT_EXTRA_PAGE_STEPS-th one).
set(VLT_EXTRA_PAGE_STEPS 16)

# vlt_link_extra_pages(TARGET DIR) links the page files of DIR beyond the listed ones into
# TARGET (an empty archive when there are none). DIR's files come from vlt_page_sources in
# the same folder. A step writes each compiling step's script from extra_pages.txt, the
# steps compile, and a last one archives the objects (extra_pages.cmake).
function(vlt_link_extra_pages target dir)
  string(MAKE_C_IDENTIFIER "${dir}" id)
  get_property(template GLOBAL PROPERTY VLT_PAGE_TEMPLATE_${id})
  if(NOT template)
    message(FATAL_ERROR "vlt_link_extra_pages(${target}): no vlt_page_sources for ${dir}")
  endif()
  set(archive ${dir}/extra_pages.a)
  if(NOT TARGET extra_pages_${id})
    set(objdir ${dir}/extra_objects)
    set(script ${CMAKE_SOURCE_DIR}/cmake/extra_pages.cmake)
    set(args -DLIST=${dir}/extra_pages.txt -DTEMPLATE=${template})
    set(scripts)
    set(marks)
    foreach(k RANGE 1 ${VLT_EXTRA_PAGE_STEPS})
      list(APPEND scripts ${objdir}/slot_${k}.sh)
      list(APPEND marks ${objdir}/slot_${k}.done)
    endforeach()
    add_custom_command(
      OUTPUT ${objdir}/plan.done
      BYPRODUCTS ${scripts}
      COMMAND ${CMAKE_COMMAND} -DMODE=plan ${args} -DDB=${CMAKE_BINARY_DIR}/compile_commands.json
              -DSLOTS=${VLT_EXTRA_PAGE_STEPS} -P ${script}
      COMMAND ${CMAKE_COMMAND} -E touch ${objdir}/plan.done
      DEPENDS ${dir}/extra_pages.txt ${template} ${script} ${CMAKE_BINARY_DIR}/compile_commands.json
      COMMENT "Planning the page files beyond the listed ones in ${dir}"
      VERBATIM)
    foreach(k RANGE 1 ${VLT_EXTRA_PAGE_STEPS})
      add_custom_command(
        OUTPUT ${objdir}/slot_${k}.done
        COMMAND sh ${objdir}/slot_${k}.sh
        DEPENDS ${objdir}/slot_${k}.sh
        DEPFILE ${objdir}/slot_${k}.d
        COMMENT "Compiling page files beyond the listed ones in ${dir} (${k})"
        VERBATIM)
    endforeach()
    add_custom_command(
      OUTPUT ${archive}
      COMMAND ${CMAKE_COMMAND} -DMODE=archive ${args} -DAR=${CMAKE_AR} -DOUT=${archive} -P ${script}
      DEPENDS ${objdir}/plan.done ${marks} ${dir}/extra_pages.txt ${script}
      COMMENT "Archiving the page files beyond the listed ones in ${dir}"
      VERBATIM)
    add_custom_target(extra_pages_${id} DEPENDS ${archive})
  endif()
  add_dependencies(${target} extra_pages_${id})
  target_link_libraries(${target} PRIVATE ${archive})
endfunction()
