set(deps editbuffer)
