set(deps platform_wdf platform_usbtarget platform_usbsim platform_deviceio simunit)
target_compile_definitions(${target} PRIVATE KASMO_USBAUDIO_TEST_DRIVER="$<TARGET_FILE:usbaudio_testdriver>")
add_dependencies(${target} usbaudio_testdriver)
