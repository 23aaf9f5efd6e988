set(deps platform_wdf platform_deviceio platform_kernel platform_clock)
target_compile_definitions(${stem} PRIVATE KASMO_TEST_DRIVER="$<TARGET_FILE:platform_wdf_testdriver>")
target_include_directories(${stem} PRIVATE ${PROJECT_SOURCE_DIR}/platform/wdf/tests/driver)
add_dependencies(${stem} platform_wdf_testdriver)
