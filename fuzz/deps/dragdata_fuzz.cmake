set(deps xg platform_ole)
