set(deps drivers_usbaudio platform_wdf platform_deviceio platform_usbtarget platform_usbsim platform_kernel simunit)
target_compile_definitions(${stem} PRIVATE KASMO_USBAUDIO_BSP_DRIVER="$<TARGET_FILE:usbaudio_bsp_testdriver>")
add_dependencies(${stem} usbaudio_bsp_testdriver)
