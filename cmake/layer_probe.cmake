# Run by ctest (cmake -P): builds one layer probe and checks the result.
# EXPECT=ok: the probe compiles. EXPECT=refused: the build fails, and on
# HEADER not being found (any other failure is no proof of the layer).
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${PROBE}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
string(REPLACE "." "\\." header_pattern "${HEADER}")
if(EXPECT STREQUAL "ok")
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${PROBE}: \"${HEADER}\" should compile and does not:\n${output}")
    endif()
elseif(EXPECT STREQUAL "refused")
    if(result EQUAL 0)
        message(FATAL_ERROR "${PROBE}: \"${HEADER}\" compiled; the layer should not see it")
    endif()
    if(NOT output MATCHES "${header_pattern}: No such file or directory")
        message(FATAL_ERROR "${PROBE}: failed, but not on the missing \"${HEADER}\":\n${output}")
    endif()
else()
    message(FATAL_ERROR "EXPECT must be ok or refused, not \"${EXPECT}\"")
endif()
message(STATUS "${PROBE}: ${EXPECT} as expected")
