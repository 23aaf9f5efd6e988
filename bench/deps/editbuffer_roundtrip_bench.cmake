set(deps editbuffer services_transport simunit)
