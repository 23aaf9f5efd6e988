set(deps editor_widgets editor_models)
target_compile_definitions(${stem} PRIVATE KASMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
list(APPEND deps edlib_testing xg_testing)
