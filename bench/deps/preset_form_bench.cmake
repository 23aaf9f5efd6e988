set(deps devicepreset)
