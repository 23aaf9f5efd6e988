# Runs at ctest time (cmake -P): lists a GoogleTest executable's tests and
# writes its ctest entries. Starting a sanitized executable (loading, the
# toolkit's set-up, the leak check at exit) costs more than most suites, so
# neighbouring suites share a process: a group closes once it holds GROUP_TESTS
# tests or GROUP_SUITES suites. An entry is named by its suites joined with
# '+', so `ctest -R <Suite>` still finds a suite.
# The listing and the entries run through LAUNCHER (scripts/test-env.sh).
# In: EXE, OUT, LABEL, WORKDIR, TIMEOUT, GROUP_TESTS, GROUP_SUITES, LAUNCHER.
execute_process(COMMAND "${LAUNCHER}" "${EXE}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKDIR}"
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors
                RESULT_VARIABLE result TIMEOUT 120)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${EXE} failed (${result}):\n${listing}${errors}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(script "")
set(group_suites "")
set(group_tests 0)
set(suite "")
set(suite_tests 0)

# Two executables may name a suite alike: the label keeps entries apart. No
# COST here: it would override the entry times ctest records (and the ones
# a new build folder is seeded with), by which it starts the longest first.
macro(close_group)
    if(group_suites)
        string(REPLACE ";" "+" joined "${group_suites}")
        set(name "${LABEL}:${joined}")
        list(TRANSFORM group_suites APPEND ".*" OUTPUT_VARIABLE filters)
        string(REPLACE ";" ":" filter "${filters}")
        string(APPEND script
            "add_test([==[${name}]==] [==[${LAUNCHER}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n"
            "set_tests_properties([==[${name}]==] PROPERTIES LABELS ${LABEL} TIMEOUT ${TIMEOUT}"
            " WORKING_DIRECTORY [==[${WORKDIR}]==])\n")
    endif()
    set(group_suites "")
    set(group_tests 0)
endmacro()

macro(close_suite)
    if(suite AND NOT suite MATCHES "^DISABLED_|/DISABLED_")
        list(APPEND group_suites "${suite}")
        math(EXPR group_tests "${group_tests} + ${suite_tests}")
        list(LENGTH group_suites count)
        if(group_tests GREATER_EQUAL GROUP_TESTS OR count GREATER_EQUAL GROUP_SUITES)
            close_group()
        endif()
    endif()
    set(suite "")
    set(suite_tests 0)
endmacro()

foreach(line IN LISTS lines)
    # Suite lines start in column one and end with '.', before any comment;
    # their tests follow, indented.
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
        set(next "${CMAKE_MATCH_1}")
        close_suite()
        set(suite "${next}")
    elseif(line MATCHES "^  [^ ]" AND NOT line MATCHES "^  DISABLED_")
        math(EXPR suite_tests "${suite_tests} + 1")
    endif()
endforeach()
close_suite()
close_group()
file(WRITE "${OUT}" "${script}")
