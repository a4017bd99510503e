# gradebook_require_program(VARIABLE NAME [PACKAGE DEBIAN_PACKAGE]
#                           [COMPILER | FOR_TESTS | SWITCH OPTION] [find_program options...])
#
# Finds a program that a build or a check of gradebook needs, as find_program
# does, and stops the configure when it is missing, with the way to install it:
# the Debian package that brings it (for a compiler, g++ or clang, known from
# its name), then `bash .ci/setup`, which installs what every preset needs. For
# a program that only tests need (FOR_TESTS, or SWITCH with the OPTION that
# leaves out the tests that need it), the message also names the ways to build
# without it: that OPTION, and BUILD_TESTING for the program alone.
function(gradebook_require_program variable name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "COMPILER;FOR_TESTS" "SWITCH;PACKAGE" "")
  find_program(${variable} ${name} ${arg_UNPARSED_ARGUMENTS})
  if(NOT ${variable})
    set(package "${arg_PACKAGE}")
    if(arg_COMPILER AND package STREQUAL "")
      if(name MATCHES "clang")
        set(package clang)
      elseif(name MATCHES "g\\+\\+")
        set(package g++)
      endif()
    endif()
    if(package STREQUAL "")
      set(install "On Debian 12, `bash .ci/setup` installs it, with what every preset of a Linux host needs")
    else()
      string(CONCAT install "On Debian 12, `sudo apt-get install ${package}` installs it, "
        "and `bash .ci/setup` what every preset of a Linux host needs")
    endif()
    set(without "")
    if(arg_SWITCH)
      string(APPEND without " -D${arg_SWITCH}=OFF leaves out the tests that need it.")
    endif()
    if(arg_FOR_TESTS OR arg_SWITCH)
      string(APPEND without " -DBUILD_TESTING=OFF builds the program alone.")
    endif()
    message(FATAL_ERROR
      "gradebook: could not find ${variable} (${name}), which this build needs. "
      "${install}; for other systems, see BUILDING.md.${without}")
  endif()
endfunction()
