# Warnings and sanitizers for the project's own targets.
add_library(adw300_warnings INTERFACE)
target_compile_options(adw300_warnings INTERFACE -Wall -Wextra -Werror)

if(ADW300_SANITIZE)
  string(REPLACE "," ";" _sanitizers "${ADW300_SANITIZE}")
  foreach(_s IN LISTS _sanitizers)
    if(NOT _s MATCHES "^(address|undefined|thread|leak)$")
      message(FATAL_ERROR "ADW300_SANITIZE: unknown sanitizer '${_s}'")
    endif()
  endforeach()
  # Halt on the first report of any kind, so a test fails rather than logs.
  add_compile_options(-fsanitize=${ADW300_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ADW300_SANITIZE})
endif()

# An executable that hosts the plug-in: it carries the stand-in framework and
# exports its symbols, which the dlopen'ed plug-in leaves undefined.
function(adw300_host_executable target)
  target_link_libraries(${target} PRIVATE host_standin)
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
endfunction()
