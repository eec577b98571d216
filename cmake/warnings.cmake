# Warnings for our own code only: the targets that link tzv::warnings (PRIVATE,
# so that nothing built against them inherits it). Errors only when
# TZV_WERROR is on.
add_library(tzv_compiler_warnings INTERFACE)
add_library(tzv::warnings ALIAS tzv_compiler_warnings)
target_compile_options(tzv_compiler_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  $<$<BOOL:${TZV_WERROR}>:-Werror>)

# The same for one target, as a call: tzv_warnings(target).
function(tzv_warnings target)
  target_link_libraries(${target} PRIVATE tzv::warnings)
endfunction()
