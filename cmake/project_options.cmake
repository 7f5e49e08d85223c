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

# The command that runs a program built for the target: empty in a native
# build, qemu-arm with the target's loader in a cross build. CTest and
# gtest_discover_tests put it in front of the tests on their own; a test that
# starts a target program itself (an end-to-end run of the runner) must do the
# same, since no binfmt handler may be registered for the target:
#   ADW300_TARGET_EMULATOR (CMake list)  for add_test commands and scripts;
#   link adw300_target_emulator         for the C++ definition
#     ADW300_TARGET_EMULATOR, the words of the command separated by single
#     spaces ("" natively), e.g. "/usr/bin/qemu-arm -L /".
if(CMAKE_CROSSCOMPILING)
  set(ADW300_TARGET_EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR})
else()
  set(ADW300_TARGET_EMULATOR "")
endif()
string(JOIN " " _emulator_words ${ADW300_TARGET_EMULATOR})
add_library(adw300_target_emulator INTERFACE)
target_compile_definitions(adw300_target_emulator INTERFACE "ADW300_TARGET_EMULATOR=\"${_emulator_words}\"")
