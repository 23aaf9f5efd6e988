find_package(PkgConfig REQUIRED)
pkg_check_modules(KASMO_BENCH_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
set(deps app app_dialogs platform_window platform_dialogs xg corelib PkgConfig::KASMO_BENCH_GTK)
target_compile_definitions(${stem} PRIVATE KASMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
