# Run by the format-check target: cmake -DCLANG_FORMAT=... -DSOURCE_DIR=... -P FormatCheck.cmake
set(patterns)
foreach(dir src tests bench fuzz samples)
  list(APPEND patterns ${dir}/*.cpp ${dir}/*.h)
endforeach()
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${patterns})
list(SORT files)
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${files}
  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "format-check: the files above differ from .clang-format's layout; "
    "clang-format -i FILE rewrites one")
endif()
list(LENGTH files count)
message(STATUS "format-check: ${count} files as .clang-format lays them out")
