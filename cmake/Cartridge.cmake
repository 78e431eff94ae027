# The project's own cartridges, assembled from ca65 sources (Debian's cc65).
#
#   lumivane_cartridge(NAME OUTPUT file.sfc CONFIG layout.cfg SOURCES a.s ...
#                      [INCLUDES dir ...] [DEPENDS file ...])
#
# Assembles each source for the 65816, links with the given ld65 layout and
# stamps the header checksum. A custom target NAME builds it; the whole
# program depends on every cartridge through `lumivane_cartridges`.
find_program(CA65 ca65)
find_program(LD65 ld65)
set(LUMIVANE_CHECKSUM_TOOL ${CMAKE_SOURCE_DIR}/testroms/stamp_checksum.py)
if(NOT TARGET lumivane_cartridges)
  add_custom_target(lumivane_cartridges ALL)
endif()

function(lumivane_cartridge name)
  cmake_parse_arguments(C "" "OUTPUT;CONFIG" "SOURCES;INCLUDES;DEPENDS" ${ARGN})
  if(NOT CA65 OR NOT LD65)
    message(WARNING "ca65/ld65 not found: cartridge ${name} is not built (scripts/setup installs cc65)")
    return()
  endif()
  set(objdir ${CMAKE_CURRENT_BINARY_DIR}/${name}.obj)
  set(incflags)
  foreach(inc ${C_INCLUDES})
    list(APPEND incflags -I ${inc})
  endforeach()
  set(objects)
  foreach(src ${C_SOURCES})
    get_filename_component(base ${src} NAME_WE)
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(srcdir ${abs} DIRECTORY)
    set(obj ${objdir}/${base}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${objdir}
      COMMAND ${CA65} --cpu 65816 -I ${srcdir} ${incflags} -o ${obj} ${abs}
      DEPENDS ${abs} ${C_DEPENDS}
      IMPLICIT_DEPENDS ASM ${abs}
      COMMENT "ca65 ${src}" VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  get_filename_component(cfg ${C_CONFIG} ABSOLUTE)
  get_filename_component(outdir ${C_OUTPUT} DIRECTORY)
  add_custom_command(OUTPUT ${C_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
    COMMAND ${LD65} -C ${cfg} -o ${C_OUTPUT} ${objects}
    COMMAND ${Python3_EXECUTABLE} ${LUMIVANE_CHECKSUM_TOOL} ${C_OUTPUT}
    DEPENDS ${objects} ${cfg} ${LUMIVANE_CHECKSUM_TOOL}
    COMMENT "ld65 ${name}" VERBATIM)
  add_custom_target(${name} DEPENDS ${C_OUTPUT})
  add_dependencies(lumivane_cartridges ${name})
endfunction()
