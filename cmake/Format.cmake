# format-check: fails when a source file is not as clang-format, with the root's .clang-format,
# would write it, and names the places. The files are listed when the target runs, so that new
# files are checked without configuring again. Nothing is rewritten.
find_program(ANULEX_CLANG_FORMAT NAMES clang-format-14 clang-format)
if(ANULEX_CLANG_FORMAT)
  add_custom_target(format-check
    COMMAND ${CMAKE_COMMAND} -DCLANG_FORMAT=${ANULEX_CLANG_FORMAT} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
      -P ${PROJECT_SOURCE_DIR}/cmake/FormatCheck.cmake
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Checking the format of src, tests, bench, fuzz and samples"
    VERBATIM)
else()
  add_custom_target(format-check
    COMMAND ${CMAKE_COMMAND} -E echo "format-check: clang-format was not found (scripts/setup installs it)"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()
