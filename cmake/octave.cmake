# Octave's plug-in interface: include and link flags from mkoctfile.
find_program(MKOCTFILE mkoctfile REQUIRED)
find_program(OCTAVE_CLI octave-cli REQUIRED)
execute_process(COMMAND ${MKOCTFILE} -p OCTINCLUDEDIR OUTPUT_VARIABLE OCTAVE_INCLUDE_DIR
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
execute_process(COMMAND ${MKOCTFILE} -p OCTLIBDIR OUTPUT_VARIABLE OCTAVE_LIB_DIR
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
get_filename_component(OCTAVE_INCLUDE_PARENT ${OCTAVE_INCLUDE_DIR} DIRECTORY)
add_library(octave_mex INTERFACE)
target_include_directories(octave_mex SYSTEM INTERFACE ${OCTAVE_INCLUDE_DIR} ${OCTAVE_INCLUDE_PARENT})
target_link_directories(octave_mex INTERFACE ${OCTAVE_LIB_DIR})
target_link_libraries(octave_mex INTERFACE octinterp octave)
set(WF_MEX_DIR ${CMAKE_BINARY_DIR}/mex)
