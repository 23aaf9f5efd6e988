set(deps corelib jsoncpp msgpackc)
