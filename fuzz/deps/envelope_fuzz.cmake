set(deps edlib)
