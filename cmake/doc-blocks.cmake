# The one reader of the marked blocks of a doc, for the configure (README.md's
# transcript and /dev/full example) and for CI (the commands of README.md and
# BUILDING.md). A mark is a line that begins, in any case and after any
# blanks, as "<!-- block:" begins, and it must be exactly
#
#   <!-- block: NAME -->
#   ```KIND
#   the block's lines
#   ```
#
# at the start of its line, NAME in lowercase letters, digits and -, with the
# fence that opens the block right below it, KIND being sh, console or text;
# the block ends at the first line that is ``` alone. Any other form of a mark,
# a mark inside a block and a mark that stands twice stop the read, naming the
# line, so that a misspelt mark is never taken for prose. Any other comment is
# prose. A fence with no mark above it, at the start of a line, opens a block
# that is read past.
#
# In a CMake file:
#   include(doc-blocks.cmake)
#   gradebook_read_doc_blocks(DOC PREFIX)
# sets PREFIX_NAMES to the marks in the order of the doc, and for each NAME
# PREFIX_NAME_KIND, PREFIX_NAME_LINE (the number of the block's first line) and
# PREFIX_NAME_TEXT (its lines, each with its line break).
#
# As a script, for CI: cmake -D DOC=FILE -D OUT=FOLDER -P doc-blocks.cmake
# writes FOLDER/index, a line "NAME KIND LINE" for each mark in order, and the
# lines of each block to FOLDER/NAME.txt.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

function(gradebook_read_doc_blocks doc prefix)
  file(READ "${doc}" content)
  set(names "")
  set(pending "")   # a mark, whose fence must come on the next line
  set(inside "")    # the mark of the block we are in, or - for a block without one
  set(number 0)
  # The lines are taken one at a time from the text, so that none is lost,
  # empty or not, and a ; in one stays as it is.
  while(NOT content STREQUAL "")
    string(FIND "${content}" "\n" end)
    if(end EQUAL -1)
      set(line "${content}")
      set(content "")
    else()
      string(SUBSTRING "${content}" 0 ${end} line)
      math(EXPR end "${end} + 1")
      string(SUBSTRING "${content}" ${end} -1 content)
    endif()
    math(EXPR number "${number} + 1")
    set(where "gradebook: ${doc}, line ${number}")
    string(TOLOWER "${line}" lower)
    set(looks_like_a_mark OFF)
    if(lower MATCHES "^[ \t]*<!--[ \t]*block[ \t]*:")
      set(looks_like_a_mark ON)
    endif()
    if(NOT inside STREQUAL "")
      if(line STREQUAL "```")
        if(NOT inside STREQUAL "-")
          set(${prefix}_${inside}_TEXT "${text}" PARENT_SCOPE)
        endif()
        set(inside "")
      elseif(looks_like_a_mark)
        message(FATAL_ERROR "${where}: a mark inside a block, whose fence above may not be closed: ${line}")
      else()
        string(APPEND text "${line}\n")
      endif()
    elseif(NOT pending STREQUAL "")
      if(NOT line MATCHES "^```(sh|console|text)$")
        message(FATAL_ERROR "${where}: the line below <!-- block: ${pending} --> is not ```sh, ```console or ```text at the start of the line: ${line}")
      endif()
      set(${prefix}_${pending}_KIND "${CMAKE_MATCH_1}" PARENT_SCOPE)
      math(EXPR first "${number} + 1")
      set(${prefix}_${pending}_LINE ${first} PARENT_SCOPE)
      set(inside "${pending}")
      set(pending "")
      set(text "")
    elseif(line MATCHES "^<!-- block: ([a-z0-9-]+) -->$")
      set(name "${CMAKE_MATCH_1}")
      if(name IN_LIST names)
        message(FATAL_ERROR "${where}: the mark <!-- block: ${name} --> stands twice")
      endif()
      list(APPEND names "${name}")
      set(pending "${name}")
    elseif(looks_like_a_mark)
      message(FATAL_ERROR "${where}: a mark must be <!-- block: NAME --> alone at the start of a line, NAME in lowercase letters, digits and -: ${line}")
    elseif(line MATCHES "^```")
      set(inside "-")
    endif()
  endwhile()
  if(NOT pending STREQUAL "")
    message(FATAL_ERROR "gradebook: ${doc}: the mark <!-- block: ${pending} --> ends the doc, with no block below it")
  endif()
  if(NOT inside STREQUAL "")
    if(inside STREQUAL "-")
      message(FATAL_ERROR "gradebook: ${doc}: its last block is not closed")
    endif()
    message(FATAL_ERROR "gradebook: ${doc}: the block under <!-- block: ${inside} --> is not closed")
  endif()
  set(${prefix}_NAMES "${names}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED DOC OR NOT DEFINED OUT)
    message(FATAL_ERROR "usage: cmake -D DOC=FILE -D OUT=FOLDER -P doc-blocks.cmake")
  endif()
  gradebook_read_doc_blocks("${DOC}" doc)
  file(REMOVE_RECURSE "${OUT}")
  file(MAKE_DIRECTORY "${OUT}")
  file(WRITE "${OUT}/index" "")
  foreach(name IN LISTS doc_NAMES)
    file(APPEND "${OUT}/index" "${name} ${doc_${name}_KIND} ${doc_${name}_LINE}\n")
    file(WRITE "${OUT}/${name}.txt" "${doc_${name}_TEXT}")
  endforeach()
endif()
