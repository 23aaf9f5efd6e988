set(deps editor_widgets editor_models xg corelib resources)
add_dependencies(${stem} kasmo_res)
target_compile_definitions(${stem} PRIVATE KASMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KASMO_RES_DIR="${KASMO_RES_DIR}")
list(APPEND deps resources_testing xg_testing)
