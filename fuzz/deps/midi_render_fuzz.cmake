set(deps drivers_avstream platform_ks platform_kernel)
target_compile_definitions(${target} PRIVATE KASMO_AVSTREAM_DRIVER="$<TARGET_FILE:avstream_driver>")
add_dependencies(${target} avstream_driver)
