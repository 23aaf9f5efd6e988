set(deps xg platform_window platform_clock)
target_compile_definitions(${stem} PRIVATE KASMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
list(APPEND deps platform_window_testing)
