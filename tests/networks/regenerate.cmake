# cmake -DTOOL=make-networks -DOUT=dir -DEXPECTED=resources -P regenerate.cmake
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${TOOL} ${OUT} RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make-networks failed: ${rc}")
endif()
foreach(name Pellaro segmentationOrnilla regression_facesize)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${name}.cnn ${EXPECTED}/${name}.cnn
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${name}.cnn differs from its regenerated form; run make-networks ${EXPECTED}")
  endif()
endforeach()
