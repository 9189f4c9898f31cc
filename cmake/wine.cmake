# How this Windows build runs its programs under Wine: each architecture has
# a prefix of its own (a 64-bit program cannot run in a win32 prefix), kept
# in the build tree. Every test folder uses these, so a new test that runs a
# program or registers the DLL runs in the i686 and the x86_64 suite alike.
#
#   TELMARIN_WINEARCH       win32 or win64, from the target's pointer size
#   TELMARIN_WINEPREFIX     the build's prefix
#   TELMARIN_WINE_RUN       command prefix that runs a Windows program there
#                           (also the emulator of every test executable)
#   TELMARIN_WINE_ENVIRONMENT  test environment for scripts that call
#                           scripts/wine-run.sh themselves
#   telmarin_wine_test(NAME n COMMAND prog args... [WORKING_DIRECTORY d])
#                           a test that runs prog (exe, or a Wine program
#                           such as regsvr32) under this build's prefix
#   telmarin_wine_script_test(NAME n COMMAND ...)
#                           a test of a host script that runs Wine programs
#                           through scripts/wine-run.sh
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(TELMARIN_WINEARCH win64)
else()
    set(TELMARIN_WINEARCH win32)
endif()
set(TELMARIN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(TELMARIN_WINE_RUN ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh
    --arch ${TELMARIN_WINEARCH} --prefix ${TELMARIN_WINEPREFIX})
set(CMAKE_CROSSCOMPILING_EMULATOR ${TELMARIN_WINE_RUN})
set(TELMARIN_WINE_ENVIRONMENT
    "TELMARIN_WINEARCH=${TELMARIN_WINEARCH}"
    "TELMARIN_DEFAULT_WINEPREFIX=${TELMARIN_WINEPREFIX}")

function(telmarin_wine_test)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;WORKING_DIRECTORY" "COMMAND")
    if(NOT arg_NAME OR NOT arg_COMMAND)
        message(FATAL_ERROR "telmarin_wine_test needs NAME and COMMAND")
    endif()
    set(extra)
    if(arg_WORKING_DIRECTORY)
        set(extra WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
    endif()
    add_test(NAME ${arg_NAME} COMMAND ${TELMARIN_WINE_RUN} ${arg_COMMAND} ${extra})
endfunction()

function(telmarin_wine_script_test)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;WORKING_DIRECTORY" "COMMAND")
    if(NOT arg_NAME OR NOT arg_COMMAND)
        message(FATAL_ERROR "telmarin_wine_script_test needs NAME and COMMAND")
    endif()
    set(extra)
    if(arg_WORKING_DIRECTORY)
        set(extra WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
    endif()
    add_test(NAME ${arg_NAME} COMMAND ${arg_COMMAND} ${extra})
    set_property(TEST ${arg_NAME} APPEND PROPERTY ENVIRONMENT ${TELMARIN_WINE_ENVIRONMENT})
endfunction()
