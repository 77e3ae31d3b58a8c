# velkaro_embed_page(<out-var> <function> <dist-folder> [DEPENDS files...])
# Compiles a built page into a C++ source defining
# `const velkaro::host::AssetTable& velkaro::host::<function>()`.
function(velkaro_embed_page out_var function dist)
  cmake_parse_arguments(PARSE_ARGV 3 EMBED "" "" "DEPENDS")
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${function}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND velkaro-embed-assets ${dist} ${output} ${function}
    DEPENDS velkaro-embed-assets ${EMBED_DEPENDS}
    COMMENT "Compiling the page in ${dist} into ${function}.cpp"
    VERBATIM)
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()
