set(deps platform_usbtarget simunit)
target_include_directories(${stem} PRIVATE ${PROJECT_SOURCE_DIR}/platform/usbtarget/tests)
