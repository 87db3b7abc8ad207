# The frame's service, settings, history and help commands, as a library of their own so that tests can
# run them without the main window. Included by this folder's CMakeLists.txt after tolva_shell.

# The host of the help page address; the reserved ".invalid" name stands in until the maker's
# real host is known.
set(TOLVA_HELP_HOST "www.tamsel.invalid" CACHE STRING "Host of Tolva's help page address")

add_library(tolva_commands STATIC
    ${CMAKE_CURRENT_LIST_DIR}/help_command.cpp
    ${CMAKE_CURRENT_LIST_DIR}/history_chart.cpp
    ${CMAKE_CURRENT_LIST_DIR}/history_dlg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/process_starter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/query_dlg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/reg_settings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service_commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service_menu_state.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings_command.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings_dlg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_dlg.cpp
)
set_target_properties(tolva_commands PROPERTIES AUTOMOC ON)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/help_command.cpp PROPERTIES
    COMPILE_DEFINITIONS "TOLVA_HELP_HOST=\"${TOLVA_HELP_HOST}\"")
target_link_libraries(tolva_commands PUBLIC
    tolva_domains_core tolva_resources tamsel_platform Qt6::Widgets)
target_link_libraries(tolva_shell PUBLIC tolva_commands)
