# gradebook_require_program(VARIABLE NAME [COMPILER | FOR_TESTS | SWITCH OPTION] [find_program options...])
#
# Finds a program that a build or a check of gradebook needs, as find_program
# does, and stops the configure when it is missing, with the way to install it:
# README.md's install command for a compiler, `bash .ci/setup` for the rest.
# For a program that only tests need (FOR_TESTS, or SWITCH with the OPTION that
# leaves out the tests that need it), the message also names the ways to build
# without it: that OPTION, and BUILD_TESTING for the program alone.
function(gradebook_require_program variable name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "COMPILER;FOR_TESTS" "SWITCH" "")
  find_program(${variable} ${name} ${arg_UNPARSED_ARGUMENTS})
  if(NOT ${variable})
    if(arg_COMPILER)
      string(CONCAT install "On Debian 12, the install command in README.md installs g++, "
        "and `bash .ci/setup` every compiler of the presets")
    else()
      set(install "On Debian 12, `bash .ci/setup` installs what every preset of a Linux host needs")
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
