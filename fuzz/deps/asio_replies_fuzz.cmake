set(deps asio)
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/asio/tests)
