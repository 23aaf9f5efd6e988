set(deps devicelib_ports)
