set(deps editor_testing editor_views editor_models simunit)
target_compile_definitions(${stem} PRIVATE KASMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
