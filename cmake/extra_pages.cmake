# The page files that the generator wrote beyond those the build lists (LIST names them),
# compiled with the command that compiles the last listed one (TEMPLATE) as the compilation
# database DB holds it. The build has SLOTS steps for them (pages.cmake), each of which runs
# the script this writes for it and compiles its own file, so that the build's job count
# applies to them as to the listed files; a program with more of them than there are steps
# gives each step every SLOTS-th one.
#   cmake -DMODE=plan -DLIST=... -DTEMPLATE=... -DDB=... -DSLOTS=n -P extra_pages.cmake
# writes extra_objects/slot_K.sh (K = 1 ... SLOTS) beside TEMPLATE, each only when it
# changes, so that a step whose files stay the same is not run again for it.
#   cmake -DMODE=archive -DLIST=... -DTEMPLATE=... -DAR=... -DOUT=... -P extra_pages.cmake
# archives the objects of the files LIST names into OUT (an empty archive when there are
# none), keeping OUT's time when it comes out the same, so that what links it is not linked
# again.
file(STRINGS ${LIST} lines)
get_filename_component(dir ${TEMPLATE} DIRECTORY)
set(objdir ${dir}/extra_objects)
file(MAKE_DIRECTORY ${objdir})
set(names)
foreach(line IN LISTS lines)
  string(REGEX REPLACE " .*" "" name "${line}")
  list(APPEND names ${name})
endforeach()

# A path as one word of the shell.
function(shell_word path var)
  string(REPLACE "'" "'\\''" path "${path}")
  set(${var} "'${path}'" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "plan")
  set(command "")
  if(names)
    # The template's entry: its "command" comes before its "file".
    file(READ ${DB} db)
    string(FIND "${db}" "\"file\": \"${TEMPLATE}\"" at)
    if(at LESS 0)
      message(FATAL_ERROR "extra pages: ${TEMPLATE} is not in ${DB}")
    endif()
    string(SUBSTRING "${db}" 0 ${at} before)
    string(FIND "${before}" "\"directory\": " start REVERSE)
    string(SUBSTRING "${before}" ${start} -1 entry)
    string(REGEX REPLACE ",[ \t\r\n]*$" "" entry "${entry}")
    string(JSON command GET "{${entry}}" command)
    string(JSON workdir GET "{${entry}}" directory)
  endif()
  list(LENGTH names count)
  foreach(k RANGE 1 ${SLOTS})
    set(slot ${objdir}/slot_${k})
    shell_word(${slot}.done done)
    shell_word(${slot}.d depfile)
    set(script "# The page files of build step ${k} of ${SLOTS} beyond the listed ones.\nset -e\n")
    set(depfiles "")
    if(names)
      shell_word(${workdir} wd)
      string(APPEND script "cd ${wd}\n")
    endif()
    # Files k, k + SLOTS, ... (counting from 1).
    math(EXPR i "${k} - 1")
    while(i LESS count)
      list(GET names ${i} name)
      set(obj ${objdir}/${name}.o)
      string(REPLACE "${TEMPLATE}" "${dir}/${name}" cmd "${command}")
      string(REGEX REPLACE " -o (\"[^\"]*\"|[^ ]+)" " -o \"${obj}\"" cmd "${cmd}")
      string(APPEND script "${cmd} -MD -MF \"${obj}.d\"\n")
      shell_word(${obj}.d d)
      string(APPEND depfiles " ${d}")
      math(EXPR i "${i} + ${SLOTS}")
    endwhile()
    # The files the compiles read, for the build to run the step again when one changes:
    # one rule for the step's mark, from the compiler's rules for the objects, which names
    # the script too (a step with nothing to compile must still name a file it read, or the
    # build takes its list for a missing one).
    shell_word(${slot}.sh self)
    string(APPEND script "{\n  printf '%s: %s ' ${done} ${self}\n")
    if(depfiles)
      string(APPEND script "  for d in${depfiles}; do sed -e '1s/^[^:]*://' -e 's/\\\\$//' \"$d\" | tr '\\n' ' '; done\n")
    endif()
    string(APPEND script "  echo\n} > ${depfile}\ntouch ${done}\n")
    file(WRITE ${slot}.sh.new "${script}")
    file(COPY_FILE ${slot}.sh.new ${slot}.sh ONLY_IF_DIFFERENT)
    file(REMOVE ${slot}.sh.new)
  endforeach()
elseif(MODE STREQUAL "archive")
  set(objects)
  foreach(name IN LISTS names)
    list(APPEND objects ${objdir}/${name}.o)
  endforeach()
  file(REMOVE ${OUT}.new)
  execute_process(COMMAND ${AR} qcs ${OUT}.new ${objects} RESULT_VARIABLE r)
  if(NOT r EQUAL 0)
    message(FATAL_ERROR "extra pages: ${AR} failed")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}.new ${OUT} RESULT_VARIABLE same)
  if(same EQUAL 0)
    file(REMOVE ${OUT}.new)
  else()
    file(RENAME ${OUT}.new ${OUT})
  endif()
else()
  message(FATAL_ERROR "extra pages: MODE is plan or archive")
endif()
