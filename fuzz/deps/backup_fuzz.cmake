set(deps librarian)
