set(deps xg corelib)
target_compile_definitions(${target} PRIVATE KASMO_LAYOUT_FIXTURES="${PROJECT_SOURCE_DIR}/xg/tests/data/layouts")
list(APPEND deps xg_testing)
