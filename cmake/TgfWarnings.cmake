# One place for the warning set of our own targets.
add_compile_options(-Wall -Wextra -Wpedantic -Wno-unused-parameter)
