# Tests that compile a synthetic image with a part of the game's entry data and run the
# page functions that the generator writes for it.

# vlt_entries_pages_test(NAME IMAGE_SOURCE file.s DATA files... [RECORDS regex]
#                        SOURCES files... [TEST_BUS])
#
# Assembles IMAGE_SOURCE (with the .cfg beside it, if any) into NAME's image, takes the
# entry records of DATA (paths below gen/entries) into an entries folder of its own, runs
# recomp on the image with that folder at build time and builds the test executable NAME
# from SOURCES and the generated page files, labelled `entries`.
#
# RECORDS keeps only the lines that match the regular expression, gathered into one file
# per bank folder of the DATA files (the generator takes a folder's records as that bank's):
# the records of code the image doesn't hold would not decode, and the page records would
# count entries that are left out. Without RECORDS the DATA files are copied whole.
#
# By default the pages run on the real console and the test gets the pages harness
# (entries_common/pages_harness.h), whose image() is this image. With TEST_BUS they run on
# the CPU test bus instead and the test gets RcMachine (rc_diff.h).
function(vlt_entries_pages_test name)
  cmake_parse_arguments(T "TEST_BUS" "IMAGE_SOURCE;RECORDS" "DATA;SOURCES" ${ARGN})
  if(NOT T_IMAGE_SOURCE OR NOT T_DATA OR NOT T_SOURCES)
    message(FATAL_ERROR "vlt_entries_pages_test(${name}): IMAGE_SOURCE, DATA and SOURCES are needed")
  endif()
  get_filename_component(src ${T_IMAGE_SOURCE} ABSOLUTE)
  get_filename_component(stem ${src} NAME_WE)
  vlt_assemble(${stem} ${src})
  set(image ${VLT_ASM_OUT}/${stem}.sfc)

  set(entries ${CMAKE_CURRENT_BINARY_DIR}/${stem}_records)
  set(data_files "")
  foreach(f IN LISTS T_DATA)
    list(APPEND data_files ${CMAKE_SOURCE_DIR}/gen/entries/${f})
  endforeach()
  set(record_files "")
  if(DEFINED T_RECORDS)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${data_files})
    set(banks "")
    foreach(f IN LISTS T_DATA)
      get_filename_component(bank ${f} DIRECTORY)
      if(NOT bank IN_LIST banks)
        list(APPEND banks ${bank})
        set(kept_${bank} "")
      endif()
      file(STRINGS ${CMAKE_SOURCE_DIR}/gen/entries/${f} lines)
      foreach(line IN LISTS lines)
        if(line MATCHES "${T_RECORDS}")
          string(APPEND kept_${bank} "${line}\n")
        endif()
      endforeach()
    endforeach()
    foreach(bank IN LISTS banks)
      set(out ${entries}/${bank}/fixture.txt)
      # Written only when it changes, so that a new configure doesn't regenerate the pages.
      file(WRITE ${out}.new "${kept_${bank}}")
      file(COPY_FILE ${out}.new ${out} ONLY_IF_DIFFERENT)
      file(REMOVE ${out}.new)
      list(APPEND record_files ${out})
    endforeach()
  else()
    foreach(f IN LISTS T_DATA)
      configure_file(${CMAKE_SOURCE_DIR}/gen/entries/${f} ${entries}/${f} COPYONLY)
      list(APPEND record_files ${entries}/${f})
    endforeach()
  endif()

  set(pages ${CMAKE_CURRENT_BINARY_DIR}/${stem}_pages)
  vlt_page_sources(page_srcs ${pages})
  add_custom_command(
    OUTPUT ${page_srcs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${pages}
    COMMAND $<TARGET_FILE:recomp> --out ${pages} --rom ${image} --entries ${entries} ${page_srcs_ARGS}
    DEPENDS recomp ${image} ${record_files}
    COMMENT "Generating the page functions of ${stem}.sfc"
    VERBATIM)

  if(T_TEST_BUS)
    vlt_add_gtest(${name} SOURCES ${T_SOURCES} ${page_srcs} ${CMAKE_SOURCE_DIR}/tests/recomp/rc_diff.cpp
                  LABELS entries)
    target_compile_definitions(${name} PRIVATE RC_CONSOLE_HEADER="rc_testconsole.h")
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/recomp)
  else()
    vlt_add_gtest(${name} SOURCES ${T_SOURCES} ${page_srcs} ${CMAKE_SOURCE_DIR}/tests/entries_common/pages_harness.cpp
                  LABELS entries)
  endif()
  target_compile_definitions(${name} PRIVATE VLT_PAGES_IMAGE="${image}")
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/gen ${CMAKE_SOURCE_DIR}/src)
  add_dependencies(${name} asm_${stem})
endfunction()
