# The one reader of the marked blocks of a Markdown doc, for the configure
# (README.md's transcript) and for CI (the commands of README.md and
# BUILDING.md). A mark is a line "<!-- block: NAME -->", NAME in lowercase
# letters, digits and -, and it names the fenced block that follows it, after
# blank lines only. Fences are read as Markdown (CommonMark) reads them: up to
# three spaces before a run of three or more ` or ~; the block ends at a run of
# the same character at least as long, alone on its line, or nowhere. A line
# of the block loses as many spaces as stood before its opening fence, and no
# tab. A mark inside a fenced block is text, not a mark. A mark that stands
# twice, above no block, or above a block that is not closed stops the read
# with a message that names it.
#
# In a CMake file:
#   include(doc-blocks.cmake)
#   gradebook_read_doc_blocks(DOC PREFIX)
# sets PREFIX_NAMES to the marks in the order of the doc, and for each NAME
# PREFIX_NAME_INFO (the first word after the opening fence, or - for none), PREFIX_NAME_LINE
# (the number of the block's first line) and PREFIX_NAME_TEXT (its lines, each
# with its line break).
#
# As a script, for CI: cmake -D DOC=FILE -D OUT=FOLDER -P doc-blocks.cmake
# writes FOLDER/index, a line "NAME INFO LINE" for each mark in order, and the
# lines of each block to FOLDER/NAME.txt.

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

function(gradebook_read_doc_blocks doc prefix)
  file(READ "${doc}" content)
  set(names "")
  set(pending "")        # a mark that waits for its block
  set(fence "")          # the opening fence of the block we are in
  set(marked "")         # the mark of that block, if any
  set(number 0)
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
    if(NOT fence STREQUAL "")
      # Inside a block: a closing fence, or a line of it.
      if(line MATCHES "^ ? ? ?(${fence_char}+)[ \t]*$")
        string(LENGTH "${CMAKE_MATCH_1}" length)
        if(NOT length LESS fence_length)
          set(fence "")
          if(NOT marked STREQUAL "")
            set(${prefix}_${marked}_TEXT "${text}" PARENT_SCOPE)
          endif()
          continue()
        endif()
      endif()
      set(spaces ${fence_indent})
      while(spaces GREATER 0 AND line MATCHES "^ ")
        string(SUBSTRING "${line}" 1 -1 line)
        math(EXPR spaces "${spaces} - 1")
      endwhile()
      string(APPEND text "${line}\n")
    elseif(line MATCHES "^( ? ? ?)(```+|~~~+)(.*)$")
      set(fence "${CMAKE_MATCH_2}")
      string(LENGTH "${CMAKE_MATCH_1}" fence_indent)
      string(LENGTH "${fence}" fence_length)
      string(SUBSTRING "${fence}" 0 1 fence_char)
      string(STRIP "${CMAKE_MATCH_3}" info)
      string(REGEX REPLACE "[ \t].*" "" info "${info}")
      if(info STREQUAL "")
        set(info "-")
      endif()
      if(fence_char STREQUAL "`" AND CMAKE_MATCH_3 MATCHES "`")
        # A run of ` with ` after it opens no block: it is code in a line.
        set(fence "")
      endif()
      set(marked "${pending}")
      set(pending "")
      set(text "")
      if(NOT marked STREQUAL "" AND NOT fence STREQUAL "")
        set(${prefix}_${marked}_INFO "${info}" PARENT_SCOPE)
        math(EXPR first "${number} + 1")
        set(${prefix}_${marked}_LINE ${first} PARENT_SCOPE)
      elseif(NOT marked STREQUAL "")
        message(FATAL_ERROR "gradebook: ${doc}: the mark <!-- block: ${marked} --> stands above no fenced block")
      endif()
    elseif(line MATCHES "^ ? ? ?<!-- block: ([a-z0-9-]+) -->[ \t]*$")
      set(name "${CMAKE_MATCH_1}")
      if(NOT pending STREQUAL "")
        message(FATAL_ERROR "gradebook: ${doc}: the mark <!-- block: ${pending} --> stands above no fenced block")
      endif()
      if(name IN_LIST names)
        message(FATAL_ERROR "gradebook: ${doc} has the mark <!-- block: ${name} --> twice")
      endif()
      list(APPEND names "${name}")
      set(pending "${name}")
    elseif(NOT pending STREQUAL "" AND NOT line MATCHES "^[ \t]*$")
      message(FATAL_ERROR "gradebook: ${doc}: the mark <!-- block: ${pending} --> stands above no fenced block")
    endif()
  endwhile()
  if(NOT pending STREQUAL "")
    message(FATAL_ERROR "gradebook: ${doc}: the mark <!-- block: ${pending} --> stands above no fenced block")
  endif()
  if(NOT fence STREQUAL "" AND NOT marked STREQUAL "")
    message(FATAL_ERROR "gradebook: ${doc}: the block under <!-- block: ${marked} --> is not closed")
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
    file(APPEND "${OUT}/index" "${name} ${doc_${name}_INFO} ${doc_${name}_LINE}\n")
    file(WRITE "${OUT}/${name}.txt" "${doc_${name}_TEXT}")
  endforeach()
endif()
