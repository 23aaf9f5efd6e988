set(deps asio platform_clock platform_registry)
target_include_directories(${stem} PRIVATE ${PROJECT_SOURCE_DIR}/asio/tests)
