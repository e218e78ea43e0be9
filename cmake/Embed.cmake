# varko_embed(OUT_VAR NAMESPACE ns BASE dir [FILES rel...] [DEPENDS file...] [PLACEHOLDER])
# generates a .cc holding the files as a table (`ns::kTable`, see src/page/embedded_file.h)
# and returns its path in OUT_VAR, to be listed among a target's sources. With FILES, the
# table is rebuilt when one of them changes; without, every file under BASE is taken at
# build time and DEPENDS names what marks the folder as rebuilt. The target that compiles
# the table links varko_page_types, for the header.
set(varko_embed_script ${CMAKE_CURRENT_LIST_DIR}/embed_files.cmake)

function(varko_embed out_var)
  cmake_parse_arguments(E "PLACEHOLDER" "NAMESPACE;BASE" "FILES;DEPENDS" ${ARGN})
  string(REPLACE "::" "_" file_name "${E_NAMESPACE}")
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${file_name}.cc)
  set(deps ${E_DEPENDS})
  foreach(rel IN LISTS E_FILES)
    list(APPEND deps ${E_BASE}/${rel})
  endforeach()
  string(REPLACE ";" "|" files_arg "${E_FILES}")
  if(E_PLACEHOLDER)
    set(placeholder ON)
  else()
    set(placeholder OFF)
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DNAMESPACE=${E_NAMESPACE} -DBASE=${E_BASE}
            "-DFILES=${files_arg}" -DPLACEHOLDER=${placeholder} -P ${varko_embed_script}
    DEPENDS ${deps} ${varko_embed_script}
    COMMENT "Embedding ${E_NAMESPACE}"
    VERBATIM)
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()
