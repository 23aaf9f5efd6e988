find_package(PkgConfig REQUIRED)
pkg_check_modules(KASMO_BENCH_X11 REQUIRED IMPORTED_TARGET x11)
set(deps app librarian platform_window xg corelib PkgConfig::KASMO_BENCH_X11)
add_dependencies(${stem} KasmoEdit)
target_compile_definitions(${stem} PRIVATE KASMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                           KASMO_EDIT_PROGRAM="$<TARGET_FILE:KasmoEdit>")
list(APPEND deps platform_window_testing)
