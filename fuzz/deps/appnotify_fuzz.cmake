set(deps app xg corelib)
target_compile_definitions(${target} PRIVATE KASMO_RES_DIR="${PROJECT_SOURCE_DIR}/res")
list(APPEND deps xg_testing)
