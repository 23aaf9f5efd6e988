set(deps editor_testing editor_views editor_models)
target_compile_definitions(${stem} PRIVATE KASMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
list(APPEND deps xg_testing)
