set(deps app_update kasmo_testsupport)
target_include_directories(${stem} PRIVATE ${PROJECT_SOURCE_DIR}/app/update/tests
                                           ${PROJECT_SOURCE_DIR}/devicelib/device/tests)
target_compile_definitions(${stem} PRIVATE KASMO_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/app/update/tests/data"
                                           KASMO_PYTHON3="${KASMO_PYTHON3}")
