find_package(PkgConfig REQUIRED)
pkg_check_modules(KASMO_BENCH_X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(KASMO_BENCH_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
set(deps app librarian platform_window xg corelib PkgConfig::KASMO_BENCH_X11)
add_dependencies(${stem} KasmoEdit)
# The empty GTK window started beside the program.
add_executable(empty_gtk_window EXCLUDE_FROM_ALL ${CMAKE_CURRENT_SOURCE_DIR}/empty_gtk_window.c)
target_link_libraries(empty_gtk_window PRIVATE PkgConfig::KASMO_BENCH_GTK)
add_dependencies(${stem} empty_gtk_window)
target_compile_definitions(${stem} PRIVATE KASMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                           KASMO_EDIT_PROGRAM="$<TARGET_FILE:KasmoEdit>"
                                           KASMO_EMPTY_GTK_WINDOW="$<TARGET_FILE:empty_gtk_window>")
list(APPEND deps platform_window_testing)
