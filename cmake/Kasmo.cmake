# Shared build settings and the helpers every folder uses.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
# GCC's counterpart of clang's inconsistent-missing-override, for every override.
add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wsuggest-override>)
# The builds stay free of warnings: ./test.sh builds with this on, and
# scripts/check-warnings.sh with clang and with GCC in Release.
option(KASMO_WERROR "Make compiler warnings errors" OFF)
if(KASMO_WERROR)
    add_compile_options(-Werror)
endif()

if(KASMO_TSAN AND KASMO_SANITIZE)
    message(FATAL_ERROR "KASMO_TSAN and KASMO_SANITIZE cannot be combined")
endif()

if(KASMO_SANITIZE)
    # -Og keeps -O1's inlining and register use, so the tests run about as
    # fast, and compiles the sanitized libraries in about four fifths of the CPU.
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer -Og)
    add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
    # GCC leaves float-to-integer overflow out of "undefined"; clang has it.
    add_compile_options(-fsanitize=float-cast-overflow)
    add_link_options(-fsanitize=float-cast-overflow)
endif()
if(KASMO_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1)
    add_link_options(-fsanitize=thread)
endif()
# The sanitized and TSan builds are for running tests: line tables are all
# their reports need (file, line and inlined frames), and full debug info
# makes a clean build about a quarter slower.
option(KASMO_FULL_DEBUG_INFO "Full debug info (local variables) in sanitized builds" OFF)
if((KASMO_SANITIZE OR KASMO_TSAN) AND NOT KASMO_FULL_DEBUG_INFO)
    add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
endif()

# GNU ld spends seconds on each sanitized test executable; lld links the same
# objects several times faster. Without lld the default linker stays.
option(KASMO_LLD "Link with lld when the compiler can use it" ON)
if(KASMO_LLD)
    include(CheckLinkerFlag)
    check_linker_flag(CXX -fuse-ld=lld KASMO_HAVE_LLD)
    if(KASMO_HAVE_LLD)
        add_link_options(-fuse-ld=lld)
    endif()
endif()

if(KASMO_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "KASMO_FUZZ needs clang: -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# kasmo_fuzz_untraced(<target> [TRACED <source>...]): in fuzz builds the
# target keeps the sanitizers but loses coverage tracing, except in the
# sources named (relative to the target's folder). For the simulated system
# under the drivers: its edges and compares are much the same for every
# input, yet each was traced and counted as a feature of each run.
function(kasmo_fuzz_untraced target)
    cmake_parse_arguments(A "" "" "TRACED" ${ARGN})
    if(NOT KASMO_FUZZ)
        return()
    endif()
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
    get_target_property(dir ${target} SOURCE_DIR)
    foreach(src IN LISTS A_TRACED)
        set_source_files_properties(${dir}/${src} TARGET_DIRECTORY ${target}
                                    PROPERTIES COMPILE_OPTIONS -fsanitize=fuzzer-no-link)
    endforeach()
endfunction()

# Outside references used by tests.
set(KASMO_PYTHON3 /usr/bin/python3 CACHE FILEPATH "Debian's python3 (with python3-msgpack)")

# A source file compiled alone parses every header it includes and repeats the
# code of every inline function and template it uses: compiling a target's
# files in batches does that once per batch. File-local names must then differ
# between the files of one target (helpers that several files need live in a
# private header under src/). KASMO_UNITY=OFF compiles file by file, e.g. to
# check that each file includes what it uses.
option(KASMO_UNITY "Compile each library's sources in batches" ON)
set(KASMO_UNITY_BATCH 8 CACHE STRING "Library sources per batch")
function(kasmo_unity target)
    if(KASMO_UNITY)
        set_target_properties(${target} PROPERTIES
            UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KASMO_UNITY_BATCH})
        # GCC takes the batched files for headers and warns about the types
        # in their anonymous namespaces that other file-local types hold.
        target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
endfunction()

