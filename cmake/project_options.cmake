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

# Headers are included by their folder's name ("host/device.h"). A library
# publishes its folder through an include root of the folder's own, in the
# build tree, that holds nothing but a link to the folder: a target finds the
# headers of the libraries it links and no others, so code that reaches into
# a layer it does not depend on fails to compile.
#   adw300_public_headers(<target> PUBLIC|INTERFACE|PRIVATE <folder>)
function(adw300_public_headers target scope folder)
  string(MAKE_C_IDENTIFIER "${folder}" root_name)
  set(root ${PROJECT_BINARY_DIR}/include/${root_name})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} ${scope} ${root})
endfunction()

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
