# Warnings for every target of the project; the geometry depends on -ffp-contract=off so that the
# same doubles come out whatever the optimisation level.
add_compile_options(-Wall -Wextra -Wpedantic -ffp-contract=off)

# The warnings preset: conversions that can lose a value and names that hide another are warned
# about as well, and any warning fails the build.
option(ANULEX_STRICT_WARNINGS "Also warn on conversions and shadowing, and fail on any warning" OFF)
if(ANULEX_STRICT_WARNINGS)
  add_compile_options(-Wconversion -Wshadow -Werror)
endif()
