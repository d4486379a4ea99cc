# The HTML report opened in headless Chromium (skipped without a browser):
# a stone of each view plan and measurement path.
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND AND TARGET facetgrade_cli)
  set(_golden ${CMAKE_CURRENT_LIST_DIR}/../data/golden)
  add_test(NAME cli.html_report_in_browser
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/html_report_check.py --tool $<TARGET_FILE:facetgrade_cli>
            ${_golden}/round-55-33-41.stl ${_golden}/oval-125.stl ${_golden}/princess-110.stl)
  set_tests_properties(cli.html_report_in_browser PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
  unset(_golden)
endif()

# The unit tests call the drawing code directly; the tool they run loads it
# as the module beside it.
if(TARGET facetgrade_drawing_code)
  target_link_libraries(facetgrade_tests PRIVATE facetgrade_drawing_code)
endif()
if(TARGET facetgrade_drawing)
  target_compile_definitions(facetgrade_tests PRIVATE FACETGRADE_DRAWING_MODULE_DIR="${_facetgrade_drawing_dir}")
endif()
