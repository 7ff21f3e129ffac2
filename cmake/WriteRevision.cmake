# Writes the source that holds the revision (cmake -DSOURCE_DIR=<checkout> -DOUTPUT=<file>
# -P WriteRevision.cmake), run at each build. configure_file leaves the file untouched when
# its text is unchanged, so only a new revision compiles it again.
execute_process(COMMAND git rev-parse --short HEAD
    WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_VARIABLE KELVANE_REVISION OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _git_result ERROR_QUIET)
if(NOT _git_result EQUAL 0 OR KELVANE_REVISION STREQUAL "")
    set(KELVANE_REVISION "unknown")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/KelvaneRevision.cpp.in ${OUTPUT} @ONLY)
