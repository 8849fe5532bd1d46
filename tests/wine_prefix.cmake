# Makes the Wine prefix named by WINEPREFIX (or brings it up to date) and
# waits until Wine has settled:
#   cmake -DWINE=<wine64> -DWINESERVER=<wineserver> -P wine_prefix.cmake
# wineboot returns while the services and drivers it started are still at
# work; `wineserver -w` returns once every Wine process of the prefix has
# ended and the server itself has shut down.
execute_process(COMMAND ${WINE} wineboot -i RESULT_VARIABLE boot)
if(NOT boot EQUAL 0)
  message(FATAL_ERROR "wineboot failed (${boot})")
endif()
execute_process(COMMAND ${WINESERVER} -w RESULT_VARIABLE settle)
if(NOT settle EQUAL 0)
  message(FATAL_ERROR "wineserver -w failed (${settle})")
endif()
message(STATUS "Wine prefix ready: $ENV{WINEPREFIX}")
