# Warnings for every target of the project; the geometry depends on -ffp-contract=off so that the
# same doubles come out whatever the optimisation level.
add_compile_options(-Wall -Wextra -Wpedantic -ffp-contract=off)
