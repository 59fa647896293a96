# The commit this build is made from, written into the exe as a marker
# (src/update/build_commit.h): "git rev-parse HEAD" of the source folder, or
# 40 zeros when the source folder is not the top of a git checkout (a copy
# unpacked inside some other repository does not take that one's commit).
# A new commit or checkout configures the build again, so the marker follows
# HEAD without a manual cmake run.
set(DADUDE_COMMIT "0000000000000000000000000000000000000000")
find_program(DADUDE_GIT NAMES git DOC "git, which names the commit the exe is built from")
if(DADUDE_GIT)
  execute_process(COMMAND ${DADUDE_GIT} rev-parse --show-toplevel HEAD
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE git_answer RESULT_VARIABLE git_status ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" ";" git_answer "${git_answer}")
  list(LENGTH git_answer git_lines)
  if(git_status EQUAL 0 AND git_lines EQUAL 2)
    list(GET git_answer 0 git_top)
    list(GET git_answer 1 git_head)
    file(REAL_PATH "${git_top}" git_top)
    file(REAL_PATH "${CMAKE_SOURCE_DIR}" source_top)
    if(git_top STREQUAL source_top AND git_head MATCHES "^[0-9a-f]+$")
      string(LENGTH "${git_head}" git_head_length)
      if(git_head_length EQUAL 40)
        set(DADUDE_COMMIT "${git_head}")
      endif()
    endif()
    # HEAD itself moves on a checkout, the branch's ref on a commit, and
    # HEAD's log takes a line for either.
    execute_process(COMMAND ${DADUDE_GIT} rev-parse --path-format=absolute --git-path HEAD
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE head_file ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${DADUDE_GIT} symbolic-ref -q HEAD
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE head_ref ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${DADUDE_GIT} rev-parse --path-format=absolute --git-path logs/HEAD
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE head_log ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(ref_files "${head_file}" "${head_log}")
    if(head_ref)
      execute_process(COMMAND ${DADUDE_GIT} rev-parse --path-format=absolute --git-path "${head_ref}"
                      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE ref_file ERROR_QUIET
                      OUTPUT_STRIP_TRAILING_WHITESPACE)
      execute_process(COMMAND ${DADUDE_GIT} rev-parse --path-format=absolute --git-path packed-refs
                      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE packed_file ERROR_QUIET
                      OUTPUT_STRIP_TRAILING_WHITESPACE)
      list(APPEND ref_files "${ref_file}" "${packed_file}")
    endif()
    foreach(f ${ref_files})
      # Only files that exist: the build would otherwise wait for one that
      # nothing makes.
      if(EXISTS "${f}")
        set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${f}")
      endif()
    endforeach()
  endif()
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_commit.h.in ${CMAKE_BINARY_DIR}/generated/build_commit.h @ONLY)
