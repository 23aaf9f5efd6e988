set(deps devicelib_updater devicelib_ports simunit)
target_include_directories(${stem} PRIVATE ${PROJECT_SOURCE_DIR}/devicelib/bsp/tests)
