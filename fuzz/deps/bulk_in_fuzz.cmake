set(deps devicelib_usb platform_usb platform_usbsim)
