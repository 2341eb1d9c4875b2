# Writes the build identity header; run by the build itself, every time (cmake -P). The header is
# rewritten, with the time of this build, only when the source commit or the version text
# changed, so an incremental build after a new commit reports that commit and an unchanged tree
# recompiles nothing.
#   -DSOURCE_DIR -DGIT_EXECUTABLE -DVERSION_TEXT -DTEMPLATE -DOUTPUT
set(SEALKIT_VERSION_TEXT "${VERSION_TEXT}")
set(SEALKIT_BUILD_COMMIT "0000000000000000000000000000000000000000")
if(GIT_EXECUTABLE)
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse HEAD
    WORKING_DIRECTORY "${SOURCE_DIR}"
    OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE result ERROR_QUIET)
  if(result EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
    set(SEALKIT_BUILD_COMMIT "${head}")
  endif()
endif()

if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" current)
  string(FIND "${current}" "SEALKIT_BUILD_COMMIT \"${SEALKIT_BUILD_COMMIT}\"" commit_at)
  string(FIND "${current}" "SEALKIT_VERSION_TEXT \"${SEALKIT_VERSION_TEXT}\"" version_at)
  if(NOT commit_at EQUAL -1 AND NOT version_at EQUAL -1)
    return()
  endif()
endif()
string(TIMESTAMP SEALKIT_BUILD_TIME "%Y-%m-%d %H:%M:%S" UTC)
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
