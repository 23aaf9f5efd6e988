set(deps devicelib_usbdevice platform_deviceio)
