set(deps controlpanel)
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/controlpanel/tests)
