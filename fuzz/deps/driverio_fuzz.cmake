set(deps platform_wdf)
target_compile_definitions(${target} PRIVATE KASMO_TEST_DRIVER="$<TARGET_FILE:platform_wdf_testdriver>")
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/wdf/tests/driver)
add_dependencies(${target} platform_wdf_testdriver)
