# Sessions: users, tokens, the session registry and the token marker files.
find_package(PkgConfig REQUIRED)
pkg_check_modules(USERS_BOTAN2 REQUIRED IMPORTED_TARGET botan-2)

add_library(talvex_users STATIC
  ${CMAKE_CURRENT_LIST_DIR}/src/Users/Token.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/Users/SessionUser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/Users/Users.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/Users/PeerProcess.cpp)
target_include_directories(talvex_users PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(talvex_users
  PUBLIC hoardix talvex_exceptions talvex_httpserver
  PRIVATE server_utils talvex_platform talvex_logging PkgConfig::USERS_BOTAN2)
