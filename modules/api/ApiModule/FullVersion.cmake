# TALVEX_FULL_VERSION: the build's version text, "cert-1.0-18-<commits>-g<commit>",
# the one text of the program's banner and of every module's version record.
if(NOT DEFINED TALVEX_FULL_VERSION)
  set(TALVEX_FULL_VERSION "cert-1.0-18-0-gunknown")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD WORKING_DIRECTORY ${TALVEX_ROOT}
                    OUTPUT_VARIABLE commits OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=8 HEAD WORKING_DIRECTORY ${TALVEX_ROOT}
                    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed2)
    if(failed EQUAL 0 AND failed2 EQUAL 0)
      set(TALVEX_FULL_VERSION "cert-1.0-18-${commits}-g${commit}")
    endif()
  endif()
endif()
