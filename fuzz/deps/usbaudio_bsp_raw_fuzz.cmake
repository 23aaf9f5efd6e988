set(deps platform_wdf platform_usbtarget platform_usbsim platform_deviceio platform_kernel platform_clock simunit
    driverprotocol)
target_compile_definitions(${target} PRIVATE KASMO_USBAUDIO_DRIVER="$<TARGET_FILE:usbaudio_driver>")
add_dependencies(${target} usbaudio_driver)
