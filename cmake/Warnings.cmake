# Strict warnings for every target of the project; -Werror when MQX_WERROR is on.
function(mqx_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${MQX_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${MQX_WERROR}>:-Werror>)
  endif()
endfunction()
