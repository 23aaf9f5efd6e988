set(deps asio platform_clock platform_registry platform_timers)
target_include_directories(${stem} PRIVATE ${PROJECT_SOURCE_DIR}/asio/tests)
