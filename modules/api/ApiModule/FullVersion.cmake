# TALVEX_FULL_VERSION: the build's version text, "cert-1.0-18-<commits>-g<commit>",
# the one text of the program's banner and of every module's version record.
# TALVEX_BUILD_DATE ("dd.mm.yyyy") and TALVEX_BUILD_TIME ("hh:mm:ss"), UTC:
# the banner's build date and time, taken from SOURCE_DATE_EPOCH when set,
# else from the commit's time, so that one commit builds one program. A new
# commit (or a pull, a checkout) configures the build again.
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

if(NOT DEFINED TALVEX_BUILD_DATE)
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  find_package(Git QUIET)
  if(epoch STREQUAL "" AND GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct WORKING_DIRECTORY ${TALVEX_ROOT}
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
    if(NOT failed EQUAL 0)
      set(epoch "")
    endif()
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir WORKING_DIRECTORY ${TALVEX_ROOT}
                    OUTPUT_VARIABLE gitDir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
    if(failed EQUAL 0 AND EXISTS "${gitDir}/logs/HEAD")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${gitDir}/logs/HEAD")
    endif()
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    set(epoch 0)
  endif()
  # string(TIMESTAMP) reads the time from SOURCE_DATE_EPOCH when it is set.
  set(kept "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  string(TIMESTAMP TALVEX_BUILD_DATE "%d.%m.%Y" UTC)
  string(TIMESTAMP TALVEX_BUILD_TIME "%H:%M:%S" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${kept}")
endif()
