find_package(PkgConfig REQUIRED)
pkg_check_modules(KASMO_XG_BENCH_PNG REQUIRED IMPORTED_TARGET libpng)
set(deps xg PkgConfig::KASMO_XG_BENCH_PNG)
target_compile_definitions(${stem} PRIVATE KASMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
