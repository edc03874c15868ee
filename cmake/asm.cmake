# 65816 programs are assembled from source at build time with ca65/ld65.
find_program(CA65 ca65)
find_program(LD65 ld65)

# vlt_assemble(NAME SRC [CFG cfg] [OUT dir]): assembles SRC into OUT/NAME.sfc. Without CFG
# the file beside SRC named like it with .cfg is used, else tests/asm/lorom32k.cfg.
function(vlt_assemble name src)
  cmake_parse_arguments(A "" "CFG;OUT" "DEPENDS" ${ARGN})
  if(NOT CA65 OR NOT LD65)
    message(FATAL_ERROR "ca65/ld65 not found: install the cc65 package")
  endif()
  get_filename_component(dir ${src} DIRECTORY)
  get_filename_component(stem ${src} NAME_WE)
  if(NOT A_CFG)
    if(EXISTS ${dir}/${stem}.cfg)
      set(A_CFG ${dir}/${stem}.cfg)
    else()
      set(A_CFG ${CMAKE_SOURCE_DIR}/tests/asm/lorom32k.cfg)
    endif()
  endif()
  if(NOT A_OUT)
    set(A_OUT ${VLT_ASM_OUT})
  endif()
  file(GLOB incs CONFIGURE_DEPENDS ${dir}/*.inc ${CMAKE_SOURCE_DIR}/tests/asm/*.inc)
  add_custom_command(
    OUTPUT ${A_OUT}/${name}.sfc
    COMMAND ${CMAKE_COMMAND} -E make_directory ${A_OUT}
    COMMAND ${CA65} --cpu 65816 -I ${dir} -I ${CMAKE_SOURCE_DIR}/tests/asm -o ${A_OUT}/${name}.o ${src}
    COMMAND ${LD65} -C ${A_CFG} -o ${A_OUT}/${name}.sfc ${A_OUT}/${name}.o
    DEPENDS ${src} ${A_CFG} ${incs} ${A_DEPENDS}
    COMMENT "Assembling ${name}"
    VERBATIM)
  add_custom_target(asm_${name} ALL DEPENDS ${A_OUT}/${name}.sfc)
endfunction()

# Every *.s in a folder, each to its own image.
function(vlt_assemble_dir dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.s)
  foreach(s ${srcs})
    get_filename_component(stem ${s} NAME_WE)
    vlt_assemble(${stem} ${s} ${ARGN})
  endforeach()
endfunction()
