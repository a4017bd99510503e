# gradebook_require_program(VARIABLE NAME [find_program options...])
#
# Finds a program that a build or a check of gradebook needs, as find_program
# does, and stops the configure when it is missing, with the command that
# installs it.
function(gradebook_require_program variable name)
  find_program(${variable} ${name} ${ARGN})
  if(NOT ${variable})
    message(FATAL_ERROR
      "gradebook: could not find ${variable} (${name}), which this build needs. "
      "On Debian, `bash .ci/setup` installs what every preset of a Linux host needs; "
      "for other systems, see BUILDING.md.")
  endif()
endfunction()
