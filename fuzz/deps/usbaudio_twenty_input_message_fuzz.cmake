set(deps platform_wdf platform_usbtarget platform_usbsim platform_deviceio simunit)
target_compile_definitions(${target} PRIVATE KASMO_USBAUDIO_DRIVER="$<TARGET_FILE:usbaudio_driver>")
add_dependencies(${target} usbaudio_driver)
