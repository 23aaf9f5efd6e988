# For benches on DriverOnUnit.h: the driver on the simulated unit and the
# Vuvizuvivi with its back-end, built before the bench and named to it.
list(APPEND deps vuvizuvivi_api driverprotocol platform_wdf platform_deviceio platform_usbtarget platform_usbsim
    platform_kernel platform_clock simunit)
target_compile_definitions(${stem} PRIVATE
    KASMO_USBAUDIO_DRIVER="$<TARGET_FILE:usbaudio_driver>"
    KASMO_VUVIZUVIVI_MODULE="$<TARGET_FILE:vuvizuvivi_module>"
    KASMO_BACKEND_MODULE="$<TARGET_FILE:vuvizuvivi_backend_module>"
    KASMO_BACKEND_CONFIG="${PROJECT_SOURCE_DIR}/vuvizuvivi/backend/jxconfig_kasmo.xml")
add_dependencies(${stem} usbaudio_driver vuvizuvivi_module vuvizuvivi_backend_module)
