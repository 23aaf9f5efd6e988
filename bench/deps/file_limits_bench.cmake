find_package(ZLIB REQUIRED)
set(deps librarian xg ZLIB::ZLIB)
target_compile_definitions(${stem} PRIVATE KASMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
list(APPEND deps xg_testing)
