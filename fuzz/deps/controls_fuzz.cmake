set(deps editor_widgets editor_models)
target_compile_definitions(${target} PRIVATE KASMO_CONTROLS_RES="${PROJECT_SOURCE_DIR}/res"
                           KASMO_CONTROLS_FONTS="${PROJECT_SOURCE_DIR}/xg/tests/fonts.conf")
list(APPEND deps xg_testing)
