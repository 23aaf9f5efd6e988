set(deps xg)
target_compile_definitions(${stem} PRIVATE KASMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(${stem} PRIVATE platform_clipboard)
list(APPEND deps xg_testing)
