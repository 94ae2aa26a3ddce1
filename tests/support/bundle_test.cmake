# marolventa_bundle_test(folder bundle_name libraries...): the test program
# test_<folder>, placed at <bundle_name>.plugin/Contents/Linux/ so that the
# editing run finds its bundle resources; the networks in resources/ are
# copied into the bundle's Contents/Resources/ when there are any.
function(marolventa_bundle_test dir bundle_name)
  marolventa_test(${dir} ${ARGN})
  set(_bundle "${CMAKE_CURRENT_BINARY_DIR}/${bundle_name}.plugin")
  set_target_properties(test_${dir} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${_bundle}/Contents/Linux")
  file(GLOB _networks CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/*.cnn)
  if(_networks)
    add_custom_command(TARGET test_${dir} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory "${_bundle}/Contents/Resources"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_networks} "${_bundle}/Contents/Resources/")
  endif()
endfunction()
