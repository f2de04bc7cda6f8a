# Warnings on for every target of ours; za_warnings(target) applies them.
# CI turns them into errors (the presets set ZA_WARNINGS_AS_ERRORS); a
# developer's own tree keeps building with a warning in it.
option(ZA_WARNINGS_AS_ERRORS "Treat compiler warnings in our targets as errors" OFF)

function(za_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(ZA_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()
