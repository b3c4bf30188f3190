# How Windows programs built here run on Linux: under Wine, in a prefix of the build folder's own
# (no one's ~/.wine is touched), without Wine's debug chatter or its offers to install Mono and
# Gecko. Sets WINE_EMULATOR (prefix a program with it) and WINESERVER_COMMAND, when Wine is there.
find_program(WINE wine)
find_program(WINESERVER wineserver)
if(WINE AND WINESERVER)
  set(wine_environment WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all
    WINEDLLOVERRIDES=mscoree,mshtml=)
  set(WINE_EMULATOR ${CMAKE_COMMAND} -E env ${wine_environment} ${WINE})
  set(WINESERVER_COMMAND ${CMAKE_COMMAND} -E env ${wine_environment} ${WINESERVER})
endif()
