set(deps devicelib_bsp)
target_include_directories(${stem} PRIVATE ${PROJECT_SOURCE_DIR}/devicelib/bsp/tests)
