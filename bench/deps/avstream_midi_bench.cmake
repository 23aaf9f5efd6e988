set(deps drivers_avstream platform_ks platform_wdf platform_deviceio platform_usbtarget platform_usbsim platform_kernel
    platform_clock simunit)
target_compile_definitions(${stem} PRIVATE KASMO_AVSTREAM_DRIVER="$<TARGET_FILE:avstream_driver>"
    KASMO_USBAUDIO_DRIVER="$<TARGET_FILE:usbaudio_driver>")
add_dependencies(${stem} avstream_driver usbaudio_driver)