# kasmo_testing(<library> [DEPS <deps>...] [PRIVATE_DEPS <deps>...]): what the
# library's tests share with other folders' tests, benches and fuzz replays
# (fakes, rigs, offscreen ports), as <library>_testing from testing/include and
# testing/src. Kept out of the library's include/ so that no product target
# sees a test helper or links what one needs (the simulated unit); built only
# for the targets that link it.
function(kasmo_testing name)
    cmake_parse_arguments(A "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
    set(dir ${CMAKE_CURRENT_SOURCE_DIR}/testing)
    if(NOT IS_DIRECTORY ${dir}/include)
        return()
    endif()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/src/*.cpp)
    if(srcs)
        add_library(${name}_testing STATIC EXCLUDE_FROM_ALL ${srcs})
        target_include_directories(${name}_testing PUBLIC ${dir}/include)
        target_link_libraries(${name}_testing PUBLIC ${name} ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
    else()
        add_library(${name}_testing INTERFACE)
        target_include_directories(${name}_testing INTERFACE ${dir}/include)
        target_link_libraries(${name}_testing INTERFACE ${name} ${A_DEPS})
    endif()
endfunction()

# kasmo_library(<name> [SHARED] [DEPS <public deps>...] [PRIVATE_DEPS <deps>...]
#               [TEST_DEPS <deps>...] [TESTING_DEPS <deps>...] [TESTING_PRIVATE_DEPS <deps>...])
# One static library from src/, headers under include/, tests from tests/, and
# its test helpers from testing/ (kasmo_testing; its own tests link them).
# SHARED makes a shared library instead: for state that a program and the
# libraries it loads at run time must see once (the clock, the simulations).
function(kasmo_library name)
    cmake_parse_arguments(A "SHARED" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;TESTING_DEPS;TESTING_PRIVATE_DEPS" ${ARGN})
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
    if(srcs)
        if(A_SHARED)
            add_library(${name} SHARED ${srcs})
        else()
            add_library(${name} STATIC ${srcs})
        endif()
        target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                           PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
        target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
        kasmo_unity(${name})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
        target_link_libraries(${name} INTERFACE ${A_DEPS})
    endif()
    kasmo_testing(${name} DEPS ${A_TESTING_DEPS} PRIVATE_DEPS ${A_TESTING_PRIVATE_DEPS})
    if(TARGET ${name}_testing)
        list(APPEND A_TEST_DEPS ${name}_testing)
    endif()
    if(KASMO_TESTS)
        kasmo_tests(${name} DEPS ${A_TEST_DEPS})
    endif()
endfunction()

# The tests' own code needs no optimizing to catch faults: at -O0 the sanitized
# test files compile in about two thirds of the time, and the libraries they
# test stay at -Og. The precompiled header takes the same level.
option(KASMO_TESTS_O0 "Compile the test executables' own files at -O0 in sanitized builds" ON)
function(kasmo_test_opt target)
    if(KASMO_TESTS_O0 AND KASMO_SANITIZE)
        target_compile_options(${target} PRIVATE -O0)
    endif()
endfunction()

# A test process starts hundreds of times a run. Linked position-dependent,
# the loader has nothing of the executable to relocate, which was about a
# third of the CPU a sanitized test executable took before its first test.
function(kasmo_test_link target)
    target_link_options(${target} PRIVATE -no-pie)
endfunction()

# One precompiled header for every test executable: GoogleTest and
# the standard headers most tests include. The test executables' flags must
# match its owner's for the compiler to take it; -pthread, which the GTK
# targets bring, is given to all of them (it only defines _REENTRANT, which
# the C++ library ignores). KASMO_PCH=OFF compiles without it.
option(KASMO_PCH "Precompile the test executables' common headers" ON)
function(kasmo_test_pch)
    if(TARGET kasmo_test_pch OR NOT KASMO_PCH)
        return()
    endif()
    add_executable(kasmo_test_pch ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
    target_link_libraries(kasmo_test_pch PRIVATE GTest::gmock GTest::gtest_main)
    target_compile_options(kasmo_test_pch PRIVATE -pthread)
    kasmo_test_opt(kasmo_test_pch)
    target_precompile_headers(kasmo_test_pch PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/cmake/test_pch.h>)
endfunction()

# kasmo_test_build(<executable>): the level, link and precompiled header of a
# GoogleTest executable, also for those built outside kasmo_tests.
function(kasmo_test_build target)
    kasmo_test_opt(${target})
    kasmo_test_link(${target})
    if(KASMO_PCH)
        kasmo_test_pch()
        target_compile_options(${target} PRIVATE -pthread)
        target_precompile_headers(${target} REUSE_FROM kasmo_test_pch)
    endif()
endfunction()

# A test file compiled alone repeats the code of every inline function and
# template it uses (GoogleTest's, the library's, the fixtures'): compiling a
# test executable's files in batches builds that code once per batch. File-local
# names must then differ between the files of one executable. Test batches
# compile without optimizing, so twice the libraries' batch size stays short
# and builds that code half as often: the core, edlib and preset tests compile
# in 179 CPU-s instead of 255.
option(KASMO_UNITY_TESTS "Compile each test executable's files in batches" ON)
set(KASMO_UNITY_TESTS_BATCH 16 CACHE STRING "Test files per batch")

# kasmo_tests(<library>): one GoogleTest executable from tests/*.cpp.
function(kasmo_tests name)
    cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(NOT tests)
        return()
    endif()
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${A_DEPS} kasmo_testsupport
                          GTest::gmock GTest::gtest_main)
    target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    kasmo_test_build(${name}_tests)
    if(KASMO_UNITY_TESTS)
        set_target_properties(${name}_tests PROPERTIES
            UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KASMO_UNITY_TESTS_BATCH})
        # A fixture in one file's anonymous namespace, used by TEST_F in the
        # same batch, is file-local by design: GCC's warning about it is noise.
        target_compile_options(${name}_tests PRIVATE
            $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
    target_compile_definitions(${name}_tests PRIVATE
        KASMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        KASMO_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
        KASMO_PYTHON3="${KASMO_PYTHON3}")
    kasmo_test_suites(${name}_tests ${name})
endfunction()

# Every ctest entry runs through scripts/test-env.sh: a home, XDG and
# temporary folders of its own, removed after it, and a failure when it
# leaves anything in them. kasmo_add_test(<name> <command> [<arg>...]) is
# add_test(NAME <name> COMMAND ...) through it (a target as command is its
# file); kasmo_check_test_env() refuses entries registered around it.
set(KASMO_TEST_ENV ${PROJECT_SOURCE_DIR}/scripts/test-env.sh)
function(kasmo_add_test name command)
    if(TARGET ${command})
        set(command $<TARGET_FILE:${command}>)
    endif()
    add_test(NAME ${name} COMMAND ${KASMO_TEST_ENV} ${command} ${ARGN})
    set_property(GLOBAL APPEND PROPERTY KASMO_ENV_TESTS ${name})
endfunction()
function(kasmo_check_test_env)
    get_property(known GLOBAL PROPERTY KASMO_ENV_TESTS)
    set(dirs ${PROJECT_SOURCE_DIR})
    while(dirs)
        list(POP_FRONT dirs dir)
        get_property(tests DIRECTORY ${dir} PROPERTY TESTS)
        foreach(test IN LISTS tests)
            if(NOT test IN_LIST known)
                message(FATAL_ERROR "${dir}: test ${test} is registered with add_test; "
                                    "kasmo_add_test runs it in folders of its own")
            endif()
        endforeach()
        get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
        list(APPEND dirs ${subdirs})
    endwhile()
endfunction()

# kasmo_test_suites(<executable> <label>): ctest entries of whole test suites,
# a few neighbouring suites to a process (cmake/gtest_suites.cmake), listed
# when ctest runs and listed again only after the executable changed.
set(KASMO_SUITE_TIMEOUT 1200 CACHE STRING "ctest bound of one entry, seconds")
set(KASMO_SUITE_GROUP_TESTS 16 CACHE STRING "Tests after which an entry takes no further suite")
set(KASMO_SUITE_GROUP_SUITES 6 CACHE STRING "Suites an entry holds at most")
function(kasmo_test_suites exe label)
    set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_suites.cmake)
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_suites_include.cmake)
    file(GENERATE OUTPUT ${include_file} CONTENT
"if(NOT EXISTS \"${list_file}\" OR \"$<TARGET_FILE:${exe}>\" IS_NEWER_THAN \"${list_file}\"
   OR \"${PROJECT_SOURCE_DIR}/cmake/gtest_suites.cmake\" IS_NEWER_THAN \"${list_file}\")
    execute_process(COMMAND \"${CMAKE_COMMAND}\" -D \"EXE=$<TARGET_FILE:${exe}>\"
        -D \"OUT=${list_file}\" -D LABEL=${label} -D TIMEOUT=${KASMO_SUITE_TIMEOUT}
        -D GROUP_TESTS=${KASMO_SUITE_GROUP_TESTS} -D GROUP_SUITES=${KASMO_SUITE_GROUP_SUITES}
        -D \"WORKDIR=${CMAKE_CURRENT_BINARY_DIR}\" -D \"LAUNCHER=${KASMO_TEST_ENV}\" -P \"${PROJECT_SOURCE_DIR}/cmake/gtest_suites.cmake\"
        RESULT_VARIABLE listed)
    if(NOT listed EQUAL 0)
        file(REMOVE \"${list_file}\")
        message(FATAL_ERROR \"Listing the suites of ${exe} failed\")
    endif()
endif()
include(\"${list_file}\")
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
