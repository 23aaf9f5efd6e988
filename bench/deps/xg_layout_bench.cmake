set(deps xg corelib)
target_compile_definitions(${stem} PRIVATE KASMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
list(APPEND deps xg_testing)
