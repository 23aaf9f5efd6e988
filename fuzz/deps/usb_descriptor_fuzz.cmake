set(deps platform_usb platform_usbsim)
