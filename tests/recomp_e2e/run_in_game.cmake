# Runs the program in a game folder of its own, the way a user installs it: the program
# file, the image under the name the program looks for, and the coverage folder (the
# program never creates folders).
#
#   cmake -DEXE=program -DIMAGE=image -DDIR=folder -DARGS="--trace;1800"
#         [-DCOVERAGE_OUT=file] -P run_in_game.cmake
#
# With COVERAGE_OUT, the one coverage file the run wrote is copied there under a fixed
# name (the program names it by the time of day). The output is passed through, so a
# test can match it; a run that fails fails the script.
foreach(v EXE IMAGE DIR ARGS)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "run_in_game: ${v} not given")
  endif()
endforeach()

file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR}/coverage)
get_filename_component(exe_name ${EXE} NAME)
file(COPY ${EXE} DESTINATION ${DIR})
configure_file(${IMAGE} "${DIR}/Veltrane (USA) (Rev 1).sfc" COPYONLY)

# Leak reports of the sanitizer build would only repeat what the unit tests cover.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 ./${exe_name} ${ARGS}
  WORKING_DIRECTORY ${DIR}
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${exe_name} ${ARGS} failed (${rc})")
endif()

if(DEFINED COVERAGE_OUT)
  file(GLOB written ${DIR}/coverage/*.txt)
  list(LENGTH written n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "expected one coverage file in ${DIR}/coverage, found ${n}")
  endif()
  configure_file(${written} ${COVERAGE_OUT} COPYONLY)
endif()
file(REMOVE_RECURSE ${DIR})
