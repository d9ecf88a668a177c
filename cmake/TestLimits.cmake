# Read by CTest with the tests (see QuilloryTests.cmake), not by the build.
#
# quillory_test_limits(DEADLINES SECONDS...): sets quillory_limit_<S> for each S to S
# seconds on a free machine as they are here now, by `stretch` of DEADLINES
# (backend/tests/deadline.bash), so that the limits follow the same slow factor as the
# tests' own waits.
macro(quillory_test_limits deadlines)
  execute_process(
    COMMAND bash -c "source \"$0\" && for s in \"$@\"; do stretch \"$s\" || exit; done"
      ${deadlines} ${ARGN}
    OUTPUT_VARIABLE quillory_stretched OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_VARIABLE quillory_stretch_error
    RESULT_VARIABLE quillory_stretch_failed)
  if(quillory_stretch_failed)
    message(FATAL_ERROR "test time limits: ${quillory_stretch_error}")
  endif()
  string(REPLACE "\n" ";" quillory_stretched "${quillory_stretched}")
  foreach(quillory_seconds ${ARGN})
    list(POP_FRONT quillory_stretched quillory_limit_${quillory_seconds})
  endforeach()
endmacro()
