set(deps asio)
