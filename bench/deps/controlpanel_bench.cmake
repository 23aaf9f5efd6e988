find_package(PkgConfig REQUIRED)
pkg_check_modules(KASMO_BENCH_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
set(deps controlpanel app_dialogs platform_window platform_dialogs vuvizuvivi_api vuvizuvivi_protocol platform_wdf platform_deviceio platform_usbtarget platform_usbsim
    platform_kernel platform_clock simunit PkgConfig::KASMO_BENCH_GTK)
target_include_directories(${stem} PRIVATE ${PROJECT_SOURCE_DIR}/controlpanel/tests)
target_compile_definitions(${stem} PRIVATE
    KASMO_USBAUDIO_DRIVER="$<TARGET_FILE:usbaudio_driver>"
    KASMO_VUVIZUVIVI_MODULE="$<TARGET_FILE:vuvizuvivi_module>"
    KASMO_BACKEND_MODULE="$<TARGET_FILE:vuvizuvivi_backend_module>"
    KASMO_BACKEND_CONFIG="${PROJECT_SOURCE_DIR}/vuvizuvivi/backend/jxconfig_kasmo.xml")
add_dependencies(${stem} usbaudio_driver vuvizuvivi_module vuvizuvivi_backend_module)
