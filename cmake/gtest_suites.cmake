# Runs at ctest time (cmake -P): lists a GoogleTest executable's tests and
# writes one ctest entry per test suite. A process per suite rather than per
# test: starting a sanitized executable costs more than most of its tests.
# In: EXE, OUT, LABEL, WORKDIR, TIMEOUT.
execute_process(COMMAND "${EXE}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKDIR}"
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors
                RESULT_VARIABLE result TIMEOUT 120)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${EXE} failed (${result}):\n${listing}${errors}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
foreach(line IN LISTS lines)
    # Suite lines start in column one and end with '.', before any comment.
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
        set(suite "${CMAKE_MATCH_1}")
        if(suite MATCHES "^DISABLED_|/DISABLED_")
            continue()
        endif()
        # Two executables may name a suite alike: the label keeps entries apart.
        set(name "${LABEL}:${suite}")
        string(APPEND script
            "add_test([==[${name}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
            "set_tests_properties([==[${name}]==] PROPERTIES LABELS ${LABEL} TIMEOUT ${TIMEOUT}"
            " WORKING_DIRECTORY [==[${WORKDIR}]==])\n")
    endif()
endforeach()
file(WRITE "${OUT}" "${script}")
